// A program that needs the C++ runtime and libmatheval, which needs
// libpthread in turn: what the ARM runtime check looks at, linked without
// the toolchain's run path (see CMakeLists.txt).
#include <matheval.h>

#include <string>

int main() {
  std::string expression = "x";
  void* evaluator = evaluator_create(expression.data());
  evaluator_destroy(evaluator);
  return 0;
}
