// mmi-bench-requests: what a whole request costs through mmi-host on the
// simulated phone, against its floor (the pauses it must make) and against
// a plain /bin/sh script running the same command lines and pauses.
//
// The simulated tools run with no delay knobs, so what is left besides the
// pauses is the tools' own run time, paid by both sides alike, and whatever
// the module and its host add.
//
// Module side: one mmi-host process per run on a fresh phone; the setup
// requests, then the measured request 1 + N times (each followed by the
// requests that bring the phone back to where it started). A request's time
// is the span between the "B" and "E" records of mmi-host's reply log: the
// host's call of the module's entry, start-up of the process excluded.
//
// Script side: on the phone the module run left, the reset script (not
// timed) and then the request's script, 1 + N times; a sample is the whole
// life of that /bin/sh process, start-up included, as a test engineer's
// script per request would have it.
//
// The first sample of each run is a warm-up and is dropped. Rounds
// alternate which side goes first. In round 1 the module's command trace
// is on, and the command lines the module ran for its last measured request
// are compared with the script's: a row whose lines differ, or whose
// request failed, is marked and makes the exit status 1. Timings never do.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/request_classes.h"
#include "common/clock.h"
#include "common/record_escape.h"
#include "common/temp_dir.h"
#include "common/whole_file.h"

namespace {

using mmi_bench::request_class;

struct options {
  std::string host;   // mmi-host
  std::string tools;  // the simulated tools (build/sim/bin)
  int rounds = 3;
  int samples = 3;  // counted samples per run, after the warm-up
  std::vector<std::string> only;
  bool markdown = false;
  bool keep = false;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(
      stderr,
      "mmi-bench-requests: %s\n"
      "usage: mmi-bench-requests --host MMI_HOST --tools SIM_BIN_DIR [--rounds N] [--samples N]\n"
      "                          [--quick] [--only CLASS]... [--markdown] [--keep]\n",
      why.c_str());
  std::exit(2);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
options parse(int argc, char** argv) {
  options parsed;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--host")
      parsed.host = value();
    else if (arg == "--tools")
      parsed.tools = value();
    else if (arg == "--rounds")
      parsed.rounds = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    else if (arg == "--samples")
      parsed.samples = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    else if (arg == "--quick")
      parsed.rounds = parsed.samples = 1;
    else if (arg == "--only")
      parsed.only.push_back(value());
    else if (arg == "--markdown")
      parsed.markdown = true;
    else if (arg == "--keep")
      parsed.keep = true;
    else
      usage("unknown argument " + arg);
  }
  if (parsed.host.empty() || parsed.tools.empty()) usage("--host and --tools are needed");
  // The script runs in the phone's directory: a relative PATH entry would
  // find nothing there.
  for (std::string* path : {&parsed.host, &parsed.tools}) {
    char resolved[PATH_MAX];
    if (realpath(path->c_str(), resolved) == nullptr) usage("no " + *path);
    *path = resolved;
  }
  if (parsed.rounds < 1 || parsed.samples < 1) usage("--rounds and --samples must be at least 1");
  for (const std::string& key : parsed.only) {
    bool known = false;
    for (const request_class& row : mmi_bench::request_classes()) known = known || row.key == key;
    if (!known) usage("no request class " + key);
  }
  return parsed;
}

struct logged_request {
  std::string words;
  double begin_ms = 0;
  double end_ms = -1;
  int verdict = 0;
  std::vector<std::string> replies;
};

// mmi-host's reply log: B/R/E records, tab-separated, one per line.
std::vector<logged_request> parse_reply_log(const std::string& text) {
  std::vector<logged_request> requests;
  for (const std::string& line : mmi::split(text, '\n')) {
    std::vector<std::string> fields = mmi::split(line, '\t');
    if (fields.size() < 3) continue;
    double ms = std::strtod(fields[1].c_str(), nullptr);
    std::string field = mmi::unescape_field(fields[2]);
    if (fields[0] == "B") {
      requests.push_back({field, ms, -1, 0, {}});
    } else if (!requests.empty() && fields[0] == "R") {
      requests.back().replies.push_back(field);
    } else if (!requests.empty() && fields[0] == "E") {
      requests.back().end_ms = ms;
      requests.back().verdict = static_cast<int>(std::strtol(field.c_str(), nullptr, 10));
    }
  }
  return requests;
}

// Command lines (system and popen) that started within [begin, end].
std::vector<std::string> traced_commands(const std::string& trace, double begin, double end) {
  std::vector<std::string> commands;
  for (const std::string& line : mmi::split(trace, '\n')) {
    std::vector<std::string> fields = mmi::split(line, '\t');
    if (fields.size() < 4 || (fields[2] != "system" && fields[2] != "popen")) continue;
    double ms = std::strtod(fields[0].c_str(), nullptr);
    if (ms >= begin && ms <= end) commands.push_back(mmi::unescape_field(fields[3]));
  }
  return commands;
}

// The simulated tools' own record of their calls ("MS STATUS ARGV..."):
// status and arguments of the calls that started within [begin, end].
std::vector<std::string> tool_calls(const std::string& calls_log, double begin, double end) {
  std::vector<std::string> calls;
  for (const std::string& line : mmi::split(calls_log, '\n')) {
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    double ms = std::strtod(line.c_str(), nullptr);
    if (ms >= begin && ms <= end) calls.push_back(line.substr(blank + 1));
  }
  return calls;
}

std::string listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n      \"" + line + "\"";
  return text;
}

