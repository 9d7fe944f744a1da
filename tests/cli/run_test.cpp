// A run as a line station files it: the script's expectations, --strict,
// --fail-fast, the report (JSON Lines) and the JUnit file, --timeout, and
// the module ending the process. Against the stand-in module
// (fake_module.cpp), whose requests take no time of their own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using json = nlohmann::json;

// The tests run mmi-host as a child process on the fake module, or on the simulated phone in one
// row, and check its exit status, its output and the report and JUnit files it writes. Most go
// through run_with_report, which adds the module and a report path and hands back the parsed
// records. The feed test instead polls the files while the child still runs, and the killed run is
// triggered by what its report holds. JUnit files are searched as text or read by a Python
// library. Each test makes its own scratch directories, so no order between tests matters.
std::string read_all(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every line of the report, each of which must be a whole JSON object.
std::vector<json> report_records(const std::string& path) {
  // A missing report gives an empty vector and no failure here, so callers assert the number of
  // records before they index them.
  std::vector<json> records;
  std::istringstream lines(read_all(path));
  for (std::string line; std::getline(lines, line);) {
    // The last argument turns exceptions off: a bad line becomes a discarded value, is reported
    // with its text, and the lines after it are still read.
    json record = json::parse(line, nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << "not JSON: " << line;
    records.push_back(record);
  }
  return records;
}

std::vector<std::string> outcomes(const std::vector<json>& records) {
  std::vector<std::string> found;
  for (const json& record : records) {
    // The header and the closing record have no outcome and are passed over; the order is that of
    // the report.
    if (record["record"] == "request") found.push_back(record["outcome"]);
  }
  return found;
}

// What the process gave and what its report held, kept together because the report file is gone by
// the time a test looks.
struct report_run {
  mmi_test::host_result run;
  std::vector<json> records;
};

// Runs the fake module with a report in a scratch directory of its own. The common options go in
// front, so requests given in args stay behind the options.
report_run run_with_report(std::vector<std::string> args, const std::string& script = "",
                           const mmi_test::env_list& env = {}) {
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/report.jsonl";
  args.insert(args.begin(), {"--module", FAKE_MODULE_PATH, "--report", report});
  report_run result{mmi_test::run_host({args, script, env}), {}};
  // Has to come before the return: dir goes out of scope there, and the report with it.
  result.records = report_records(report);
  return result;
}

// --- The script's expectations ----------------------------------------------

TEST(RunScript, ExpectationsDecideTheOutcome) {
  // One row is one script; outcomes has an entry for each of its requests, in order, and status is
  // what the whole run must exit with.
  struct row {
    const char* name;
    std::vector<std::string> args;
    const char* script;
    int status;
    std::vector<std::string> outcomes;
    const char* err;  // in standard error
  };
  // clang-format off
  const row rows[] = {
    {"exact lines and verdict", {}, "lines a b\n  > a\n  > b\n  = pass\n",               0, {"pass"}, ""},
    {"a pattern for the part that varies", {}, "lines count:17 end\n  ~ count:[1-9][0-9]*\n  > end\n", 0, {"pass"}, ""},
    {"patterns over two replies", {}, "format\n  ~ 100% .*\n  ~ x+\n",               0, {"pass"}, ""},
    {"a wrong line", {}, "lines a b\n  > a\n  > c\n",                                 1, {"fail"},
     "  ! > c      | b\n"},
    {"a missing reply", {}, "lines a\n  > a\n  > b\n",                                1, {"fail"},
     "  ! > b      | (nothing)\n"},
    {"a reply too many", {}, "lines a b\n  > a\n",                                   1, {"fail"},
     "  ! (nothing) | b\n"},
    {"the pattern matches the whole line only", {}, "lines xab\n  ~ ab\n",            1, {"fail"}, ""},
    {"a wrong verdict", {}, "fail\n  = pass\n",                                      1, {"fail"},
     "  ! = pass   | verdict fail\n"},
    {"an expected failure", {}, "fail\n  = fail\nlines a\n",                         0, {"pass", "pass"}, ""},
    {"only the verdict checked", {}, "lines a b\n  = pass\n",                        0, {"pass"}, ""},
    {"no expectations: as before", {}, "# comment\n\nlines a\nfail\n",               1, {"pass", "fail"}, ""},
    {"a typo gets a note", {}, "conect 5G\n",                                        0, {"pass"},
     "line 1: conect 5G: no reply\n"},
    {"a typo under --strict", {"--strict"}, "conect 5G\n",                           1, {"fail"},
     "no reply (a failure under --strict)"},
    {"--strict spares a stated silence", {"--strict"}, "stdin\n  = pass\n",          0, {"pass"}, ""},
    {"--fail-fast", {"--fail-fast"}, "lines a\nfail\nlines b\n  > b\nlines c\n",     1,
     {"pass", "fail", "not_run", "not_run"}, "line 5: lines c: not run\n"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    report_run result = run_with_report(each.args, each.script);
    EXPECT_EQ(result.run.exit_status, each.status) << result.run.err;
    EXPECT_THAT(outcomes(result.records), ElementsAreArray(each.outcomes));
    EXPECT_THAT(result.run.err, HasSubstr(each.err));
    // back() on an empty vector is undefined, so a run without a report has to stop here.
    ASSERT_FALSE(result.records.empty());
    // The closing record must carry the same status that the process really exited with.
    EXPECT_EQ(result.records.back()["exit_status"], each.status);
  }
}

TEST(RunScript, MalformedScriptsAreUsageErrors) {
  struct row {
    const char* script;
    const char* err;
  };
  const row rows[] = {
      {"  > a\nlines a\n", "standard input:1: an expectation line before the first request"},
      {"lines a\n  = maybe\n", "standard input:2: expected verdict must be pass, fail or a number"},
      {"lines a\n  ~ a(b\n", "standard input:2: bad regular expression"},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.script);
    mmi_test::host_result run = mmi_test::run_host({{"--module", FAKE_MODULE_PATH}, each.script});
    // 2 sets a script that cannot be read as one apart from a run whose requests failed, which
    // gives 1.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_THAT(run.err, HasSubstr(each.err));
  }
}

// Whether the file comes to hold what the test wants, waited for with a
// deadline (the run goes on in another thread).
bool file_comes_to(const std::string& path, const std::function<bool(const std::string&)>& wanted) {
  // The steady clock is not moved by a change of the system time, so the wait is really 60 seconds
  // at most, plus one last look and sleep.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The file may be absent or half written at this moment. An absent one reads as empty text, so
    // wanted must answer false for text that is not complete yet.
    if (wanted(read_all(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Running out of time is a plain false, so the failure is reported at the caller's own line.
  return false;
}

// ... a request record of the report.
bool report_shows(const std::string& path, const std::function<bool(const json&)>& wanted) {
  return file_comes_to(path, [&](const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      json record = json::parse(line, nullptr, false);
      // The last line may be cut short while mmi-host is still writing it. It is then discarded
      // and tried again at the next poll; the test for that comes first because indexing a
      // discarded value throws.
      if (!record.is_discarded() && record["record"] == "request" && wanted(record)) return true;
    }
    return false;
  });
}

// ... the JUnit file: a whole document with this many cases and failures.
bool junit_shows(const std::string& path, int cases, int failures) {
  return file_comes_to(path, [&](const std::string& text) {
    // The closing tag shows that the document was written to its end, and the counts in the
    // opening tag show which state of the run it is. Both are needed, as the file is replaced or
    // grows while the run goes on.
    return text.find("</testsuites>\n") != std::string::npos &&
           text.find("<testsuites name=\"mmi-host\" tests=\"" + std::to_string(cases) +
                     "\" failures=\"" + std::to_string(failures) + "\"") != std::string::npos;
  });
}

// A station program that writes one request, waits for its verdict, then
// writes the next: each verdict comes while the script waits for more, and
// an expectation line that comes after it still judges that request.
TEST(RunScript, AFeedOfOneLineAtATimeGetsEachVerdictBeforeTheNextLine) {
  mmi_test::scratch_dir dir;
  std::string fifo = dir.path() + "/requests";
  std::string report = dir.path() + "/report.jsonl";
  std::string junit = dir.path() + "/junit.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open before mmi-host starts, so that it never reads an end before the first line.
  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  mmi_test::process_setup setup;
  setup.in = mmi_test::input::file;
  setup.stdin_path = fifo;
  mmi_test::process_result result;
  std::thread host([&] {
    result = mmi_test::spawn_host(
        setup, {"--module", FAKE_MODULE_PATH, "--verdicts", "--report", report, "--junit", junit});
  });
  auto feed = [&](const std::string& text) {
    EXPECT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  auto record_is = [](int index, const char* outcome, bool corrected) {
    return [=](const json& r) {
      return r["index"] == index && r["outcome"] == outcome &&
             r.value("corrected", false) == corrected;
    };
  };
  feed("lines a b\n");
  EXPECT_TRUE(report_shows(report, record_is(1, "pass", false)));
  EXPECT_TRUE(junit_shows(junit, 1, 0));
  feed("  > a\n  > c\n");  // too late for the first verdict, not for the request
  EXPECT_TRUE(report_shows(report, record_is(1, "fail", true)));
  EXPECT_TRUE(junit_shows(junit, 1, 1));
  feed("lines c\n  > c\n");
  EXPECT_TRUE(report_shows(report, record_is(2, "pass", false)));
  EXPECT_TRUE(junit_shows(junit, 2, 1));
  close(writer);
  host.join();
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("verdict: lines a b: pass ("));  // its first judgement
  EXPECT_THAT(
      result.err,
      HasSubstr("line 1: lines a b: judged again on the lines under it that came later: now fail"));
  // The request's outcome now, the module's verdict that differs from it,
  // and why it fails; the recap names it with its first reason.
  EXPECT_THAT(result.err, ::testing::ContainsRegex(
                              "verdict: lines a b: fail \\(module: pass; [0-9]+ ms, not as "
                              "the script expects, corrected\\)\n"));
  EXPECT_THAT(result.err, HasSubstr("2 requests: 1 passed, 1 failed, 0 not run"));
  EXPECT_THAT(result.err, HasSubstr("mmi-host: failed:\nmmi-host:   line 1: lines a b: not as the "
                                    "script expects: expected \"> c\", got \"b\"\n"));
  std::vector<json> records = report_records(report);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["failed"], 1);
}

// A script from -f: the header says so, and --fail-fast still finds the
// requests left in the file, recorded as not run.
TEST(RunScript, AScriptFileIsRecordedAsSuch) {
  mmi_test::scratch_dir dir;
  std::string script = dir.file_with("script.txt", "lines a\nfail\nlines b\n  > b\nlines c\n");
  report_run result = run_with_report({"--fail-fast", "-f", script});
  EXPECT_EQ(result.run.exit_status, 1) << result.run.err;
  ASSERT_FALSE(result.records.empty());
  EXPECT_EQ(result.records.front()["requests_from"], "file");
  EXPECT_THAT(outcomes(result.records), ElementsAre("pass", "fail", "not_run", "not_run"));
  EXPECT_THAT(result.run.err, HasSubstr("line 5: lines c: not run\n"));
}

TEST(RunScript, StandardOutputIsTheSameWithOrWithoutExpectations) {
  mmi_test::host_result plain =
      mmi_test::run_host({{"--module", FAKE_MODULE_PATH}, "lines a b\nformat\n"});
  mmi_test::host_result checked =
      mmi_test::run_host({{"--module", FAKE_MODULE_PATH, "--verdicts", "--strict"},
                          "lines a b\n  > a\n  > wrong\nformat\n  = pass\n"});
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(plain.out, checked.out);
  EXPECT_THAT(checked.err, HasSubstr("verdict: lines a b: fail (module: pass; "));
  EXPECT_THAT(checked.err, HasSubstr("verdict: format: pass ("));
  EXPECT_THAT(checked.err, ::testing::ContainsRegex(
                               "mmi-host: 2 requests: 1 passed, 1 failed, 0 not run; [0-9.]+ "
                               "s\nmmi-host: failed:\nmmi-host:   line 1: lines a b: "
                               "[^\n]+\nmmi-host: ==== 1 passed, 1 failed in [0-9.]+ s "
                               "====\n$"));
}

// --- The report ------------------------------------------------------------------

TEST(RunReport, RecordsHoldWhatTheRunDid) {
  report_run result = run_with_report({"--station", "st-7", "--phone", "SN123", "--config", "k=v"},
                                      "lines a\n  > a\nrun\nfail\n  = pass\n");
  ASSERT_EQ(result.records.size(), 5U);
  const json& header = result.records[0];
  EXPECT_EQ(header["record"], "header");
  EXPECT_EQ(header["station"], "st-7");
  EXPECT_EQ(header["phone"], "SN123");
  EXPECT_EQ(header["config"], json::parse(R"([["k","v"]])"));
  EXPECT_EQ(header["module_path"], FAKE_MODULE_PATH);
  EXPECT_EQ(header["dispatch"], "entry");

  const json& first = result.records[1];
  EXPECT_EQ(first["index"], 1);
  EXPECT_EQ(first["line"], 1);
  EXPECT_EQ(first["text"], "lines a");
  EXPECT_EQ(first["replies"][0]["text"], "a\n");
  EXPECT_GE(first["replies"][0]["ms"].get<double>(), first["start_ms"].get<double>());
  EXPECT_LE(first["replies"][0]["ms"].get<double>(), first["end_ms"].get<double>());
  EXPECT_EQ(first["expectation"]["met"], true);
  EXPECT_EQ(first["expectation"]["expected"], json::parse(R"(["> a"])"));

  // The commands a request ran, each once, with its thread and status.
  const json& second = result.records[2];
  ASSERT_EQ(second["commands"].size(), 2U);
  for (const json& command : second["commands"]) {
    EXPECT_EQ(command["thread"], 0);
    EXPECT_EQ(command["call"], "system");
    EXPECT_EQ(command["text"], " true ");
    EXPECT_EQ(command["exit_code"], 0);
    EXPECT_EQ(command["signal"], nullptr);
    EXPECT_GE(command["end_ms"].get<double>(), command["start_ms"].get<double>());
  }
  EXPECT_EQ(second["commands"][0]["id"], 1);
  EXPECT_EQ(second["commands"][1]["id"], 2);

  const json& third = result.records[3];
  EXPECT_EQ(third["line"], 4);
  EXPECT_EQ(third["verdict"], -1);
  EXPECT_EQ(third["outcome"], "fail");
  EXPECT_EQ(third["expectation"]["met"], false);
  EXPECT_EQ(third["no_reply"], true);

  const json& end = result.records[4];
  EXPECT_EQ(end["record"], "end");
  EXPECT_EQ(end["passed"], 2);
  EXPECT_EQ(end["failed"], 1);
  EXPECT_EQ(end["ended"], "completed");
  EXPECT_EQ(end["exit_status"], 1);
}

// The header says which clock ran: the real one unless --clock simulated
// is given with a simulated phone (any of its options). Ten minutes of the
// module's sleep pass at once on the simulated clock, and the record says
// exactly that long; on the real clock such a run would not end in time.
TEST(RunReport, TheHeaderSaysWhichClockRan) {
  mmi_test::scratch_dir dir;
  struct row {
    const char* name;
    std::vector<std::string> options;
    const char* clock;
  };
  // clang-format off
  const row rows[] = {
    {"the default",                           {},                                                      "real"},
    {"--clock real",                          {"--clock", "real"},                                     "real"},
    {"the default on the simulated phone",    {"--sim"},                                               "real"},
    {"--clock real on the simulated phone",   {"--sim", "--clock=real"},                               "real"},
    {"--clock simulated with --sim",          {"--sim", "--clock", "simulated"},                       "simulated"},
    {"--clock simulated with --sim-state",    {"--sim-state", dir.path() + "/phone", "--clock=simulated"}, "simulated"},
    {"--clock simulated with --sim-knob",     {"--sim-knob", "aps.count=2", "--clock", "simulated"},    "simulated"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    bool simulated = std::string(each.clock) == "simulated";
    std::string report = dir.path() + "/report.jsonl";
    std::vector<std::string> args = {"--module", FAKE_MODULE_PATH, "--report", report};
    args.insert(args.end(), each.options.begin(), each.options.end());
    args.emplace_back(simulated ? "sleep 600000" : "sleep 20");
    mmi_test::process_setup setup;
    setup.timeout_s = 60;
    mmi_test::process_result result = mmi_test::spawn_host(setup, args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<json> records = report_records(report);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0]["clock"], each.clock);
    double took = records[1]["duration_ms"].get<double>();
    if (simulated) {
      EXPECT_EQ(took, 600000);
    } else {
      EXPECT_GE(took, 20);
    }
  }
}

TEST(RunReport, AWorkersThreadAndCommandsAreItsRequests) {
  report_run result = run_with_report({}, "thread\npipe\n");
  ASSERT_EQ(result.records.size(), 4U);
  const json& thread = result.records[1];
  ASSERT_EQ(thread["threads"].size(), 1U);
  EXPECT_EQ(thread["threads"][0]["id"], 1);
  EXPECT_NE(thread["threads"][0]["end_ms"], nullptr);  // joined before the reply
  ASSERT_EQ(thread["commands"].size(), 1U);
  EXPECT_EQ(thread["commands"][0]["thread"], 1);
  EXPECT_EQ(thread["commands"][0]["text"], "true worker");
  const json& pipe = result.records[2];
  ASSERT_EQ(pipe["commands"].size(), 1U);
  EXPECT_EQ(pipe["commands"][0]["call"], "popen");
  EXPECT_EQ(pipe["commands"][0]["exit_code"], 0);  // from pclose
}

TEST(RunReport, AKilledRunKeepsEveryFinishedRequest) {
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/report.jsonl";
  mmi_test::process_setup setup;
  setup.stdin_text = "lines a\nlines b\nsleep 10000\nlines never\n";
  setup.signal = SIGKILL;
  // Once both quick requests are in the report (and the third is asleep).
  setup.signal_when = [&report] {
    std::string text = read_all(report);
    return std::count(text.begin(), text.end(), '\n') == 3;
  };
  mmi_test::process_result result =
      mmi_test::spawn_host(setup, {"--module", FAKE_MODULE_PATH, "--report", report});
  EXPECT_EQ(result.status, 128 + SIGKILL);
  std::vector<json> records = report_records(report);
  // The header and both finished requests, whole; nothing of the one cut off.
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0]["record"], "header");
  EXPECT_EQ(records[1]["text"], "lines a");
  EXPECT_EQ(records[2]["text"], "lines b");
  EXPECT_EQ(records[2]["outcome"], "pass");
}

// What a python3 reader script prints of a JUnit file; a reader that fails
// fails the test.
std::string junit_as_python_reads_it(const std::string& script, const std::string& junit) {
  // Standard error joins the output, so a Python traceback ends up in the failure message.
  std::string command = "/usr/bin/python3 " + script + " " + junit + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string seen;
  if (pipe == nullptr) {
    // The assertion macros that return need a void function, so the failure is added by hand and
    // the function leaves before it reads from a null pipe.
    ADD_FAILURE() << "cannot start " << command;
    return seen;
  }
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) seen += buffer;
  // Closing waits for the reader and gives its wait status, which is 0 when the script ran to its
  // end without an exception.
  EXPECT_EQ(pclose(pipe), 0) << seen;
  return seen;
}

