// mmi-results' core in-process: the report reader's verdict on each kind
// of line, the statistics, the time bounds, the schema's versions, report
// text kept as data, and the call mmi-host makes. The database cases run
// on SQLite, and on PostgreSQL when MMI_RESULTS_PG names a server (the
// results_core_postgresql entry starts one).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include "common/clock.h"
#include "records/format.h"
#include "results/clock.h"
#include "results/database.h"
#include "results/ingest.h"
#include "results/page.h"
#include "results/queries.h"
#include "results/report_reader.h"
#include "results/schema.h"
#include "results/statistics.h"
#include "results/tables.h"

namespace mmi_results {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---- the reader: one row per kind of line.

struct line_case {
  // Shown only in failure messages, to tell which row of the table went wrong.
  const char* name;
  const char* line;
  const char* error;  // nullptr: a record; else a part of the reason
  // True for a format that is too new and false for a line that is merely wrong: format 3 is
  // refused, while format 0 or "2" is an ordinary error.
  bool refused;
};

// clang-format off
const line_case kLines[] = {
  {"format 1 header",         R"({"record":"header","host":"h","start_utc":"2026-12-23T20:13:18.123Z","start_ms":1.5})", nullptr, false},
  {"format 2 header",         R"({"record":"header","format":2,"start_utc":"t","script":null,"script_sha256":"ab"})",  nullptr, false},
  {"a newer format",          R"({"record":"header","format":3,"start_utc":"t"})",            "report format 3 is newer than this build reads", true},
  {"format as text",          R"({"record":"header","format":"2","start_utc":"t"})",          "\"format\" is not a format number", false},
  {"format 0",                R"({"record":"header","format":0,"start_utc":"t"})",            "\"format\" is not a format number", false},
  {"header without a start",  R"({"record":"header","host":"h"})",                            "no \"start_utc\"", false},
  {"station a number",        R"({"record":"header","start_utc":"t","station":5})",           "\"station\" is not a text", false},
  {"request",                 R"({"record":"request","index":1,"text":"on","outcome":"pass"})", nullptr, false},
  {"request without outcome", R"({"record":"request","index":1,"text":"on"})",                "no \"outcome\"", false},
  {"request index 0",         R"({"record":"request","index":0,"text":"on","outcome":"pass"})", "count from 1", false},
  {"request index fraction",  R"({"record":"request","index":1.5,"text":"on","outcome":"pass"})", "\"index\" is not a whole number", false},
  {"measurements not a list", R"({"record":"request","index":1,"text":"on","outcome":"pass","measurements":{}})", "\"measurements\" is not an array", false},
  {"measurement value text",  R"({"record":"request","index":1,"text":"on","outcome":"pass","measurements":[{"name":"n","value":"9","outcome":"pass"}]})", "measurements: \"value\" is not a number", false},
  {"command without id",      R"({"record":"request","index":1,"text":"on","outcome":"pass","commands":[{"text":"x"}]})", "commands: no \"id\"", false},
  {"end",                     R"({"record":"end","ended":"completed","exit_status":0})",      nullptr, false},
  {"end without ended",       R"({"record":"end","exit_status":0})",                          "no \"ended\"", false},
  {"not JSON",                R"({"record":"end",)",                                           "not JSON", false},
  {"not an object",           R"("header")",                                                  "not a JSON object", false},
  {"no kind",                 R"({"index":1})",                                               "no \"record\" kind", false},
};
// clang-format on

TEST(ReportReader, EachKindOfLine) {
  // The outputs are declared inside the loop, so a reason or a refused flag set by one row cannot
  // pass for the result of the next.
  for (const line_case& c : kLines) {
    record r;
    std::string error;
    bool refused = false;
    bool header = false;
    bool ok = parse_record(c.line, &r, &error, &refused, &header);
    if (!c.error) {
      EXPECT_TRUE(ok) << c.name << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.name;
      // Looks for a part of the reason, so the wording around it may change without touching the
      // table.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    // Checked for good lines as well as bad ones: a line that parses must leave the flag down.
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

TEST(ReportReader, FormatTwoFieldsAndMissingOnes) {
  record r;
  std::string error;
  bool refused = false;
  bool header = false;
  // The adjacent raw strings join into one line of JSON. It sets each field away from its default,
  // so a field that was not read shows up below.
  ASSERT_TRUE(parse_record(
      R"({"record":"request","index":4,"round":2,"attempt":3,"final":true,"teardown":true,"text":"rx 36 report",)"
      R"("outcome":"skipped","measurements":[{"name":"rx_good","value":null,"unit":null,"low":900,"high":900,)"
      R"("outcome":"fail","reason":"not found"}]})",
      &r, &error, &refused, &header))
      << error;
  // This points into r, which the second parse_record below writes again. Nothing may use q after
  // that call, which is why the format 1 checks take a reference of their own.
  const auto& q = std::get<request_record>(r);
  EXPECT_EQ(q.round, 2);
  EXPECT_EQ(q.attempt, 3);
  EXPECT_EQ(q.final, true);
  EXPECT_TRUE(q.teardown);
  EXPECT_EQ(q.outcome, "skipped");
  ASSERT_EQ(q.measurements.size(), 1U);
  // A null value is read as no value, while the limits, outcome and reason beside it are still
  // kept: a measurement that was not found is a failure with a reason, not an error in the report.
  EXPECT_FALSE(q.measurements[0].value);
  EXPECT_EQ(q.measurements[0].low, 900);
  EXPECT_EQ(q.measurements[0].high, 900);
  EXPECT_EQ(q.measurements[0].reason, "not found");

  // Format 1: no round, attempt, final, teardown or measurements.
  ASSERT_TRUE(parse_record(R"({"record":"request","index":2,"text":"state","outcome":"fail"})", &r,
                           &error, &refused, &header));
  const auto& old = std::get<request_record>(r);
  // r held round 2 and attempt 3 from the line before, so a 1 here also shows that the defaults
  // are set afresh and nothing is left over from the previous record.
  EXPECT_EQ(old.round, 1);
  EXPECT_EQ(old.attempt, 1);
  EXPECT_FALSE(old.final);
  EXPECT_FALSE(old.teardown);
  EXPECT_TRUE(old.measurements.empty());
}

// What a reading gave, reduced to line numbers for the records: these tests ask which lines were
// taken, not what was in them.
struct read_result {
  std::vector<long> record_lines;
  std::vector<problem> problems;
};

// Runs the whole-report reader on a text in memory. Unlike parse_record, which sees one line,
// read_report knows which run a line belongs to and whether the last line had its line feed.
read_result read_text(const std::string& text) {
  std::istringstream in(text);
  read_result out;
  read_report(
      in, [&](long line, const record&) { out.record_lines.push_back(line); },
      [&](const problem& p) { out.problems.push_back(p); });
  return out;
}

// A header with the start alone, the one field the reader insists on in the table above. It names
// no host, station, phone or run id, so database tests that use it in several reports of one
// database mean the same run each time.
const std::string kHeader = R"({"record":"header","start_utc":"2026-12-23T20:13:18.123Z"})";
// The smallest request that is taken: it leaves round, attempt, commands and measurements to their
// defaults.
const std::string kRequest = R"({"record":"request","index":1,"text":"on","outcome":"pass"})";

TEST(ReportReader, TheLastLineWithoutItsLineFeed) {
  // Parses: taken. Does not parse: a run killed while writing, noted apart
  // from malformed lines.
  read_result whole = read_text(kHeader + "\n" + kRequest);
  EXPECT_EQ(whole.record_lines, (std::vector<long>{1, 2}));
  EXPECT_TRUE(whole.problems.empty());

  // The first 20 characters are {"record":"request", with the comma, so the piece is the start of
  // a real record and cannot parse.
  read_result cut = read_text(kHeader + "\n" + kRequest + "\n" + kRequest.substr(0, 20));
  EXPECT_EQ(cut.record_lines, (std::vector<long>{1, 2}));
  ASSERT_EQ(cut.problems.size(), 1U);
  EXPECT_EQ(cut.problems[0].kind, problem::cut_short);
  EXPECT_EQ(cut.problems[0].line, 3);

  // The same text with its line feed is malformed.
  read_result broken = read_text(kHeader + "\n" + kRequest.substr(0, 20) + "\n" + kRequest + "\n");
  EXPECT_EQ(broken.record_lines, (std::vector<long>{1, 3}));
  ASSERT_EQ(broken.problems.size(), 1U);
  EXPECT_EQ(broken.problems[0].kind, problem::malformed);
}

TEST(ReportReader, ARefusedOrBrokenHeaderTakesItsRunAlong) {
  std::string refused_header = R"({"record":"header","format":7,"start_utc":"t"})";
  std::string broken_header = R"({"record":"header","host":"h"})";
  read_result r = read_text(kHeader + "\n" + kRequest + "\n" + refused_header + "\n" + kRequest +
                            "\n" + kRequest + "\n" + broken_header + "\n" + kRequest + "\n" +
                            kHeader + "\n" + kRequest + "\n");
  // Only the first and the last run's lines; one note for each dropped run.
  EXPECT_EQ(r.record_lines, (std::vector<long>{1, 2, 8, 9}));
  ASSERT_EQ(r.problems.size(), 2U);
  EXPECT_EQ(r.problems[0].kind, problem::refused);
  EXPECT_EQ(r.problems[0].line, 3);
  EXPECT_EQ(r.problems[1].kind, problem::malformed);
  EXPECT_EQ(r.problems[1].line, 6);
}

TEST(ReportReader, ALineLongerThanTheBoundIsPassedOverNotKept) {
  // Ten bytes past the bound, with a line feed after them, so the reader can find where the next
  // line starts.
  std::string huge(mmi::records::kLongestLine + 10, 'x');
  read_result r = read_text(kHeader + "\n" + huge + "\n" + kRequest + "\n");
  EXPECT_EQ(r.record_lines, (std::vector<long>{1, 3}));
  ASSERT_EQ(r.problems.size(), 1U);
  EXPECT_EQ(r.problems[0].line, 2);
  EXPECT_NE(r.problems[0].text.find("longer than"), std::string::npos);
}

// ---- statistics

struct spread_case {
  const char* name;
  // The sample and its limits go into summarise(); the fields after them are what must come back.
  // A limit without a value means that side is open.
  std::vector<double> values;
  std::optional<double> low, high;
  double mean;
  // Without a value where the figure is not defined: sd needs two values or more, Cp needs both
  // limits, Cpk at least one, and both need a spread above zero.
  std::optional<double> sd, cp, cpk;
  // How many values lie beyond a limit. A value on the limit is within: of 800, 900, 1000 and 1100
  // with a low limit of 900, only 800 counts.
  long out;
};

// clang-format off
const spread_case kSpreads[] = {
  {"both limits",           {1, 2, 3, 4, 5},        0,            10,           3,     std::sqrt(2.5), 10 / (6 * std::sqrt(2.5)), 3 / (3 * std::sqrt(2.5)), 0},
  {"both limits, off centre", {7, 8, 9},            0,            10,           8,     1,              10.0 / 6,                  2.0 / 3,                   0},
  {"high only",             {0.01, 0.02, 0.03},     std::nullopt, 0.1,          0.02,  0.01,           std::nullopt,              (0.1 - 0.02) / 0.03,       0},
  {"low only, one below",   {800, 900, 1000, 1100}, 900,          std::nullopt, 950,   std::sqrt(50000.0 / 3), std::nullopt,      50 / (3 * std::sqrt(50000.0 / 3)), 1},
  {"no limits",             {4, 6},                 std::nullopt, std::nullopt, 5,     std::sqrt(2.0), std::nullopt,              std::nullopt,              0},
  {"one value",             {7},                    1,            9,            7,     std::nullopt,   std::nullopt,              std::nullopt,              0},
  {"no spread",             {36, 36, 36},           36,           36,           36,    0,              std::nullopt,              std::nullopt,              0},
  {"large and close",       {1e9 + 1, 1e9 + 2, 1e9 + 3}, std::nullopt, std::nullopt, 1e9 + 2, 1,      std::nullopt,              std::nullopt,              0},
};
// clang-format on

TEST(Statistics, MeanSpreadCpCpkAndOutOfLimits) {
  for (const spread_case& c : kSpreads) {
    // For 7, 8 and 9 within 0 to 10 the mean is 8 and the sd 1, dividing by one less than the
    // count. Cp is 10 / 6, and Cpk takes the nearer limit: (10 - 8) / 3, about 0.67.
    spread s = summarise(c.values, c.low, c.high);
    EXPECT_EQ(s.count, static_cast<long>(c.values.size())) << c.name;
    // The tolerance grows with the mean, because a double near 1e9 cannot be held to 1e-9.
    EXPECT_NEAR(s.mean, c.mean, 1e-9 * std::max(1.0, std::fabs(c.mean))) << c.name;
    EXPECT_EQ(s.out_of_limits, c.out) << c.name;
    // Whether there is a value is settled first, and fatally, so that the dereference below has
    // one. The row of equal values needs this: its sd is 0, which is a value, while its Cp and Cpk
    // have none.
    ASSERT_EQ(s.sd.has_value(), c.sd.has_value()) << c.name;
    if (c.sd) {
      // For the values near 1e9 this is the strict check. Their squares are near 1e18, where
      // neighbouring doubles lie 128 apart, so an sd of 1 found by subtracting sums of squares
      // would be lost in rounding.
      EXPECT_NEAR(*s.sd, *c.sd, 1e-9) << c.name;
    }
    ASSERT_EQ(s.cpk.has_value(), c.cpk.has_value()) << c.name;
    if (c.cpk) {
      EXPECT_NEAR(*s.cpk, *c.cpk, 1e-9) << c.name;
    }
    // Cp is the spread alone: off centre it stays, Cpk drops.
    ASSERT_EQ(s.cp.has_value(), c.cp.has_value()) << c.name;
    if (c.cp) {
      EXPECT_NEAR(*s.cp, *c.cp, 1e-9) << c.name;
    }
  }
  // A process whose mean lies beyond its limit: its Cpk is negative.
  spread failing = summarise({850, 870, 880}, 900, std::nullopt);
  // The mean is about 866.7 and the sd about 15.3, so Cpk is (866.7 - 900) / 45.8, about -0.73.
  // Cutting it off at zero would hide how far the process is out.
  ASSERT_TRUE(failing.cpk);
  EXPECT_LT(*failing.cpk, 0);
}

// ---- time bounds

TEST(Clock, TimeBoundsAsGiven) {
  // clang-format off
  const struct { const char* given; bool until; const char* bound; } cases[] = {
    {"2026-12-23",               false, "2026-12-23"},
    {"2026-12-23",               true,  "2026-12-24"},
    {"2026-12-31",               true,  "2027-01-01"},
    {"2028-02-28",               true,  "2028-02-29"},
    {"2026-12-23T20:13",         true,  "2026-12-23T20:13"},
    {"2026-12-23T20:13:18.123Z", false, "2026-12-23T20:13:18.123"},
    {"2026-02-30",               false, nullptr},
    {"2026-12-23 20:13",         false, nullptr},
    {"yesterday",                true,  nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A date alone given as the until side moves to the next date, through the end of a month, a
    // year or a February: 2028-02-28 gives 2028-02-29, as 2028 is a leap year. A bound with a time
    // of day stays where it is and loses only its Z.
    auto bound = time_bound(c.given, c.until);
    if (!c.bound) {
      // Shape alone is not enough: 2026-02-30 is written correctly but is no day, and must give no
      // bound rather than roll over into March.
      EXPECT_FALSE(bound) << c.given;
    } else {
      // value_or turns a missing bound into a readable mismatch instead of an exception from an
      // empty optional.
      EXPECT_EQ(bound.value_or("(none)"), c.bound) << c.given;
    }
  }
}

// ---- the database cases, on the engine the environment names.

std::atomic<int> databases_made{0};

// Gives each test a directory and a database of its own, so the counts of rows below start from
// nothing. Tests go through url_ alone and so run unchanged on either engine.
class ResultsDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mmi-results-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* server = std::getenv("MMI_RESULTS_PG");
    // An empty variable counts as unset, and both mean SQLite.
    if (!server || !*server) {
      // Only the path is set here; the file comes into being when a test first opens the database.
      url_ = dir_ + "/results.db";
      return;
    }
    // The process id keeps apart test processes that run at once on one server, and the counter
    // keeps apart the tests of one process: core_4711_1, then core_4711_2.
    std::string name = "core_" + std::to_string(getpid()) + "_" + std::to_string(++databases_made);
    PGconn* admin = PQconnectdb(server);
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    // CREATE DATABASE takes no parameters, so the name is put into the statement. It is built
    // above from lower-case letters, digits and underscores, which need no quoting.
    PGresult* made = PQexec(admin, ("CREATE DATABASE " + name).c_str());
    ASSERT_EQ(PQresultStatus(made), PGRES_COMMAND_OK) << PQerrorMessage(admin);
    // libpq leaves both the result and the connection to the caller to release.
    PQclear(made);
    PQfinish(admin);
    url_ = server;
    // The 12 is the length of "///postgres?". The server's URL has to contain exactly that piece,
    // with no host between the slashes and a question mark after the name; otherwise find() gives
    // npos and replace() throws.
    url_.replace(url_.find("///postgres?"), 12, "///" + name + "?");
  }

  // Takes the reports along, and on SQLite the database too, since it lies in the same directory.
  void TearDown() override { fs::remove_all(dir_); }

  // Writing a name again replaces the old content, which is how the tests below let a report grow
  // or reuse run.jsonl. The stream is a temporary, so it is flushed and closed before the path is
  // returned to be read.
  std::string write_report(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
  std::string url_;
};

TEST_F(ResultsDatabase, MigrationsRunOnceAndANewerSchemaIsRefused) {
  auto db = open_database(url_);
  // Opening a database does not make its tables: the version is 0 until migrate() has run.
  EXPECT_EQ(schema_version(*db), 0);
  migrate(*db);
  // The second call must find nothing to do. Migrations run twice would show in the count of rows
  // below.
  migrate(*db);
  EXPECT_EQ(schema_version(*db), latest_schema_version());
  // schema_version has a row for each migration applied, not one row that is updated, so the count
  // equals the newest version.
  EXPECT_EQ(db->run("SELECT COUNT(*) FROM schema_version")[0].integer(0), latest_schema_version());

  // Stands in for a later build by noting a version one past the newest this build knows.
  db->run("INSERT INTO schema_version (version, what, applied_utc) VALUES (?, ?, ?)",
          {static_cast<std::int64_t>(latest_schema_version() + 1), std::string("from the future"),
           mmi::utc_now()});
  try {
    migrate(*db);
    // Reached only when migrate() did not throw. It marks the test as failed, where an empty try
    // block would let it pass.
    ADD_FAILURE() << "a newer schema was taken";
  } catch (const database_error& e) {
    EXPECT_NE(std::string(e.what()).find("made by a newer mmi-results"), std::string::npos)
        << e.what();
  }
}

TEST_F(ResultsDatabase, ReportTextIsKeptAsDataNeverRunAsSql) {
  // Has what could go wrong between a report and a table: a quote that ends an SQL string, a
  // statement, an SQL comment, the placeholders of both engines, a backslash with a double quote,
  // and a letter outside ASCII.
  const std::string hostile = R"('); DROP TABLE runs; -- ? $1 \" ü)";
  // Inside JSON the backslash and the quote are escaped, so \\\" in the line is read as \" and the
  // stored text must equal hostile. The station tries a single quote in a header field as well.
  std::string text =
      R"({"record":"header","host":"h","start_utc":"2026-12-23T20:13:18.123Z","station":"S'1"})"
      "\n"
      R"({"record":"request","index":1,"text":")" +
      std::string(R"('); DROP TABLE runs; -- ? $1 \\\" ü)") + R"(","outcome":"pass"})" + "\n";
  std::string message;
  // Nothing has called migrate() on this new database: ingesting makes the tables itself, and the
  // tests below rely on it.
  ASSERT_TRUE(ingest_report_file(url_, write_report("hostile.jsonl", text), &message)) << message;
  auto db = open_database(url_);
  // One row from the join shows the text intact and also that both tables are still there.
  auto rows = db->run("SELECT q.text, r.station FROM requests q JOIN runs r ON r.id = q.run_id");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].text(0), hostile);
  EXPECT_EQ(rows[0].text(1), "S'1");
}

