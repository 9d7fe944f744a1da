// Whether two paths (or a path and an open descriptor) name one file, so
// that a run refuses outputs that would overwrite each other or its input
// before it writes anything. Links are followed; a file that does not
// exist yet is known by its directory, resolved, and its name. Devices,
// pipes and terminals are not files that an output truncates: /dev/null may
// take every output at once, so they match nothing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mmi {

struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string planned;  // a file to be made: its resolved path; else ""

  bool operator==(const file_identity& other) const {
    return planned.empty() ? other.planned.empty() && device == other.device && inode == other.inode
                           : planned == other.planned;
  }
};

// None for a device, a pipe, a socket, or a directory that cannot be resolved.
std::optional<file_identity> identity_of_path(const std::string& path);
std::optional<file_identity> identity_of_descriptor(int fd);

// A labelled file a run reads or writes.
struct named_file {
  std::string label;  // "--report", "the script (standard input)", ...
  std::optional<file_identity> identity;
};

// "--report and --junit are one file", or "--report is the module; ...", for
// the first output that is another output or an input, else "".
std::string shared_file_problem(const std::vector<named_file>& outputs,
                                const std::vector<named_file>& inputs);

}  // namespace mmi