struct row_result {
  std::vector<std::string> module_tool_calls;  // round 1, the last measured request
  std::vector<double> module_ms;
  std::vector<double> script_ms;
  std::vector<std::string> problems;
  std::size_t commands = 0;  // command lines per request, as checked
  bool checked = false;
};

class bench_run {
 public:
  bench_run(const options& parsed, std::string root) : options_(parsed), root_(std::move(root)) {}

  // One module run of a class: a fresh phone, its state left for the script.
  void module_run(const request_class& row, int round, row_result* result) {
    std::string tag = root_ + "/" + row.key + "-r" + std::to_string(round);
    state_[row.key] = tag + ".phone";
    mmi_bench::child job;
    job.argv = {options_.host, "--sim-state", state_[row.key], "--reply-log", tag + ".log"};
    if (!row.dispatch.empty()) job.argv.insert(job.argv.end(), {"--dispatch", row.dispatch});
    for (const std::string& knob : row.knobs) job.argv.insert(job.argv.end(), {"--sim-knob", knob});
    const std::size_t first_request = job.argv.size();  // requests follow the options
    job.argv.insert(job.argv.end(), row.setup.begin(), row.setup.end());
    std::vector<std::size_t> measured;  // indices of the measured requests
    for (int i = 0; i < 1 + options_.samples; ++i) {
      measured.push_back(job.argv.size());
      job.argv.push_back(row.measured);
      job.argv.insert(job.argv.end(), row.between.begin(), row.between.end());
    }
    bool check = round == 1;
    if (check) job.env.emplace_back("MMI_TRACE_FILE", tag + ".trace");
    job.output = tag + ".err";

    mmi_bench::child_result ran = mmi_bench::run_child(job);
    std::vector<logged_request> requests = parse_reply_log(mmi::file_text(tag + ".log"));
    std::size_t expected = job.argv.size() - first_request;
    std::string err = mmi::file_text(tag + ".err");
    if (err.find("Sanitizer") != std::string::npos ||
        err.find("runtime error:") != std::string::npos) {
      result->problems.push_back("sanitizer report from mmi-host (see " + tag + ".err)");
      return;
    }
    if (ran.exit_status != 0 || requests.size() != expected) {
      result->problems.push_back("mmi-host exit " + std::to_string(ran.exit_status) + ", " +
                                 std::to_string(requests.size()) + " of " +
                                 std::to_string(expected) + " requests logged (see " + tag +
                                 ".err)");
      return;
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
      const logged_request& request = requests[measured[i] - first_request];
      bool failed_reply = false;
      for (const std::string& text : request.replies)
        failed_reply = failed_reply || text.find("failed") != std::string::npos;
      if (request.verdict != 0 || failed_reply || request.end_ms < 0) {
        result->problems.push_back("\"" + request.words + "\" failed in round " +
                                   std::to_string(round));
        return;
      }
      if (i > 0) result->module_ms.push_back(request.end_ms - request.begin_ms);
    }
    if (check) {
      const logged_request& last = requests[measured.back() - first_request];
      std::vector<std::string> ran_lines =
          traced_commands(mmi::file_text(tag + ".trace"), last.begin_ms, last.end_ms);
      std::vector<std::string> script_lines = mmi_bench::script_commands(row.body);
      result->checked = true;
      result->commands = ran_lines.size();
      if (ran_lines != script_lines)
        result->problems.push_back("command lines differ from the script's; the module ran:" +
                                   listed(ran_lines));
      result->module_tool_calls =
          tool_calls(mmi::file_text(state_[row.key] + "/calls.log"), last.begin_ms, last.end_ms);
    }
  }