TEST_F(ResultsDatabase, ARunsOutcomeFromItsEnd) {
  // The exit status decides; an end without one (a writer that leaves it
  // out) passes only when completed with nothing failed; no end: incomplete.
  // clang-format off
  const struct { const char* end; const char* outcome; } cases[] = {
    {R"({"record":"end","ended":"completed","failed":0,"exit_status":0})",  "pass"},
    {R"({"record":"end","ended":"completed","failed":0,"exit_status":1})",  "fail"},
    {R"({"record":"end","ended":"timed_out","failed":1,"exit_status":3})",  "fail"},
    {R"({"record":"end","ended":"completed","failed":0})",                  "pass"},
    {R"({"record":"end","ended":"completed","failed":2})",                  "fail"},
    {R"({"record":"end","ended":"failed_fast"})",                           "fail"},
    {"",                                                                    "incomplete"},
  };
  // clang-format on
  int day = 0;
  // The cases share one database, so each gets a start of its own, from the 11th on. With the same
  // start they would be one run taken again, since these headers have neither host nor run id.
  for (const auto& c : cases) {
    std::string header = R"({"record":"header","start_utc":"2026-12-)" +
                         std::to_string(10 + ++day) + R"(T00:00:00.000Z"})";
    std::string message;
    // For the last case the end is empty and leaves a blank line. That is no problem to the
    // reader, so the ingest still succeeds and the run is incomplete.
    ASSERT_TRUE(ingest_report_file(
        url_, write_report("run.jsonl", header + "\n" + kRequest + "\n" + c.end + "\n"), &message))
        << message;
    // The outcome is looked for after a colon and a space, as the message gives it for the run.
    EXPECT_NE(message.find(std::string(": ") + c.outcome), std::string::npos)
        << c.end << ": " << message;
  }
}