TEST(RunReport, JunitIsReadByACiConsumer) {
  mmi_test::scratch_dir dir;
  std::string junit = dir.path() + "/junit.xml";
  mmi_test::host_result run = mmi_test::run_host(
      {{"--module", FAKE_MODULE_PATH, "--fail-fast", "--phone", "SN1", "--junit", junit},
       "lines a <&>\n  > a\n  > <&>\nlines b\n  > c\nlines never\n"});
  EXPECT_EQ(run.exit_status, 1);
  // Debian's junitparser, as a dashboard's importer reads it.
  std::string script = dir.file_with(
      "read.py",
      "import sys, junitparser\n"
      "xml = junitparser.JUnitXml.fromfile(sys.argv[1])\n"
      "for suite in xml:\n"
      "    phone = [p.value for p in suite.properties() if p.name == 'phone']\n"
      "    print('suite', suite.name, suite.tests, suite.failures, suite.skipped, *phone)\n"
      "    for case in suite:\n"
      "        kinds = [type(r).__name__ + ':' + (r.message or '') for r in case.result]\n"
      "        print('case', case.classname, case.name, kinds, '<&>' in (case.system_out or ''))\n"
      "        for r in case.result:\n"
      "            if r.text: print('text', '> c' in r.text and '| b' in r.text)\n");
  std::string seen = junit_as_python_reads_it(script, junit);
  EXPECT_EQ(seen,
            "suite mmi-host.stdin (phone SN1) 3 1 1 SN1\n"
            "case mmi-host.stdin lines a <&> [] True\n"
            "case mmi-host.stdin lines b ['Failure:line 4: not as the script expects'] False\n"
            "text True\n"
            "case mmi-host.stdin lines never ['Skipped:not run'] False\n");
}

