#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"

namespace mmi_test {

scratch_dir::scratch_dir() {
  std::string error;
  // cppcheck-suppress useInitializationList ; the error text it fills comes first
  path_ = mmi::make_temp_dir("mmi-test", &error);
  if (path_.empty()) ADD_FAILURE() << "no scratch directory: " << error;
}

// A test that must leave nothing behind checks that itself.
scratch_dir::~scratch_dir() {
  if (!path_.empty()) mmi::remove_tree(path_);
}

std::string scratch_dir::file_with(const std::string& name, const std::string& text) const {
  std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

}  // namespace mmi_test
