/*
 * Turns KEY=VALUE text into settings and finds those whose keys the module never asked for.
 * read_config_file takes lines from a line_reader and passes each that is neither blank nor a
 * comment through split_setting and add_setting onto the caller's list. The first refusal ends the
 * reading, and settings appended before it stay in the list.
 */
#include "tools/host/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "host/libmmi.h"
#include "tools/host/line_reader.h"

namespace mmi {

bool split_setting(const std::string& text, setting* out) {
  // "A=b=c" splits into "A" and "b=c", "A=" gives an empty value, and "=b" is refused; *out is
  // written only on success.
  std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  *out = {text.substr(0, equals), text.substr(equals + 1)};
  return true;
}

bool add_setting(const setting& added, std::vector<setting>* settings, std::string* error) {
  if (settings->size() >= kMaxSettings) {
    *error = "more than " + std::to_string(kMaxSettings) + " configuration settings, refused";
    return false;
  }
  settings->push_back(added);
  return true;
}

bool read_config_file(const std::string& path, std::vector<setting>* settings, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read config file " + path + ": " + std::strerror(errno);
    return false;
  }
  line_reader reader(fd);
  std::string line;
  std::size_t bytes = 0;
  bool good = true;
  for (line_status status; good && (status = reader.next(&line)) != line_status::end;) {
    std::string at = path + ":" + std::to_string(reader.line_number()) + ": ";
    // Counted before the line is looked at, so comments and blank lines use up the bound too; the
    // 1 stands for the line feed.
    bytes += line.size() + 1;
    std::string why;
    if (status != line_status::line) {
      *error =
          "config file " + line_problem(path, reader.line_number(), status, reader.errno_value());
      good = false;
    } else if (bytes > kMaxConfigFileBytes) {
      *error = "config file " + at + "the file is larger than " +
               std::to_string(kMaxConfigFileBytes) + " bytes, refused";
      good = false;
    } else if (!line.empty() && line[0] != '#') {
      setting read;
      if (!split_setting(line, &read)) {
        *error = at + "expected KEY=VALUE";
        good = false;
      } else if (!add_setting(read, settings, &why)) {
        *error = "config file " + at + why;
        good = false;
      }
    }
  }
  close(fd);
  return good;
}

std::vector<std::string> keys_never_read(const std::string& domain,
                                         const std::vector<setting>& settings) {
  std::vector<std::string> unread;
  std::set<std::string> named;
  for (const setting& given : settings) {
    // insert() reports false for a key already seen: A, B, A asks about A once.
    if (!named.insert(given.first).second) continue;
    if (!libmmi::config_key_read(domain.c_str(), given.first.c_str()))
      unread.push_back(given.first);
  }
  return unread;
}

}  // namespace mmi