// The JUnit names of one script's tests, "classname: name" in order.
std::vector<std::string> junit_names(const std::string& xml) {
  std::vector<std::string> names;
  const std::string open = "<testcase name=\"";
  // The search goes on one character past the last match, so each test case is found once, in
  // document order.
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    // The next quotation mark ends the name, since one inside an attribute's value would be
    // written as an entity.
    std::size_t name_end = xml.find('"', at + open.size());
    // 11 is the length of classname=" with its quotation mark, so class_start is the first
    // character of the value. This relies on the name standing before the class in the tag.
    std::size_t class_start = xml.find("classname=\"", name_end) + 11;
    std::string name = xml.substr(at + open.size(), name_end - at - open.size());
    names.push_back(xml.substr(class_start, xml.find('"', class_start) - class_start) + ": " +
                    name);
  }
  return names;
}

// The script from a file, as a line station runs it: mmi-host ... <factory.txt.
mmi_test::process_result run_script_file(const std::string& path, std::vector<std::string> args) {
  // The file itself is the standard input, so mmi-host can find its name, which a pipe does not
  // have. The JUnit class and the script field of the report rest on that.
  mmi_test::process_setup setup;
  setup.in = mmi_test::input::file;
  setup.stdin_path = path;
  args.insert(args.begin(), {"--module", FAKE_MODULE_PATH});
  return mmi_test::spawn_host(setup, args);
}

