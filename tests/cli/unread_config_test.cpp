// A configuration key the module never read (a misspelt name leaves the
// module's default in force): named in a warning before the summary,
// listed in the report's end record, and under --strict an error for a run
// that went to its end. The stand-in module reads a key only when asked
// ("config KEY"); the real one reads its three keys on every request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

constexpr char kWarning[] = "mmi-host: warning: the module never read the configuration key ";
constexpr char kRefused[] = "mmi-host: --strict: the module never read the configuration key ";

json last_record(const std::string& path) {
  std::istringstream lines(mmi_test::read_file(path));
  std::string line;
  std::string last;
  while (std::getline(lines, line)) last = line;
  return json::parse(last, nullptr, false);
}

TEST(UnreadConfig, AKeyTheModuleNeverReadIsNamedAndUnderStrictRefused) {
  mmi_test::scratch_dir dir;
  std::string file = dir.file_with("config.txt", "# the station's keys\nfrom_file=1\n");
  struct row {
    const char* name;
    std::vector<std::string> args;  // after --module and --report
    int status;
    std::vector<std::string> named;  // in the order given
    std::string prefix;              // of each named key's line
    std::string ended;
  };
  // clang-format off
  const std::vector<row> rows = {
    {"every key read", {"--config", "a=1", "config a"}, 0, {}, kWarning, "completed"},
    {"one of two read", {"--config", "a=1", "--config", "b c=2", "config a"}, 0, {"b c"}, kWarning,
     "completed"},
    {"a key given twice is named once", {"--config", "b=1", "--config", "b=2", "lines x"}, 0, {"b"},
     kWarning, "completed"},
    {"from --config-file too", {"--config-file", file, "--config", "a=1", "config a"}, 0,
     {"from_file"}, kWarning, "completed"},
    {"--strict: the run that went to its end is refused",
     {"--strict", "--config", "a=1", "--config", "b=2", "config a"}, 2, {"b"}, kRefused, "bad_input"},
    {"--strict: a failed run that went to its end too", {"--strict", "--config", "b=2", "fail"}, 2,
     {"b"}, kRefused, "bad_input"},
    {"--strict: every key read", {"--strict", "--config", "a=1", "config a"}, 0, {}, kRefused,
     "completed"},
    {"--strict: a run cut short by --fail-fast only names it",
     {"--strict", "--fail-fast", "--config", "b=2", "fail", "config b"}, 1, {"b"}, kWarning,
     "failed_fast"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    std::string report = dir.path() + "/report.jsonl";
    std::vector<std::string> args = {"--module", FAKE_MODULE_PATH, "--report", report};
    args.insert(args.end(), each.args.begin(), each.args.end());
    mmi_test::host_result run = mmi_test::run_host({args});
    EXPECT_EQ(run.exit_status, each.status) << run.err;
    std::string expected_lines;
    for (const std::string& key : each.named) expected_lines += each.prefix + "\"" + key + "\"\n";
    // Together, before the summary line, which stays last.
    if (!each.named.empty()) {
      EXPECT_THAT(run.err, HasSubstr(expected_lines + "mmi-host: "));
    } else {
      EXPECT_THAT(run.err, Not(HasSubstr("never read")));
    }
    json end = last_record(report);
    EXPECT_EQ(end["record"], "end");
    EXPECT_EQ(end["ended"], each.ended);
    if (each.named.empty()) {
      EXPECT_FALSE(end.contains("config_unread")) << end.dump();
    } else {
      EXPECT_EQ(end["config_unread"], json(each.named));
    }
  }
}

// The real module's entry reads wifi_power_type, wifi_power_type_5G and
// wifi_11g_power on every request: a misspelling of one is the key named.
TEST(UnreadConfig, TheRealModuleNamesAMisspeltKey) {
  mmi_test::host_result run = mmi_test::run_host(
      {{"--sim", "--config", "wifi_power_typ=CLPC", "--config", "wifi_11g_power=12", "on"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr(std::string(kWarning) + "\"wifi_power_typ\"\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("\"wifi_11g_power\"")));
}

}  // namespace