TEST_F(ResultsDatabase, TheScriptsHashFromTheHeaderOrTheEnd) {
  // From a file the header has the hash; from standard input the script is
  // hashed as it is read, so the end has it; a run killed before its end
  // has none. A hash in the header is not replaced by the end's.
  const std::string from_file(64, 'a');
  // A SHA-256 is 64 characters in hex. The letter tells where a stored hash came from: a the
  // header of a file, b the end of a script from standard input, c an end that disagrees with its
  // header.
  const std::string from_stdin(64, 'b');
  const std::string other(64, 'c');
  // clang-format off
  const struct { const char* name; std::string header_hash; std::string end; std::optional<std::string> stored; } cases[] = {
    {"file",            R"("script_sha256":")" + from_file + '"', R"({"record":"end","ended":"completed","exit_status":0,"script_sha256":")" + from_file + R"("})", from_file},
    {"stdin",           R"("script_sha256":null)",                 R"({"record":"end","ended":"completed","exit_status":0,"script_sha256":")" + from_stdin + R"("})", from_stdin},
    {"stdin, killed",   R"("script_sha256":null)",                 "",                                                                                          std::nullopt},
    {"header's kept",   R"("script_sha256":")" + from_file + '"', R"({"record":"end","ended":"completed","exit_status":0,"script_sha256":")" + other + R"("})", from_file},
    {"format 1",        R"("host":"h")",                           R"({"record":"end","ended":"completed","exit_status":0})",                                  std::nullopt},
  };
  // clang-format on
  int day = 0;
  for (const auto& c : cases) {
    // Kept in a variable of its own because it goes into the header and then picks this case's run
    // out of the shared database.
    std::string start = "2026-12-" + std::to_string(10 + ++day) + "T00:00:00.000Z";
    std::string header =
        R"({"record":"header","start_utc":")" + start + R"(",)" + c.header_hash + "}";
    std::string message;
    ASSERT_TRUE(ingest_report_file(
        url_, write_report("run.jsonl", header + "\n" + kRequest + "\n" + c.end + "\n"), &message))
        << c.name << ": " << message;
    // The connection is a temporary and is closed at the end of this statement, while the rows are
    // read after it; they have to hold their own data.
    auto rows =
        open_database(url_)->run("SELECT script_sha256 FROM runs WHERE start_utc = ?", {start});
    ASSERT_EQ(rows.size(), 1U) << c.name;
    if (c.stored) {
      // Null is asked for before the text is read, so a hash that was not stored shows as "(null)"
      // in the failure.
      EXPECT_EQ(rows[0].is_null(0) ? "(null)" : rows[0].text(0), *c.stored) << c.name;
    } else {
      EXPECT_TRUE(rows[0].is_null(0)) << c.name << ": " << rows[0].text(0);
    }
  }
}