  // One script run of a class on the phone its last module run left.
  // In round 1 the tools' record of the script's last sample must match the
  // module's: the same calls with the same exit statuses, so both did the
  // same work (a script that finds no tool would be quick and wrong).
  void script_run(const request_class& row, bool check, row_result* result) {
    std::string base = root_ + "/" + row.key;
    if (!scripts_written_[row.key]) {
      mmi_bench::write_file(base + ".sh",
                            mmi_bench::script_text(row.key + ": " + row.measured, row.body));
      mmi_bench::write_file(base + ".reset.sh",
                            mmi_bench::script_text(row.key + ": back to the start", row.reset));
      scripts_written_[row.key] = true;
    }
    const std::string& phone = state_[row.key];
    std::string path = phone + "/bin:" + options_.tools + ":" +
                       (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    auto script = [&](const std::string& file) {
      mmi_bench::child job;
      job.argv = {"/bin/sh", file};
      job.env = {{"PATH", path}, {"MMI_SIM_STATE", phone}};
      job.cwd = phone;
      return mmi_bench::run_child(job);
    };
    mmi_bench::child_result ran;
    for (int i = 0; i < 1 + options_.samples; ++i) {
      if (!row.reset.empty()) script(base + ".reset.sh");
      ran = script(base + ".sh");
      if (ran.exit_status < 0) {
        result->problems.emplace_back("the script did not end normally");
        return;
      }
      if (i > 0) result->script_ms.push_back(ran.wall_ms);
    }
    if (check) {
      std::vector<std::string> calls = tool_calls(mmi::file_text(phone + "/calls.log"),
                                                  ran.start_ms, ran.start_ms + ran.wall_ms);
      if (calls != result->module_tool_calls)
        result->problems.push_back(
            "the script's tool calls differ from the module's:" + listed(calls) +
            "\n    the module's:" + listed(result->module_tool_calls));
    }
  }

 private:
  const options& options_;
  std::string root_;
  std::map<std::string, std::string> state_;
  std::map<std::string, bool> scripts_written_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string signed_fixed(double value, int decimals) {
  return (value >= 0 ? "+" : "") + fixed(value, decimals);
}

struct table_row {
  std::vector<std::string> cells;
};

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
void print_table(const std::vector<std::string>& head, const std::vector<table_row>& rows,
                 bool markdown) {
  std::vector<std::size_t> width(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
  for (const table_row& row : rows)
    for (std::size_t c = 0; c < row.cells.size(); ++c)
      width[c] = std::max(width[c], row.cells[c].size());
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text = markdown ? "|" : "";
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string& cell = cells[c];
      std::string pad(width[c] - cell.size(), ' ');
      bool left = c < 2;  // the class and the request; figures align right
      text += markdown ? " " : (c == 0 ? "" : "  ");
      text += left ? cell + pad : pad + cell;
      if (markdown) text += " |";
    }
    std::printf("%s\n", text.c_str());
  };
  line(head);
  if (markdown) {
    std::string rule = "|";
    for (std::size_t c = 0; c < head.size(); ++c) rule += c < 2 ? " --- |" : " ---: |";
    std::printf("%s\n", rule.c_str());
  }
  for (const table_row& row : rows) line(row.cells);
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
int main(int argc, char** argv) {
  options parsed = parse(argc, argv);
  std::string temp_error;  // why it could not be made
  std::string root = mmi::make_temp_dir("mmi-bench", &temp_error);
  if (root.empty()) usage("cannot make a temporary directory: " + temp_error);

  std::vector<request_class> rows;
  for (const request_class& row : mmi_bench::request_classes()) {
    if (parsed.only.empty() ||
        std::find(parsed.only.begin(), parsed.only.end(), row.key) != parsed.only.end())
      rows.push_back(row);
  }

  bench_run run(parsed, root);
  std::map<std::string, row_result> results;
  double started = mmi::monotonic_ms();
  for (int round = 1; round <= parsed.rounds; ++round) {
    for (const request_class& row : rows) {
      row_result& result = results[row.key];
      if (!result.problems.empty()) continue;
      // Round 1 needs the module's phone first; later rounds take turns.
      bool module_first = round % 2 == 1;
      if (module_first) run.module_run(row, round, &result);
      if (result.problems.empty()) run.script_run(row, round == 1, &result);
      if (!module_first && result.problems.empty()) run.module_run(row, round, &result);
      std::fprintf(stderr, "mmi-bench-requests: round %d/%d %-14s done at %.0f s\n", round,
                   parsed.rounds, row.key.c_str(), (mmi::monotonic_ms() - started) / 1000);
    }
  }

  std::printf("Whole requests through mmi-host on the simulated phone (tools without delays)\n");
  std::printf("%s\n", mmi_bench::machine_summary().c_str());
  std::printf(
      "%d round(s) x %d sample(s) per side and class, after one warm-up per run; medians in ms\n\n",
      parsed.rounds, parsed.samples);
  std::vector<std::string> head = {"class",        "request",   "floor ms",   "module ms",
                                   "script ms",    "mod/floor", "mod/script", "mod-script ms",
                                   "mod range ms", "lines"};
  std::vector<table_row> table;
  bool all_good = true;
  for (const request_class& row : rows) {
    const row_result& result = results[row.key];
    std::string request = (row.family == "wcn" ? "" : row.family + ": ") + row.measured;
    if (!result.problems.empty() || result.module_ms.empty() || result.script_ms.empty()) {
      all_good = false;
      table.push_back(
          {{row.key, request, std::to_string(row.floor_ms), "-", "-", "-", "-", "-", "-", "-"}});
      continue;
    }
    double module = median(result.module_ms);
    double script = median(result.script_ms);
    auto range = std::minmax_element(result.module_ms.begin(), result.module_ms.end());
    table.push_back(
        {{row.key, request, std::to_string(row.floor_ms), fixed(module, 1), fixed(script, 1),
          fixed(module / row.floor_ms, 3), fixed(module / script, 3),
          signed_fixed(module - script, 1), fixed(*range.first, 1) + "-" + fixed(*range.second, 1),
          result.checked ? std::to_string(result.commands) : "?"}});
  }
  print_table(head, table, parsed.markdown);

  std::printf("\nfloors (ms):");
  for (const request_class& row : rows)
    std::printf(" %s %s;", row.key.c_str(), row.floor_terms.c_str());
  std::printf("\n");
  for (const request_class& row : rows) {
    for (const std::string& problem : results[row.key].problems) {
      std::printf("%s: %s\n", row.key.c_str(), problem.c_str());
    }
  }
  if (parsed.keep || !all_good)
    std::printf("runs kept in %s\n", root.c_str());
  else
    mmi::remove_tree(root);
  return all_good ? 0 : 1;
}
