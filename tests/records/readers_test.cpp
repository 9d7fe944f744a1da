// Both readers of reports, mmi-timeline's (tools/report/report_reader.h)
// and mmi-results' (results/report_reader.h), on the stored reports of
// every format: each reads an older format as the writer of that format
// wrote it, and both refuse a newer one with the same words. And the
// limits spelled one way by mmi-host and by mmi-results.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "records/format.h"
#include "results/number_text.h"
#include "results/report_reader.h"
#include "tools/report/report_reader.h"
#include "tools/run/measurement.h"

namespace {

// The stored reports: the same short run (fixtures/README.md) by the
// writer of each format.
struct stored_case {
  // The name is relative to RECORDS_FIXTURES; stored() puts that directory in front of it.
  const char* file;
  int format;
};
// Both StoredReports tests walk this table and expect the same requests, outcomes and ending from
// each row, so a row for another format has to hold the same run. Only the format number and the
// script's hash may differ between rows.
const stored_case kStored[] = {
    {"format1-wcn-P7.jsonl", 1},
    {"format2-wcn-P8.jsonl", 2},
};

std::string stored(const char* file) { return std::string(RECORDS_FIXTURES) + "/" + file; }

TEST(StoredReports, MmiTimelinesReaderReadsEveryFormat) {
  for (const stored_case& c : kStored) {
    SCOPED_TRACE(c.file);
    std::ifstream in(stored(c.file));
    ASSERT_TRUE(in);
    mmi::run r;
    std::string error;
    // The checks are fatal where later lines index into r: a report that was not read would leave
    // no requests to look at.
    ASSERT_TRUE(mmi::read_report(in, &r, &error)) << error;
    EXPECT_TRUE(r.begun);
    std::vector<mmi::outcome> outcomes;
    for (const mmi::request& q : r.requests) outcomes.push_back(q.result);
    EXPECT_EQ(outcomes, (std::vector<mmi::outcome>{mmi::outcome::pass, mmi::outcome::pass,
                                                   mmi::outcome::fail, mmi::outcome::pass}));
    ASSERT_EQ(r.requests.size(), 4U);
    ASSERT_EQ(r.requests[1].measured.size(), 1U);
    EXPECT_EQ(r.requests[1].measured[0].name, "ap_count");
    EXPECT_EQ(r.requests[1].measured[0].value, 6);
    EXPECT_EQ(r.requests[1].measured[0].bounds.text(""), ">= 1");
    // The expectation lines the record carries, judged again on its replies.
    EXPECT_TRUE(r.requests[1].checked.met);
    EXPECT_FALSE(r.requests[2].checked.met);
    EXPECT_EQ(r.commands.size(), 10U);
    EXPECT_EQ(r.threads.size(), 2U);
    for (const mmi::command& command : r.commands) EXPECT_TRUE(command.end_ms) << command.text;
    ASSERT_TRUE(r.end);
    EXPECT_EQ(r.end->how, mmi::ending::completed);
    // The run went through to its end, yet one request of the four failed, so "completed" goes
    // together with exit status 1.
    EXPECT_EQ(r.end->exit_status, 1);
  }
}

struct results_read {
  std::vector<mmi_results::record> records;
  std::vector<mmi_results::problem> problems;
};

// Gathers what the reader hands to its two callbacks, so a test can look at records and problems
// after the reading. The line number of a record is dropped here; a problem carries its own.
results_read read_by_mmi_results(const std::string& path) {
  std::ifstream in(path);
  results_read out;
  mmi_results::read_report(
      in, [&](long, const mmi_results::record& r) { out.records.push_back(r); },
      [&](const mmi_results::problem& p) { out.problems.push_back(p); });
  return out;
}

TEST(StoredReports, MmiResultsReaderReadsEveryFormat) {
  for (const stored_case& c : kStored) {
    SCOPED_TRACE(c.file);
    results_read got = read_by_mmi_results(stored(c.file));
    EXPECT_TRUE(got.problems.empty());
    // One header, four requests and one end: the indexes 0, 1 to 4 and 5 below rest on this count,
    // hence the fatal check.
    ASSERT_EQ(got.records.size(), 6U);
    // get_if gives null when the first record is of another kind, so the test stops at the next
    // line instead of throwing.
    const auto* header = std::get_if<mmi_results::header_record>((got.records).data());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->format, c.format);
    // Format 2 added the script's hash, in the header of a -f script.
    EXPECT_EQ(header->script_sha256.has_value(), c.format >= 2);
    std::vector<std::string> outcomes;
    for (std::size_t at = 1; at < 5; ++at)
      outcomes.push_back(std::get<mmi_results::request_record>(got.records[at]).outcome);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"pass", "pass", "fail", "pass"}));
    // Index 2 here is the request that mmi-timeline's reader has at requests[1], since the header
    // takes the first place in this list.
    const auto& measured = std::get<mmi_results::request_record>(got.records[2]).measurements;
    ASSERT_EQ(measured.size(), 1U);
    EXPECT_EQ(mmi_results::limits_text(measured[0].low, measured[0].high), ">= 1");
    const auto& end = std::get<mmi_results::end_record>(got.records[5]);
    EXPECT_EQ(end.ended, "completed");
    EXPECT_EQ(end.exit_status, 1);
  }
}

TEST(NewerFormat, BothReadersRefuseItWithTheSameWords) {
  // Taking the words from the shared function means this test holds the two readers to each other,
  // not to a spelling of its own.
  const std::string words = mmi::records::newer_format_text(3);
  std::ifstream in(NEWER_REPORT);
  ASSERT_TRUE(in);
  mmi::run r;
  std::string error;
  EXPECT_FALSE(mmi::read_report(in, &r, &error));
  // mmi-timeline's reader writes the line number into the text; mmi-results' keeps it apart in
  // problem.line, so its text is the bare words.
  EXPECT_EQ(error, "line 1: " + words);

  results_read got = read_by_mmi_results(NEWER_REPORT);
  EXPECT_TRUE(got.records.empty());
  ASSERT_EQ(got.problems.size(), 1U);
  EXPECT_EQ(got.problems[0].kind, mmi_results::problem::refused);
  EXPECT_EQ(got.problems[0].line, 1);
  EXPECT_EQ(got.problems[0].text, words);
}

struct limits_case {
  std::optional<double> low, high;
  // Only mmi::limits is told this. limits_text gets the two numbers alone and has to spell 5 and 5
  // as "== 5" from their being equal.
  bool exact;
  const char* text;
};

TEST(Limits, MmiHostAndMmiResultsSpellThemAlike) {
  // clang-format off
  const limits_case cases[] = {
    {5,            5,            true,  "== 5"},
    {900,          std::nullopt, false, ">= 900"},
    {std::nullopt, 3,            false, "<= 3"},
    {950,          1000,         false, "950..1000"},
    {-2.5,         0.125,        false, "-2.5..0.125"},
  };
  // clang-format on
  for (const limits_case& c : cases) {
    // Aggregate initialisation: the values go by position, so the order low, high, exact must
    // match the struct.
    mmi::limits bounds{c.low, c.high, c.exact};
    EXPECT_EQ(bounds.text(""), c.text);
    EXPECT_EQ(mmi_results::limits_text(c.low, c.high), c.text);
  }
  // Without either limit there is nothing to compare, and limits_text alone is held to its dash.
  EXPECT_EQ(mmi_results::limits_text(std::nullopt, std::nullopt), "-");
}

}  // namespace
