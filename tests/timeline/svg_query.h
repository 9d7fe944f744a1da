// Questions to a timeline SVG, answered by xmllint (libxml2's parser, not
// ours): the attribute values and texts of the nodes an XPath selects.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace mmi_timeline_test {

inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline bool have_xmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// The SVG in a file that xmllint reads.
class svg_file {
 public:
  explicit svg_file(const std::string& content) {
    char name[] = "/tmp/timeline_test.XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) close(fd);
    std::ofstream(path_) << content;
  }
  ~svg_file() { unlink(path_.c_str()); }
  [[nodiscard]] const std::string& path() const { return path_; }

  [[nodiscard]] bool well_formed() const {
    return std::system(("xmllint --noout " + path_ + " 2>&1").c_str()) == 0;
  }

  // Values of an attribute over the nodes an XPath selects; SVG's
  // namespace is matched by local-name().
  [[nodiscard]] std::vector<std::string> values(const std::string& xpath,
                                                const std::string& attribute) const {
    std::string out = shell_output("xmllint --xpath '" + xpath + "/@" + attribute + "' " + path_ +
                                   " 2>/dev/null");
    // xmllint prints each as  NAME="VALUE"
    std::vector<std::string> found;
    const std::string opening = attribute + "=\"";
    for (std::size_t at = out.find(opening); at != std::string::npos; at = out.find(opening, at)) {
      at += opening.size();
      std::size_t end = out.find('"', at);
      found.push_back(out.substr(at, end - at));
    }
    return found;
  }

  // How many nodes the XPath selects: one xmllint, where texts() runs one
  // a node (hundreds, over a long run's picture).
  [[nodiscard]] int count(const std::string& xpath) const {
    return static_cast<int>(std::strtol(
        shell_output("xmllint --xpath 'count(" + xpath + ")' " + path_ + " 2>/dev/null").c_str(),
        nullptr, 10));
  }

  // Text content of every node the XPath selects, one per line.
  [[nodiscard]] std::vector<std::string> texts(const std::string& xpath) const {
    std::vector<std::string> found;
    int n = count(xpath);
    for (int i = 1; i <= n; ++i) {
      std::string text = shell_output("xmllint --xpath 'string((" + xpath + ")[" +
                                      std::to_string(i) + "])' " + path_ + " 2>/dev/null");
      if (!text.empty() && text.back() == '\n') text.pop_back();  // xmllint's own
      found.push_back(text);
    }
    return found;
  }

 private:
  std::string path_;
};

inline std::string el(const std::string& name) { return "*[local-name()=\"" + name + "\"]"; }

}  // namespace mmi_timeline_test
