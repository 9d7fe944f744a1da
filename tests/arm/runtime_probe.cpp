// A program that needs the C++ runtime and PCRE2, a library of the
// -dev:armhf packages: what the ARM runtime check looks at, linked without
// the toolchain's run path (see CMakeLists.txt).
#include <pcre2.h>

#include <string>

int main() {
  std::string pattern = "x";
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                                   &error, &offset, nullptr);
  pcre2_code_free(code);
  return 0;
}