TEST_F(ResultsDatabase, ACorrectedRecordTakesThePlaceOfTheAttemptsFirst) {
  // A request judged pass at once, then fail on a measurement line that
  // came later: the report has its record twice, the second marked
  // corrected, and the second is the request's. Taken in one ingest, and
  // in two (the file grew by the correction); ingesting again changes
  // nothing.
  const std::string first =
      R"({"record":"request","index":1,"text":"rx 36 report","verdict":0,"outcome":"pass",)"
      R"("commands":[{"id":1,"thread":1,"call":"popen","text":"iwpriv wlan0 get_rxpktcnt","start_ms":10}]})";
  // Same index as the first record, with round and attempt left out of both, so the two mean the
  // same attempt. It has the measurement that failed and only the command made since the first
  // record.
  const std::string corrected =
      R"({"record":"request","index":1,"text":"rx 36 report","verdict":0,"outcome":"fail",)"
      R"("measurements":[{"name":"rx_good","value":12,"unit":"packets","low":400,"high":null,)"
      R"("outcome":"fail","reason":"rx_good: 12 packets is below its limit >= 400 packets"}],)"
      R"("corrected":true,"commands":[{"id":2,"thread":2,"call":"system","text":"ifconfig wlan0 up","start_ms":20}]})";
  const std::string end = R"({"record":"end","ended":"completed","failed":1,"exit_status":1})";
  // grown puts an ingest of the unfinished file, with the first record alone, in front of the two
  // ingests of the whole one.
  const struct {
    const char* name;
    const char* start;
    bool grown;
  } cases[] = {
      {"one ingest", "2026-12-11T00:00:00.000Z", false},
      {"grown file", "2026-12-12T00:00:00.000Z", true},
  };
  for (const auto& c : cases) {
    std::string header = R"({"record":"header","start_utc":")" + std::string(c.start) + R"("})";
    std::string whole = header + "\n" + first + "\n" + corrected + "\n" + end + "\n";
    std::vector<std::string> ingests{whole, whole};  // the second time changes nothing
    // Goes in front of the other two, so the correction arrives for a request that is already
    // stored as pass.
    if (c.grown) ingests.insert(ingests.begin(), header + "\n" + first + "\n");
    std::string message;
    for (const std::string& text : ingests)
      ASSERT_TRUE(ingest_report_file(url_, write_report("run.jsonl", text), &message))
          << c.name << ": " << message;
    // This is the message of the last ingest, which changed nothing: the corrected record is still
    // counted as corrected, and no record as new.
    EXPECT_NE(message.find("2 request records, 0 new, 1 corrected"), std::string::npos)
        << c.name << ": " << message;
    auto db = open_database(url_);
    // The end shared by queries on requests; it relies on the alias q for that table and takes the
    // run's start as its parameter.
    constexpr char kOfRun[] = " JOIN runs r ON r.id = q.run_id WHERE r.start_utc = ?";
    // Joining the attempts gives a row for each attempt, so a single row means the correction did
    // not become a second one.
    auto requests =
        db->run(std::string("SELECT q.outcome, a.outcome, q.attempts, a.id FROM requests q"
                            " JOIN attempts a ON a.request_id = q.id") +
                    kOfRun,
                {std::string(c.start)});
    ASSERT_EQ(requests.size(), 1U) << c.name;
    EXPECT_EQ(requests[0].text(0), "fail") << c.name;
    EXPECT_EQ(requests[0].text(1), "fail") << c.name;
    // A correction is not a retry: the number of attempts stays 1 although the report has two
    // records.
    EXPECT_EQ(requests[0].integer(2), 1) << c.name;
    auto measured = db->run("SELECT name, value, outcome FROM measurements WHERE attempt_id = ?",
                            {requests[0].integer(3)});
    // The first record had no measurements and the corrected one has one. A second row here would
    // mean that ingesting again had added it again.
    ASSERT_EQ(measured.size(), 1U) << c.name;
    EXPECT_EQ(measured[0].text(0), "rx_good") << c.name;
    EXPECT_EQ(measured[0].real(1), 12) << c.name;
    EXPECT_EQ(measured[0].text(2), "fail") << c.name;
    // Like any record, the corrected one brings the commands since the one before.
    auto commands =
        db->run("SELECT command_id FROM commands WHERE attempt_id = ? ORDER BY command_id",
                {requests[0].integer(3)});
    // Command 1 came with the first record and command 2 with the corrected one. Replacing the
    // outcome must not drop the commands already stored for the attempt.
    ASSERT_EQ(commands.size(), 2U) << c.name;
    EXPECT_EQ(commands[1].integer(0), 2) << c.name;
  }
}