TEST(RunReport, JunitNamesSurviveALineInserted) {
  mmi_test::scratch_dir before;
  mmi_test::scratch_dir after;
  // The repeated "lines a" is there to get the suffix #2, the part of a name that a change
  // elsewhere in the script could upset.
  const std::string script = "lines a\nformat\nlines a\n  > a\nlines b\n";
  const std::string inserted = "lines a\nformat\nlines z\nlines a\n  > a\nlines b\n";
  std::vector<std::vector<std::string>> names;
  // Two directories with the same file name in each: the class comes from the file name, so a
  // different one would change the names by itself. Pointers are used so that the directories are
  // not copied.
  for (const auto& [dir, text] : {std::pair{&before, script}, std::pair{&after, inserted}}) {
    std::string junit = dir->path() + "/junit.xml";
    mmi_test::process_result result =
        run_script_file(dir->file_with("factory.v2.txt", text),
                        {"--junit", junit, "--phone", "SN9", "--station", "st-3"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string xml = read_all(junit);
    // The phone and the station are the suite's, not its tests' class.
    EXPECT_THAT(xml, HasSubstr("<property name=\"phone\" value=\"SN9\"/>"));
    EXPECT_THAT(xml, HasSubstr("<property name=\"station\" value=\"st-3\"/>"));
    names.push_back(junit_names(xml));
  }
  // The class is the file name without its last extension, and the dot left inside becomes an
  // underscore: factory.v2.txt gives factory_v2. A dot would read as one more level of the class
  // name.
  EXPECT_THAT(names[0],
              ElementsAre("mmi-host.factory_v2: lines a", "mmi-host.factory_v2: format",
                          "mmi-host.factory_v2: lines a #2", "mmi-host.factory_v2: lines b"));
  std::vector<std::string> without_inserted = names[1];
  // "lines z" is the third request, at index 2. With it taken out the names must be equal, so a
  // history kept by name goes on after the edit.
  without_inserted.erase(without_inserted.begin() + 2);
  EXPECT_EQ(without_inserted, names[0]);
}

TEST(RunReport, JunitClassOfRequestsFromTheArgumentsIsTheDispatcher) {
  mmi_test::scratch_dir dir;
  std::string junit = dir.path() + "/junit.xml";
  // The same request three times: the first keeps the bare name and the number starts at #2, so no
  // two cases share a name.
  mmi_test::host_result run = mmi_test::run_host(
      {{"--module", FAKE_MODULE_PATH, "--junit", junit, "lines a", "lines a", "lines a"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(junit_names(read_all(junit)),
              ElementsAre("mmi-host.entry: lines a", "mmi-host.entry: lines a #2",
                          "mmi-host.entry: lines a #3"));
}

// The hash as the system's own sha256sum gives it, a second opinion that does not use mmi-host's
// code.
std::string sha256_of(const std::string& path) {
  std::string command = "sha256sum " + path;
  FILE* pipe = popen(command.c_str(), "r");
  // 64 hexadecimal digits and the closing null character; %64s below keeps to that size and stops
  // at the blank before the file name.
  char digest[65] = "";
  if (pipe == nullptr) return "";
  if (std::fscanf(pipe, "%64s", digest) != 1) digest[0] = '\0';
  pclose(pipe);
  return digest;
}

TEST(RunReport, RecordsNameTheScriptAndItsHash) {
  mmi_test::scratch_dir dir;
  const std::string text = "# station script\nlines a\n  > a\n\nformat\n";
  std::string script = dir.file_with("station.txt", text);
  std::string report = dir.path() + "/file.jsonl";
  mmi_test::process_result from_file =
      run_script_file(script, {"--report", report, "--timeout=30"});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  // The format first, where a reader looks before it reads on.
  EXPECT_EQ(read_all(report).rfind("{\"record\":\"header\",\"format\":2,", 0), 0U);
  std::vector<json> records = report_records(report);
  ASSERT_EQ(records.size(), 4U);
  EXPECT_EQ(records[0]["script"], script);
  EXPECT_EQ(records[0]["options"], json::array({std::string("--module=") + FAKE_MODULE_PATH,
                                                "--report=" + report, "--timeout=30"}));
  // Known only once the script is read: in the closing record.
  EXPECT_EQ(records[0]["script_sha256"], nullptr);
  EXPECT_EQ(records[3]["script_sha256"], sha256_of(script));
  EXPECT_EQ(records[1]["line"], 2);
  EXPECT_EQ(records[2]["line"], 5);

  // With -f the file is read whole before the run: its hash is in the
  // header as well.
  std::string given_report = dir.path() + "/given.jsonl";
  mmi_test::process_result given = mmi_test::spawn_host(
      {}, {"--module", FAKE_MODULE_PATH, "-f", script, "--report", given_report});
  EXPECT_EQ(given.status, 0) << given.err;
  std::vector<json> given_records = report_records(given_report);
  ASSERT_EQ(given_records.size(), 4U);
  EXPECT_EQ(given_records[0]["script"], script);
  EXPECT_EQ(given_records[0]["requests_from"], "file");
  EXPECT_EQ(given_records[0]["script_sha256"], sha256_of(script));
  EXPECT_EQ(given_records[3]["script_sha256"], sha256_of(script));

  report_run piped = run_with_report({}, text);
  ASSERT_EQ(piped.records.size(), 4U);
  EXPECT_EQ(piped.records[0]["script"], "-");
  EXPECT_EQ(piped.records[3]["script_sha256"], sha256_of(script));

  report_run arguments = run_with_report({"lines a"});
  ASSERT_EQ(arguments.records.size(), 3U);
  EXPECT_EQ(arguments.records[0]["script"], nullptr);
  EXPECT_EQ(arguments.records[2]["script_sha256"], nullptr);
}

// Each measurement is a property of its test case, and one out of its limits
// is the case's failure, as a dashboard's importer reads them.
TEST(RunReport, JunitCarriesMeasurementsAsProperties) {
  mmi_test::scratch_dir dir;
  std::string junit = dir.path() + "/junit.xml";
  // Each @ line has a name, a pattern whose group takes the value, the limits and, if there is
  // one, a unit. -54 lies within -80..-30, while 3 is below 5, so one measurement alone fails the
  // request.
  mmi_test::host_result run =
      mmi_test::run_host({{"--module", FAKE_MODULE_PATH, "--junit", junit},
                          "lines rssi:-54 count:3\n  @ rssi  rssi:(\\S+)  -80..-30  dBm\n  @ count "
                          " count:([0-9]+)  >= 5\n"});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_THAT(
      run.err,
      HasSubstr("line 1: lines rssi:-54 count:3: measurement count: 3 is below its limit >= 5"));
  std::string script = dir.file_with("read.py",
                                     "import sys, junitparser\n"
                                     "xml = junitparser.JUnitXml.fromfile(sys.argv[1])\n"
                                     "for suite in xml:\n"
                                     "    for case in suite:\n"
                                     "        print('case', case.name, [type(r).__name__ + ':' + "
                                     "(r.message or '') for r in case.result])\n"
                                     "        for p in case._elem.iter('property'):\n"
                                     "            print(p.get('name'), p.get('value'))\n");
  std::string seen = junit_as_python_reads_it(script, junit);
  // The failure names just the measurement out of its limits, but the properties keep both. count
  // has no unit, so it has no unit property either.
  EXPECT_EQ(seen,
            "case lines rssi:-54 count:3 ['Failure:line 1: measurement count: 3 is below its "
            "limit >= 5']\n"
            "measurement.rssi -54\n"
            "measurement.rssi.unit dBm\n"
            "measurement.rssi.limits -80..-30\n"
            "measurement.rssi.outcome pass\n"
            "measurement.count 3\n"
            "measurement.count.limits >= 5\n"
            "measurement.count.outcome fail\n");
}

// --results: the report goes into the database as the run ends; whether
// that works or not, the exit status is the run's and the file stays.
TEST(RunReport, ResultsIngestNeverChangesTheExitStatus) {
#ifndef MMI_HAVE_RESULTS
  GTEST_SKIP() << "no results database client in this build (a cross build)";
#endif
  // status is what the run would give without --results, and says is the note that the database
  // step leaves on standard error.
  struct row {
    const char* what;
    const char* database;  // under the scratch directory unless it has a scheme
    const char* script;
    int status;
    const char* says;
  };
  // clang-format off
  const row rows[] = {
    {"passed, ingested",     "results.db", "lines a\n  > a\n",        0, "1 request records, 1 new, end new"},
    // Relative paths, on the simulated phone, which moves the working directory.
    {"relative, on the simulated phone", "", "on\n", 0, "1 request records, 1 new, end new"},
    {"failed, ingested",     "results.db", "lines a\n  > b\n",        1, "1 request records, 1 new, end new"},
    {"server out of reach",  "postgresql://nobody@127.0.0.1:1/none", "lines a\n", 0, "to be sent later"},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    mmi_test::scratch_dir dir;
    std::string report = dir.path() + "/run.jsonl";
    bool relative = *r.database == '\0';
    // A database with a scheme is passed on as it stands, the relative row uses a bare file name,
    // and the others get a path in the scratch directory.
    std::string database = std::string(r.database).find("://") != std::string::npos ? r.database
                           : relative                                               ? "results.db"
                                      : dir.path() + "/" + r.database;
    std::vector<std::string> args = {"--report", relative ? "run.jsonl" : report, "--results",
                                     database};
    if (relative) {
      // The simulated phone stands in for the fake module here, because it is what moves the
      // working directory.
      args.emplace_back("--sim");
    } else {
      args.insert(args.begin(), {"--module", FAKE_MODULE_PATH});
    }
    mmi_test::host_invocation invocation{args, r.script};
    // The child starts in the scratch directory, so its relative names must end up there even
    // after the move.
    if (relative) invocation.cwd = dir.path();
    mmi_test::host_result run = mmi_test::run_host(invocation);
    // In the last row nothing listens at the address, and the status is still 0: the report is
    // kept to be sent later.
    EXPECT_EQ(run.exit_status, r.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("mmi-host: results: "));
    EXPECT_THAT(run.err, HasSubstr(r.says));
    // Read by its full path, so in the relative row this also shows that run.jsonl was written
    // where the child started.
    EXPECT_FALSE(mmi_test::read_file(report).empty()) << "the report is kept";
  }
  // --results alone is refused as a usage error before the request runs, since there would be no
  // report to take in.
  mmi_test::host_result without_report =
      mmi_test::run_host({{"--module", FAKE_MODULE_PATH, "--results", "x.db", "lines a"}});
  EXPECT_EQ(without_report.exit_status, 2);
  EXPECT_THAT(without_report.err,
              HasSubstr("--results takes the run's report: give --report FILE too"));
}

// The upload is a step after the run's end: the database gets the whole
// report, its end record included, also from a run that ends the process
// at once (a timeout) and from one whose JUnit file was lost (status 5).
TEST(RunReport, ResultsGetTheWholeReportHoweverTheRunEnds) {
#ifndef MMI_HAVE_RESULTS
  GTEST_SKIP() << "no results database client in this build (a cross build)";
#endif
  struct row {
    const char* what;
    std::vector<std::string> args;  // after --module, --report and --results
    int status;
    const char* says;  // of the ingest
  };
  // clang-format off
  const std::vector<row> rows = {
    {"timed out",           {"--timeout", "0.5", "lines a", "hang"}, 3, "2 request records, 2 new, end new"},
    {"the JUnit file lost", {"--junit", "/dev/full", "lines a"},     5, "1 request records, 1 new, end new"},
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    mmi_test::scratch_dir dir;
    std::string report = dir.path() + "/run.jsonl";
    std::vector<std::string> args = {"--module", FAKE_MODULE_PATH, "--report",
                                     report,     "--results",      dir.path() + "/results.db"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    mmi_test::host_result run = mmi_test::run_host({args});
    EXPECT_EQ(run.exit_status, r.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(r.says));
    // The run as its end record says it: neither passed.
    EXPECT_THAT(run.err, ::testing::EndsWith(": fail\n"));
    EXPECT_THAT(mmi_test::read_file(report),
                HasSubstr("\"exit_status\":" + std::to_string(r.status)));
  }
}

// --- Runs that end early -----------------------------------------------------------

TEST(RunEnding, TimeoutEndsTheRunAndItsCommands) {
  mmi_test::scratch_dir dir;
  std::string report = dir.path() + "/report.jsonl";
  std::string junit = dir.path() + "/junit.xml";
  mmi_test::process_setup setup;
  // ThreadSanitizer's runtime pauses a second at exit of its own accord.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  setup.env = {{"TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") + ":atexit_sleep_ms=0"}};
  mmi_test::process_result result =
      mmi_test::spawn_host(setup, {"--module", FAKE_MODULE_PATH, "--report", report, "--junit",
                                   junit, "--timeout", "1", "lines a", "hang", "lines b"});
  std::vector<json> records = report_records(report);
  EXPECT_EQ(result.status, 3) << result.err;
  ASSERT_EQ(records.size(), 5U);
  // On the real clock by nature (the stand-in module, no simulated phone):
  // ended after the timeout, and by it, not by the hour's hang, within a
  // bound far above what a loaded machine takes to end the processes.
  EXPECT_GE(result.end_ms - records[2]["start_ms"].get<double>(), 1000.0);
  EXPECT_LT(result.end_ms - records[2]["start_ms"].get<double>(), 30000.0);
  EXPECT_THAT(result.left, ElementsAre());
  EXPECT_EQ(result.out, "a\n");
  // Every output names the command it hung in: the note, the recap, the
  // report's record of the request and the JUnit error, message and text.
  EXPECT_THAT(result.err,
              HasSubstr("mmi-host: request 2: hang: timed out after 1 s in sleep 3600\n"));
  EXPECT_THAT(
      result.err,
      HasSubstr("mmi-host: failed:\nmmi-host:   request 2: hang: timed out after 1 s in sleep "
                "3600\n"));
  EXPECT_THAT(outcomes(records), ElementsAre("pass", "timeout", "not_run"));
  EXPECT_EQ(records[2].value("hung_in", ""), "sleep 3600") << records[2].dump();
  EXPECT_FALSE(records[1].contains("hung_in")) << records[1].dump();
  EXPECT_THAT(mmi_test::read_file(junit),
              HasSubstr("<error message=\"request 2: timed out after 1 s in sleep 3600\" "
                        "type=\"timeout\">timed out after 1 s in sleep 3600\n"));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["ended"], "timed_out");
}

TEST(RunEnding, ModuleEndingTheProcessIsRecorded) {
  mmi_test::scratch_dir dir;
  std::string junit = dir.path() + "/junit.xml";
  // The injected fault makes the module's pthread_create fail. The JUnit file is in this test's
  // own directory, because the one that run_with_report makes is gone when it returns.
  report_run result =
      run_with_report({"--verdicts", "--junit", junit}, "lines a\nthread\nlines b\n",
                      {{"MMI_FAULT", "pthread_create=1"}});
  std::string xml = read_all(junit);
  EXPECT_EQ(result.run.exit_status, 1);
  // The module's last reply still comes out although the process ended right after it, so it must
  // not be lost in a buffer.
  EXPECT_EQ(result.run.out, "a\nthread EAGAIN\n");
  EXPECT_THAT(result.run.err, HasSubstr("line 2: thread: the module ended the process\n"));
  EXPECT_THAT(result.run.err, HasSubstr("line 3: lines b: not run\n"));
  EXPECT_THAT(result.run.err, HasSubstr("verdict: thread: module_exit ("));
  // The request that was running gets an outcome of its own, different from fail, and the one
  // behind it is recorded as not run. The exit status is 1 as for any failure, so this is where a
  // reader can tell them apart.
  EXPECT_THAT(outcomes(result.records), ElementsAre("pass", "module_exit", "not_run"));
  ASSERT_FALSE(result.records.empty());
  EXPECT_EQ(result.records.back()["ended"], "module_exit");
  EXPECT_THAT(xml, HasSubstr("type=\"module_exit\""));
}

}  // namespace
