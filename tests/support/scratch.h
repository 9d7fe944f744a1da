// A directory of a test's own under TMPDIR, removed with everything in it
// when the test is done.
#pragma once

#include <string>

namespace mmi_test {

class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // A file in it holding text; returns its path.
  [[nodiscard]] std::string file_with(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace mmi_test