TEST_F(ResultsDatabase, MeasurementsOfOneNameTogetherOrPerRequest) {
  // rx_good of two channels: one population by default, a row per request
  // with --per-request, each with its own values.
  auto request = [](int index, const char* text, int good) {
    // Makes one request line, line feed included. The good count is the only figure that varies,
    // so the expected means can be worked out by hand.
    return R"({"record":"request","index":)" + std::to_string(index) + R"(,"text":")" + text +
           R"(","outcome":"pass","measurements":[{"name":"rx_good","value":)" +
           std::to_string(good) +
           R"(,"unit":"packets","low":400,"high":null,"outcome":"pass","reason":null}]})" + "\n";
  };
  std::string message;
  ASSERT_TRUE(ingest_report_file(
      url_,
      write_report("run.jsonl", kHeader + "\n" + request(1, "rx 36 report", 500) +
                                    request(2, "rx 1 report", 900) +
                                    request(3, "rx 36 report", 700)),
      &message))
      << message;
  auto db = open_database(url_);
  // The empty braces are a filter that narrows nothing. The values 500, 900 and 700 fall together
  // as one row of three.
  auto together = measurements(*db, {});
  ASSERT_EQ(together.size(), 1U);
  EXPECT_EQ(together[0].count, 3);
  EXPECT_FALSE(together[0].request.has_value());
  // In the script's order, not the texts'.
  auto apart = measurements(*db, {}, true);
  // Requests 1 and 3 have the same text and form one group with mean (500 + 700) / 2 = 600;
  // request 2 stands alone with 900. Sorted as text, "rx 1 report" would come first, so this order
  // shows that the script's is kept.
  ASSERT_EQ(apart.size(), 2U);
  EXPECT_EQ(apart[0].request.value_or("(none)"), "rx 36 report");
  EXPECT_EQ(apart[0].count, 2);
  EXPECT_EQ(apart[0].mean, 600);
  EXPECT_EQ(apart[0].low.value_or(0), 400);
  EXPECT_EQ(apart[1].request.value_or("(none)"), "rx 1 report");
  EXPECT_EQ(apart[1].count, 1);
  EXPECT_EQ(apart[1].mean, 900);
  // The page likewise: a histogram per request, or one for the name.
  std::string page = results_page(*db, {}, true);
  // The opening tags are matched whole, so the attribute names and their order are part of what
  // the page promises here.
  for (const char* figure :
       {R"(<figure class="measurement" data-name="rx_good" data-request="rx 36 report">)",
        R"(<figure class="measurement" data-name="rx_good" data-request="rx 1 report">)"})
    EXPECT_NE(page.find(figure), std::string::npos) << figure;
  // Without the flag no element of the page may carry a request, or the histogram would claim one
  // request for values of several.
  EXPECT_EQ(results_page(*db, {}).find("data-request"), std::string::npos);
}

