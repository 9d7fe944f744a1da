// The request script in process: which lines are requests, which state what
// a request expects, what is refused, and what an ending finds still to be
// read (the requests it records as not run).
#include "tools/host/script.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tools/host/script_file.h"

namespace {

using ::testing::ElementsAre;

// The script as the reader hands it out: each request as "LINE: TEXT" with
// its expectation lines, then the refusal if there was one.
struct read_back {
  std::vector<std::string> items;
  std::string error;
};

read_back read_all(mmi::script_reader* reader) {
  read_back got;
  mmi::request_plan plan;
  while (reader->next(&plan, &got.error)) {
    got.items.push_back(std::to_string(plan.line) + ": " + plan.text);
    mmi::expectations expected;
    bool read = reader->read_expectations(&expected, &got.error);
    for (const std::string& line : expected.source) got.items.push_back("  " + line);
    if (!read) break;
  }
  return got;
}

class ScriptReader : public ::testing::Test {
 protected:
  // A reader of the text, as standard input would hold it.
  mmi::script_reader& script(const std::string& text) {
    std::string path = dir_.file_with("script", text);
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    reader_ = std::make_unique<mmi::script_reader>(std::vector<std::string>{}, fd_);
    return *reader_;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  mmi_test::scratch_dir dir_;
  int fd_ = -1;
  std::unique_ptr<mmi::script_reader> reader_;
};

TEST_F(ScriptReader, RequestsAndWhatTheyExpect) {
  struct row {
    std::string text;
    std::vector<std::string> items;
    const char* error;
  };
  const std::string too_long(70000, 'x');
  // clang-format off
  const std::vector<row> rows = {
    {"on\n  > WIFI on success!\n  = pass\nstate\n",
     {"1: on", "  > WIFI on success!", "  = pass", "4: state"}, ""},
    {"# comment\n\n   \n echo  a\tb \r\n  # indented\n", {"4: echo a b"}, ""},
    {"state\n  ~ count: [1-9][0-9]*\n  >\n  > done!   \n", {"1: state", "  ~ count: [1-9][0-9]*", "  >", "  > done!"}, ""},
    {"last", {"1: last"}, ""},
    {"  > a\nlines a\n", {}, "standard input:1: an expectation line before the first request"},
    {"on\n  = maybe\noff\n", {"1: on"}, "standard input:2: expected verdict must be pass, fail or a number, got \"maybe\""},
    {"on\n  = pass\n  = fail\n", {"1: on", "  = pass"}, "standard input:3: a second expected verdict"},
    {"on\n  ~ a(b\n", {"1: on"}, "standard input:2: bad regular expression \"a(b\""},
    {std::string("on\nlines\0junk\n", 12), {"1: on"}, "standard input:2: NUL byte in the line, refused"},
    {"on\n" + too_long + "\n", {"1: on"}, "standard input:2: line longer than 65536 bytes, refused"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.text.substr(0, 60));
    read_back got = read_all(&script(each.text));
    EXPECT_EQ(got.items, each.items);
    EXPECT_EQ(got.error.substr(0, std::string(each.error).size()), each.error);
    EXPECT_EQ(got.error.empty(), each.error[0] == '\0') << got.error;
  }
}

// An ending lists what can be read without waiting: the request read while
// the previous one's expectations were read, and the rest, with theirs.
TEST_F(ScriptReader, RestHoldsTheRequestsNotHandedOut) {
  mmi::script_reader& reader = script("on\n  = pass\nstate\n  > x\n  = fail\n# c\noff\n");
  mmi::request_plan plan;
  std::string error;
  ASSERT_TRUE(reader.next(&plan, &error));
  mmi::expectations expected;
  ASSERT_TRUE(reader.read_expectations(&expected, &error));  // reads "state" too
  std::vector<mmi::request_plan> rest = reader.rest();
  ASSERT_EQ(rest.size(), 2U);
  EXPECT_EQ(rest[0].line, 3);
  EXPECT_EQ(rest[0].text, "state");
  EXPECT_THAT(rest[0].expected.source, ElementsAre("> x", "= fail"));
  EXPECT_EQ(rest[0].expected.verdict, -1);
  EXPECT_EQ(rest[1].line, 7);
  EXPECT_EQ(rest[1].text, "off");
  EXPECT_FALSE(reader.next(&plan, &error));  // nothing is handed out twice
  EXPECT_EQ(error, "");
}

TEST(ScriptArguments, EachArgumentIsOneRequestWithoutExpectations) {
  mmi::script_reader reader({"tx 11n  36\tht20", "  on ", "= pass"}, -1);
  read_back got = read_all(&reader);
  EXPECT_THAT(got.items, ElementsAre("0: tx 11n 36 ht20", "0: on", "0: = pass"));
  mmi::script_reader again({"on", "off", "state"}, -1);
  mmi::request_plan plan;
  std::string error;
  ASSERT_TRUE(again.next(&plan, &error));
  std::vector<mmi::request_plan> rest = again.rest();
  ASSERT_EQ(rest.size(), 2U);
  EXPECT_THAT(rest[1].words, ElementsAre("state"));
}

// Every example script passes the check a -f script gets before it runs,
// its requests held to the grammar of the dispatcher its head names.
TEST(ScriptFile, TheExampleScriptsAreTaken) {
  struct row {
    const char* name;
    const char* dispatch;  // what its head says
    const char* chip;
  };
  const row rows[] = {{"wcn-factory.txt", "", ""},
                      {"bcm-factory.txt", "bcm", "bcm"},
                      {"ath-factory.txt", "ath", "ath"}};
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    mmi::script_rules rules;
    rules.grammar = true;
    rules.head_sets = true;
    int fd = -1;
    mmi::script_file_facts facts;
    EXPECT_EQ(mmi::open_script_file(std::string(MMI_SOURCE_DIR) + "/tools/examples/" + each.name,
                                    {}, rules, &fd, &facts),
              "");
    EXPECT_GE(fd, 0);
    EXPECT_EQ(facts.head.dispatch, each.dispatch);
    EXPECT_EQ(facts.head.chip, each.chip);
    if (fd >= 0) close(fd);
  }
}

// --limits is held against the whole script before it runs: a name that is
// no measurement of it (a typo) is refused then, not after the phone ran.
TEST(ScriptFile, LimitsMustNameMeasurementsOfTheScript) {
  std::string wcn = std::string(MMI_SOURCE_DIR) + "/tools/examples/wcn-factory.txt";
  mmi::limits at_least{950, std::nullopt, false};
  int fd = -1;
  EXPECT_EQ(mmi::open_script_file(wcn, {{"rx_good", at_least}, {"per", at_least}}, {}, &fd), "");
  if (fd >= 0) close(fd);
  fd = -1;
  EXPECT_EQ(mmi::open_script_file(wcn, {{"rx_god", at_least}}, {}, &fd),
            "--limits names rx_god, which is no measurement of the script");
  EXPECT_EQ(fd, -1);
}

}  // namespace
