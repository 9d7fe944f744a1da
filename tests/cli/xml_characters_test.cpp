// Characters XML forbids, in a request, its replies and --station: the JUnit
// file and the picture stay well-formed, as xmllint (not our code) reads
// them, and the character stays visible, spelled out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::HasSubstr;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XmlCharacters, JunitAndPictureStayWellFormed) {
  if (system("xmllint --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
  struct row {
    const char* name;
    std::string text;
    const char* spelled;  // as the JUnit file shows it
  };
  const row rows[] = {
      {"U+FFFE", "\xef\xbf\xbe", "\\xef\\xbf\\xbe"},
      {"U+FFFF", "\xef\xbf\xbf", "\\xef\\xbf\\xbf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"not UTF-8", "\xff\xc3", "\\xff\\xc3"},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi_test::scratch_dir dir;
    const std::string junit = dir.path() + "/j.xml";
    const std::string svg = dir.path() + "/t.svg";
    mmi_test::process_setup setup;
    setup.timeout_s = 30;
    mmi_test::process_result result =
        mmi_test::spawn_host(setup, {"--module", FAKE_MODULE_PATH, "--junit", junit, "--timeline",
                                     svg, "--station", "st" + each.text, "echo x" + each.text});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const std::string& file : {junit, svg}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(system(("xmllint --noout " + file).c_str()), 0);
    }
    EXPECT_THAT(read_file(junit), HasSubstr(std::string("x") + each.spelled));
  }
}

}  // namespace