// ---- a line's runs, each a few lines of report: the header, its requests
// (text, outcome, the names of measurements out of limits), its end.
// A run is known by its start here (no host, no run id): no two alike.
struct line_run {
  // The texts go into the JSON as they are, so they must not contain quotes or backslashes.
  const char* station;
  const char* phone;
  const char* start;                                                     // start_utc
  std::vector<std::pair<const char*, std::vector<const char*>>> failed;  // in script order
  std::optional<double> total_ms;  // none: killed, no end record
};

// Turns a run into the text of its report. What a test leaves out decides the outcome: no failed
// request gives exit status 0, any failed one gives 1, and no total_ms gives no end record at all.
std::string report_of(const line_run& run) {
  std::string text = std::string(R"({"record":"header","format":2,"start_utc":")") + run.start +
                     R"(","station":")" + run.station + R"(","phone":")" + run.phone + "\"}\n";
  // A request that passes opens every run, so a run without failures still has a request, and a
  // failing step is not simply the first one.
  text += R"({"record":"request","index":1,"text":"testmode on","outcome":"pass"})"
          "\n";
  // The passing request above has index 1, so the failed ones count from 2.
  int index = 1;
  for (const auto& [request, names] : run.failed) {
    // Each name becomes a measurement of 1 under a low limit of 5. With no names the list stays
    // empty: the request failed, but on no measurement.
    std::string measured;
    for (const char* name : names)
      measured += std::string(measured.empty() ? "" : ",") + R"({"name":")" + name +
                  R"(","value":1,"low":5,"high":null,"outcome":"fail","reason":"below"})";
    text += R"({"record":"request","index":)" + std::to_string(++index) + R"(,"text":")" + request +
            R"(","outcome":"fail","measurements":[)" + measured + "]}\n";
  }
  // to_string writes the time with six decimals, 5000.000000, which JSON reads as a plain number.
  if (run.total_ms)
    text += R"({"record":"end","ended":"completed","total_ms":)" + std::to_string(*run.total_ms) +
            R"(,"exit_status":)" + (run.failed.empty() ? "0" : "1") + "}\n";
  return text;
}

// Adds to the database fixture a way to fill it from a list of runs, for the tests that read
// tables across several phones and stations.
class LineResults : public ResultsDatabase {
 protected:
  // Writes and ingests a report for each run, in the order given, then opens the database for the
  // queries.
  std::unique_ptr<database> ingested(const std::vector<line_run>& runs) {
    int n = 0;
    for (const line_run& run : runs) {
      std::string message;
      // EXPECT and not ASSERT, because a fatal check returns without a value and does not compile
      // in a function that returns one.
      EXPECT_TRUE(ingest_report_file(
          url_, write_report("run" + std::to_string(++n) + ".jsonl", report_of(run)), &message))
          << message;
    }
    return open_database(url_);
  }
};

TEST_F(LineResults, AStationsRowCountsTheRunsItRan) {
  // P1 fails at ST2 and passes its retest at ST1: ST1 ran two runs, ST2
  // two, though ST1 first tested one phone and ST2 two. ST3 only retested.
  auto db = ingested({
      {"ST2", "P1", "2026-12-20T08:00:00Z", {{"connect", {}}}, 5000},
      {"ST2", "P2", "2026-12-20T08:01:00Z", {}, 5000},
      {"ST1", "P3", "2026-12-20T08:02:00Z", {}, 5000},
      {"ST1", "P1", "2026-12-20T09:00:00Z", {}, 5000},
      {"ST3", "P2", "2026-12-20T09:30:00Z", {}, 5000},
  });
  // A phone belongs to the station that tested it first, and so does its final result. P1 passes
  // at ST1 in the end, but that raises ST2's final_pass to 2. Runs are counted where they were
  // made: ST1 has P3's run and P1's retest.
  yield_table t = yield(*db, {}, yield_grouping::station);
  // clang-format off
  const struct { const char* key; long phones, runs, first_pass, final_pass; } expected[] = {
    {"ST1", 1, 2, 1, 1},
    {"ST2", 2, 2, 1, 2},
    {"ST3", 0, 1, 0, 0},
  };
  // clang-format on
  ASSERT_EQ(t.groups.size(), std::size(expected));
  // The rows come sorted by station, though the runs above start with ST2.
  for (std::size_t i = 0; i < t.groups.size(); ++i) {
    const yield_row& g = t.groups[i];
    EXPECT_EQ(g.key, expected[i].key);
    // Compared as one tuple, so a failure prints the four counts of the station side by side.
    EXPECT_EQ(std::make_tuple(g.phones, g.runs, g.first_pass, g.final_pass),
              std::make_tuple(expected[i].phones, expected[i].runs, expected[i].first_pass,
                              expected[i].final_pass))
        << g.key;
  }
  // The total counts P1, P2 and P3 once each over their five runs.
  EXPECT_EQ(std::make_tuple(t.all.phones, t.all.runs), std::make_tuple(3L, 5L));
  // A station of retests alone has no yield of its own, not 0%.
  std::vector<std::string> retests_only = yield_cells(t.groups[2]);
  EXPECT_EQ(std::make_pair(retests_only[4], retests_only[6]), std::make_pair("-"s, "-"s));
}

