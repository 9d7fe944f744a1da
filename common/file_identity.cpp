/*
 * Gives a file a comparable identity: device and inode for a regular file that exists, resolved
 * directory plus name for one still to be made. shared_file_problem() then compares outputs with
 * each other and with the inputs, and words the first clash. An identity that is absent matches
 * nothing.
 */
#include "common/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace mmi {

namespace {

std::optional<file_identity> identity_of_status(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  file_identity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  return identity;
}

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

}  // namespace

std::optional<file_identity> identity_of_path(const std::string& path) {
  std::string at = path;
  // Each round follows one link by hand, because stat() reports a dangling link only as ENOENT.
  // The loop ends at a file that exists or at a name that is not a link.
  for (int links = 0;; ++links) {
    struct stat info {};
    if (stat(at.c_str(), &info) == 0) return identity_of_status(info);
    if (errno != ENOENT) return std::nullopt;
    // A link to a file yet to be made is the file it will make.
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (links == kMostLinks) return std::nullopt;
    char target[PATH_MAX];
    ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    // readlink adds no terminating NUL, so the length sets the end.
    std::string to(target, static_cast<std::size_t>(length));
    // A relative target counts from the link's own directory: "out/a" pointing to "b" gives
    // "out/b". Without a slash in `at`, npos + 1 wraps to 0 and the prefix is empty.
    at = to[0] == '/' ? to : at.substr(0, at.rfind('/') + 1) + to;
  }
  std::string::size_type slash = at.rfind('/');
  std::string directory = slash == std::string::npos ? "." : at.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? at : at.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr) return std::nullopt;
  file_identity identity;
  identity.planned = std::string(resolved) + "/" + name;
  return identity;
}

std::optional<file_identity> identity_of_descriptor(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::nullopt;
  return identity_of_status(info);
}

std::string shared_file_problem(const std::vector<named_file>& outputs,
                                const std::vector<named_file>& inputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i].identity) continue;
    // Looks only at earlier outputs, so each pair is compared once and the message names them in
    // the order given.
    for (std::size_t j = 0; j < i; ++j) {
      if (outputs[j].identity && *outputs[j].identity == *outputs[i].identity)
        return outputs[j].label + " and " + outputs[i].label + " are one file";
    }
    for (const named_file& input : inputs) {
      if (input.identity && *input.identity == *outputs[i].identity)
        return outputs[i].label + " is " + input.label + "; it would be overwritten";
    }
  }
  return "";
}

}  // namespace mmi
