// The requests mmi-host knows each dispatcher to answer, in process: which
// lines are requests of which family, the nearest known name for a typo,
// the edit distance under it, and the manual's table (docs/requests.md) held
// against the grammar's rows. That the module answers each row is tests/cli/.
#include "tools/host/grammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tools/host/words.h"

namespace {

using mmi::request_family;

TEST(Grammar, KnowsEachFamilysRequestsWordForWord) {
  struct row {
    const char* request;
    bool wcn;
    bool bcm;
    bool ath;
  };
  // clang-format off
  const row rows[] = {
    {"on",               true,  true,  true},
    {"testmode off",     true,  true,  true},
    {"tx 11b 1",         true,  true,  true},
    {"tx 11n 13",        true,  true,  true},
    {"tx 11n 36 ht20",   true,  false, false},  // 5 GHz: WCN only
    {"tx 11a 153",       true,  false, false},
    {"rx 7 report",      true,  true,  true},
    {"rx 153 on",        true,  false, false},
    {"connect 2.4G",     true,  false, false},
    {"disconnect",       true,  false, false},
    {"setband auto",     true,  false, false},
    {"ON",               false, false, false},  // case counts
    {"connect 5g",       false, false, false},
    {"connect",          false, false, false},  // the module fails it: no band
    {"testmode",         false, false, false},
    {"on now",           false, false, false},  // a word too many
    {"tx 11n 36",        false, false, false},  // a word too few
    {"tx 11a 36",        false, false, false},  // each word of its own row
    {"rx 36 repor",      false, false, false},
    {"teardown",         false, false, false},
    {"tesdown:",         false, false, false},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.request);
    std::vector<std::string> words = mmi::split_words(each.request);
    EXPECT_EQ(mmi::known_request(request_family::wcn, words), each.wcn);
    EXPECT_EQ(mmi::known_request(request_family::bcm, words), each.bcm);
    EXPECT_EQ(mmi::known_request(request_family::ath, words), each.ath);
  }
}

TEST(Grammar, NamesTheNearestRequestOrDirective) {
  struct row {
    request_family family;
    const char* line;
    const char* nearest;
  };
  // clang-format off
  const row rows[] = {
    {request_family::wcn, "teardown",         "teardown:"},
    {request_family::wcn, "tesdown:",         "teardown:"},
    {request_family::bcm, "teardown",         "teardown:"},
    {request_family::wcn, "conect 5G",        "connect 5G"},
    {request_family::wcn, "connect  2.4g",    "connect 2.4G"},  // blanks as the words split
    {request_family::wcn, "tx 11n 36 ht2",    "tx 11n 36 ht20"},
    {request_family::wcn, "rx 36 repor",      "rx 36 report"},
    {request_family::ath, "rx 36 report",     "rx 1 report"},
    {request_family::wcn, "testmod on",       "testmode on"},
    {request_family::wcn, "dispatch bcm",     "dispatch: WHICH"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.line);
    EXPECT_EQ(mmi::nearest_known(each.family, each.line), each.nearest);
  }
}

TEST(Grammar, EditDistanceCountsInsertionsDeletionsAndSubstitutions) {
  struct row {
    const char* from;
    const char* to;
    std::size_t distance;
  };
  // clang-format off
  const row rows[] = {
    {"",         "",          0},
    {"",         "abc",       3},
    {"abc",      "",          3},
    {"on",       "on",        0},
    {"teardown", "teardown:", 1},
    {"tesdown:", "teardown:", 2},
    {"kitten",   "sitting",   3},
    {"flaw",     "lawn",      2},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(std::string(each.from) + " -> " + each.to);
    EXPECT_EQ(mmi::edit_distance(each.from, each.to), each.distance);
    EXPECT_EQ(mmi::edit_distance(each.to, each.from), each.distance);
  }
}

TEST(Grammar, SpellsOutEveryAlternative) {
  std::vector<std::string> bcm = mmi::known_requests(request_family::bcm);
  std::vector<std::string> wcn = mmi::known_requests(request_family::wcn);
  // 1/7/13 on/report: six, in the row's order.
  std::vector<std::string> rx;
  for (const std::string& request : bcm) {
    if (request.compare(0, 3, "rx ") == 0) rx.push_back(request);
  }
  EXPECT_EQ(rx, (std::vector<std::string>{"rx 1 on", "rx 1 report", "rx 7 on", "rx 7 report",
                                          "rx 13 on", "rx 13 report"}));
  for (const std::string& request : bcm) {
    SCOPED_TRACE(request);
    EXPECT_TRUE(mmi::known_request(request_family::bcm, mmi::split_words(request)));
    EXPECT_NE(std::find(wcn.begin(), wcn.end(), request), wcn.end())
        << "every Broadcom request is a WCN one too";
  }
}

// The manual's table of requests (docs/requests.md), row by row:
// "| `FORM` | yes | | yes |".
std::vector<std::string> manual_rows() {
  std::ifstream manual(std::string(MMI_SOURCE_DIR) + "/docs/requests.md");
  std::vector<std::string> found;
  bool in_table = false;
  for (std::string line; std::getline(manual, line);) {
    if (line == "| request | WCN | Broadcom | Atheros |") {
      in_table = true;
      continue;
    }
    if (!in_table || line.compare(0, 4, "|---") == 0) continue;
    if (line.empty()) break;
    found.push_back(line);
  }
  return found;
}

TEST(Grammar, TheManualTableIsTheGrammarsRows) {
  std::vector<std::string> from_grammar;
  for (const mmi::grammar_row& row : mmi::grammar_rows()) {
    auto mark = [](bool answers) { return answers ? std::string(" yes |") : std::string("  |"); };
    from_grammar.push_back("| `" + std::string(row.form) + "` |" + mark(row.wcn) + mark(row.bcm) +
                           mark(row.ath));
  }
  EXPECT_EQ(manual_rows(), from_grammar);
}

}  // namespace