TEST_F(LineResults, OneBadRadioIsOnePhoneAtItsFirstFailingStep) {
  // P1's receiver: its rx request fails three measurements, and a later
  // request fails too; P2 fails a connect and passes its retest; P4 fails
  // the rx request on one measurement; P5 was killed mid-run.
  auto db = ingested({
      {"ST1",
       "P1",
       "2026-12-20T08:00:00Z",
       {{"rx 36 report", {"rx_good", "rx_err", "per"}}, {"tx 36", {}}},
       5000},
      {"ST1", "P2", "2026-12-20T08:01:00Z", {{"connect", {}}}, 5000},
      {"ST1", "P2", "2026-12-20T08:05:00Z", {}, 5000},
      {"ST1", "P3", "2026-12-20T08:02:00Z", {}, 5000},
      {"ST1", "P4", "2026-12-20T08:03:00Z", {{"rx 36 report", {"rx_good"}}}, 5000},
      {"ST1", "P5", "2026-12-20T08:04:00Z", {}, std::nullopt},
  });
  // The phones are judged by their last run. P1 and P4 failed, and P5 has no end, which makes
  // three; P2 passed its retest, so its failed connect is in no step.
  failure_table t = failures(*db, {});
  EXPECT_EQ(t.phones, 5);
  EXPECT_EQ(t.failed_phones, 3);
  // P1 also failed "tx 36", but a phone is counted at its first failing step only, so there is no
  // row for it.
  ASSERT_EQ(t.steps.size(), 2U);
  EXPECT_EQ(t.steps[0].step, "rx 36 report");
  EXPECT_EQ(t.steps[0].phones, 2);
  // The share is of the failed phones, not of the phones tested: P1 and P4 out of three.
  EXPECT_DOUBLE_EQ(t.steps[0].share, 2.0 / 3);
  std::vector<std::pair<std::string, long>> drill;
  for (const failure_measurement& m : t.steps[0].measurements) drill.emplace_back(m.name, m.phones);
  // Sorted by phones, most first, and by name where they are equal: per comes before rx_err
  // although P1's report has them the other way round. A phone may count under several
  // measurements, so these can add up to more than the step's phones.
  EXPECT_EQ(drill,
            (std::vector<std::pair<std::string, long>>{{"rx_good", 2}, {"per", 1}, {"rx_err", 1}}));
  // P5 was killed with no request failed, so no step can be named for it. It still takes a row,
  // and with it the cumulative share reaches 1.
  EXPECT_EQ(t.steps[1].step, kNoFailedStep);
  EXPECT_EQ(t.steps[1].phones, 1);
  EXPECT_DOUBLE_EQ(t.steps[1].cumulative, 1.0);
}

TEST_F(LineResults, TestTimeAndUnitsPerHourPerStationAndDay) {
  auto db = ingested({
      {"ST1", "P1", "2026-12-20T08:00:00Z", {}, 60000},
      {"ST1", "P2", "2026-12-20T08:02:00Z", {{"connect", {}}}, 30000},
      {"ST1", "P3", "2026-12-20T08:03:00Z", {}, std::nullopt},
      {"ST1", "P4", "2026-12-21T08:00:00Z", {}, 40000},
      {"ST2", "P5", "2026-12-20T08:10:00Z", {}, std::nullopt},
  });
  // On the 20th ST1 has runs of 60000 and 30000 ms, a mean of 45000, and 3600000 / 45000 = 80 per
  // hour. The failed run took the station's time and counts; the killed one is among the runs but
  // has no time to add.
  auto rows = throughput(*db, {});
  // clang-format off
  const struct { const char* station; const char* day; long runs, timed; std::optional<double> mean_ms, per_hour; } expected[] = {
    {"ST1", "2026-12-20", 3, 2, 45000,        80},
    {"ST1", "2026-12-21", 1, 1, 40000,        90},
    {"ST2", "2026-12-20", 1, 0, std::nullopt, std::nullopt},
  };
  // clang-format on
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const throughput_row& r = rows[i];
    const auto& e = expected[i];
    EXPECT_EQ(std::make_tuple(r.station, r.day, r.runs, r.timed_runs),
              std::make_tuple(std::string(e.station), std::string(e.day), e.runs, e.timed));
    // Compares the optionals themselves: a day with no timed run must have no mean, not a mean of
    // 0.
    EXPECT_EQ(r.mean_ms(), e.mean_ms) << r.station << " " << r.day;
    // A rate without a timed run would divide by nothing, so ST2 must have none.
    ASSERT_EQ(r.units_per_hour().has_value(), e.per_hour.has_value()) << r.station << " " << r.day;
    if (e.per_hour) {
      EXPECT_NEAR(*r.units_per_hour(), *e.per_hour, 1e-9);
    }
  }
}

TEST_F(LineResults, FewSamplesCarryACaveat) {
  // Two measurements within 14..20, off centre (mean 16, nearer 14): ten
  // values have a Cp and Cpk but say little; thirty go without the caveat.
  std::string text = kHeader + "\n";
  // Runs on across both names, giving the indexes 1 to 40. Starting again at 1 would make the
  // second name's records the same requests as the first's.
  int index = 0;
  // The counts lie on either side of the bound: 10 is under it, and 30 is exactly on it, which is
  // enough.
  for (const auto& [name, count] : {std::pair{"tx_power", 10}, std::pair{"tx_evm", 30}}) {
    // The values go round 15, 15.5, 16, 16.5 and 17, and both counts are multiples of 5, so the
    // mean is 16 for each name. Cp is 6 / (6 sd) and Cpk 2 / (3 sd), two thirds of it.
    for (int i = 0; i < count; ++i)
      text += R"({"record":"request","index":)" + std::to_string(++index) +
              R"(,"text":"tx 36","outcome":"pass","measurements":[{"name":")" + name +
              R"(","value":)" + std::to_string(15 + (i % 5) * 0.5) +
              R"(,"unit":"dB","low":14,"high":20,"outcome":"pass","reason":null}]})" + "\n";
  }
  std::string message;
  ASSERT_TRUE(ingest_report_file(url_, write_report("run.jsonl", text), &message)) << message;
  auto db = open_database(url_);
  auto rows = measurements(*db, {});
  ASSERT_EQ(rows.size(), 2U);
  std::string table = measurements_text(rows);
  for (const measurement_row& m : rows) {
    ASSERT_TRUE(m.cp && m.cpk) << m.name;
    EXPECT_GT(*m.cp, *m.cpk) << m.name;  // the spread fits; the centre is off
    EXPECT_EQ(m.few_samples(), m.count < kFewSamples) << m.name;
    // Cuts this measurement's line out of the table. The line feed in the search keeps the match
    // at the start of a line, and the + 1 steps over it.
    std::string line = table.substr(table.find("\n" + m.name) + 1);
    if (std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
    // Holds the caveat both ways: it must be there for 10 values and must be absent for 30.
    EXPECT_EQ(line.find("under 30 values") != std::string::npos, m.count < kFewSamples) << line;
  }
}

TEST_F(ResultsDatabase, ARunIsKnownByItsRunIdElseByItsHostStartAndModule) {
  // Two phones one host started in the same microsecond are two runs by
  // their run ids; a copy of either, grown, is still that run. Headers
  // without a run id (reports from before there were any) keep their key.
  const std::string same_moment =
      R"("host":"h","start_utc":"2026-12-20T00:00:00.000Z","start_ms":5.5,"module_path":"/m")";
  // Each header has the same host, start and module. The extra fields begin with their own comma,
  // as they follow the shared ones directly.
  auto header = [&](const std::string& more) {
    return R"({"record":"header",)" + same_moment + more + "}\n";
  };
  const struct {
    const char* name;
    std::string text;
    // The number of runs in the database after this case and the ones before it. The cases build
    // on one another, so their order matters.
    long runs_after;
  } cases[] = {
      {"first phone", header(R"(,"phone":"A","run_id":"aa")") + kRequest + "\n", 1},
      {"second phone, same µs", header(R"(,"phone":"B","run_id":"bb")") + kRequest + "\n", 2},
      {"first phone's copy, grown",
       header(R"(,"phone":"A","run_id":"aa")") + kRequest + "\n" +
           R"({"record":"end","ended":"completed","exit_status":0})" + "\n",
       2},
      {"no run id", header(R"(,"phone":"C")") + kRequest + "\n", 3},
      {"no run id, sent again", header(R"(,"phone":"C")") + kRequest + "\n", 3},
  };
  for (const auto& c : cases) {
    std::string message;
    ASSERT_TRUE(ingest_report_file(url_, write_report("run.jsonl", c.text), &message))
        << c.name << ": " << message;
    // A count that stays the same means the report was taken as a run already known; one that
    // grows by 1 means a new run.
    EXPECT_EQ(open_database(url_)->run("SELECT COUNT(*) FROM runs")[0].integer(0), c.runs_after)
        << c.name;
  }
  // The phone names give a fixed order: A, B, then C without a run id.
  auto phones = open_database(url_)->run("SELECT phone, ended FROM runs ORDER BY phone");
  ASSERT_EQ(phones.size(), 3U);
  EXPECT_EQ(phones[0].text(0), "A");
  // The end came only with the grown copy, so it has reached the first phone's run and not been
  // dropped as already known.
  EXPECT_EQ(phones[0].text(1), "completed");
  EXPECT_EQ(phones[1].text(0), "B");
}

TEST_F(ResultsDatabase, TheCallMmiHostMakes) {
  std::string good = write_report(
      "good.jsonl", kHeader + "\n" + kRequest + "\n" +
                        R"({"record":"end","ended":"completed","exit_status":0})" + "\n");
  std::string message;
  EXPECT_TRUE(ingest_report_file(url_, good, &message));
  // rfind from position 0 finds the text only at the very start, so this is a test of how the
  // message begins. The header names no phone and no station, and each is shown as a dash.
  EXPECT_EQ(message.rfind(good + ": 1 request records, 1 new, end new; phone - at station -", 0),
            0U)
      << message;
  // Sending a file again is a success with nothing new, so a caller that is unsure may repeat the
  // call.
  EXPECT_TRUE(ingest_report_file(url_, good, &message));
  EXPECT_NE(message.find("1 request records, 0 new"), std::string::npos) << message;

  // Not whole: a malformed line is named, the rest kept.
  std::string broken =
      write_report("broken.jsonl", R"({"record":"header","start_utc":"2026-12-24T00:00:00.000Z"})"
                                   "\n{\n" +
                                       kRequest + "\n");
  // False means the file was not taken whole, not that nothing was stored. The start is another
  // day's, so the request that is kept goes to a run of its own.
  EXPECT_FALSE(ingest_report_file(url_, broken, &message));
  EXPECT_NE(message.find(broken + ":2: not JSON"), std::string::npos) << message;
  EXPECT_EQ(open_database(url_)->run("SELECT COUNT(*) FROM attempts")[0].integer(0), 2);

  EXPECT_FALSE(ingest_report_file(url_, dir_ + "/missing.jsonl", &message));
  EXPECT_NE(message.find("not ingested: cannot read"), std::string::npos) << message;

  // No database: the file stays to be sent later, and the call says why.
  EXPECT_FALSE(ingest_report_file(dir_ + "/no/such/dir/results.db", good, &message));
  EXPECT_NE(message.find("not ingested: cannot open SQLite database"), std::string::npos)
      << message;
  // libpq takes a host that begins with a slash as the directory of a Unix socket. There is no
  // socket in this one, so connecting fails at once and without a network, whichever engine the
  // other tests run on.
  EXPECT_FALSE(ingest_report_file("postgresql:///none?host=" + dir_ + "&port=1", good, &message));
  EXPECT_NE(message.find("not ingested: cannot connect to the PostgreSQL server"),
            std::string::npos)
      << message;
}

}  // namespace
}  // namespace mmi_results
