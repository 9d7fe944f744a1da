/*
 * Runs the host program with two record files in a scratch directory and turns what it wrote there
 * into requests and trace entries. run_host builds the arguments and environment, start_process
 * runs the child to its end, and the two parsers then read the files. A malformed record fails the
 * test without ending the parse, which goes on with the next line.
 */
#include "tests/support/host_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include "common/record_escape.h"
#include "common/whole_file.h"
#include "tests/support/scratch.h"

namespace mmi_test {

namespace {

// Records are tied to requests by order alone: B opens a request, and R and E go to the latest one
// opened. For example B at 0 with "connect 5G", R at 12 with "ok" and E at 12 with "0" give one
// request of two words, one reply and verdict 0.
void parse_reply_log(const std::string& text, host_result* run) {
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> fields = mmi::split(line, '\t');
    if (fields.size() != 3 || fields[0].size() != 1) {
      ADD_FAILURE() << "malformed reply log record: " << line;
      continue;
    }
    double ms = std::strtod(fields[1].c_str(), nullptr);
    // Unescaped after the split, so a tab restored inside a value is not taken for a field
    // boundary.
    std::string value = mmi::unescape_field(fields[2]);
    switch (fields[0][0]) {
      case 'B': {
        request_record request;
        request.begin_ms = ms;
        std::istringstream words(value);
        for (std::string word; words >> word;) request.words.push_back(word);
        run->requests.push_back(request);
        break;
      }
      case 'R':
        if (run->requests.empty()) {
          ADD_FAILURE() << "reply outside a request: " << line;
        } else {
          run->requests.back().replies.push_back({ms, value});
        }
        break;
      case 'E':
        if (run->requests.empty()) {
          ADD_FAILURE() << "verdict outside a request: " << line;
        } else {
          run->requests.back().end_ms = ms;
          run->requests.back().verdict = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
          run->requests.back().completed = true;
        }
        break;
      default: ADD_FAILURE() << "unknown reply log record: " << line;
    }
  }
}

}  // namespace

std::string read_file(const std::string& path) { return mmi::file_text(path); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines = mmi::split(text, '\n');
  // A text that ends in a line feed can leave an empty last piece, which the parsers would report
  // as malformed. One is dropped at most, so a blank line before it stays.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

namespace {

// A run on the simulated phone is on the simulated clock unless its options
// name a clock themselves: its verdicts and times are then the same on any
// machine, at any load.
bool on_simulated_phone_without_a_clock(const std::vector<std::string>& args) {
  bool phone = false;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    // A prefix test, so "--clock real" and "--clock=real" both count, even when a --sim option
    // came earlier.
    if (arg.rfind("--clock", 0) == 0) return false;
    phone = phone || arg == "--sim" || arg.rfind("--sim-", 0) == 0;
  }
  return phone;
}

}  // namespace

host_result run_host(const host_invocation& invocation) {
  host_result run;
  scratch_dir files;
  std::string reply_log = files.path() + "/replies";
  std::string trace_file = files.path() + "/trace";

  process_setup setup;
  setup.argv = host_command();
  setup.argv.insert(setup.argv.end(), {"--reply-log", reply_log});
  // Goes ahead of the caller's arguments, because those may end in requests.
  if (on_simulated_phone_without_a_clock(invocation.args))
    setup.argv.insert(setup.argv.end(), {"--clock", "simulated"});
  setup.argv.insert(setup.argv.end(), invocation.args.begin(), invocation.args.end());
  setup.env = invocation.env;
  setup.env.emplace_back("MMI_TRACE_FILE", trace_file);
  bool tmpdir_given = false;
  for (const auto& entry : setup.env) tmpdir_given = tmpdir_given || entry.first == "TMPDIR";
  // A fresh simulated phone is made under TMPDIR: in the run's own, gone with it.
  std::string phones = files.path() + "/tmp";
  // Entries here replace inherited ones in the child, so a TMPDIR from the caller is kept. If
  // mkdir fails, the inherited value stands.
  if (!tmpdir_given && mkdir(phones.c_str(), 0700) == 0) setup.env.emplace_back("TMPDIR", phones);
  setup.stdin_text = invocation.stdin_text;
  setup.cwd = invocation.cwd;
  setup.start_with_sigpipe_ignored = invocation.start_with_sigpipe_ignored;
  setup.timeout_s = invocation.timeout_seconds;

  process_result ended = start_process(setup);
  run.exit_status = ended.exit_status;
  run.signal = ended.signal;
  run.timed_out = ended.timed_out;
  run.out = std::move(ended.out);
  run.err = std::move(ended.err);
  // Both files are read once the child has ended and while the scratch directory is still in
  // scope. One that cannot be read counts as empty and gives no records.
  parse_reply_log(read_file(reply_log), &run);
  run.trace = parse_trace(read_file(trace_file));
  return run;
}

// The result keeps the order of the starts. An entry whose end record never came stays in it with
// ended false.
std::vector<trace_entry> parse_trace(const std::string& text) {
  std::vector<trace_entry> starts;
  // Indices, not pointers, since starts may move its elements as it grows. Commands and threads
  // have a map each, so a command and a thread may share an id.
  std::map<long, std::size_t> open_commands;
  std::map<long, std::size_t> threads;  // id: index in starts
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> fields = mmi::split(line, '\t');
    if (fields.size() != 8) {
      ADD_FAILURE() << "malformed trace record: " << line;
      continue;
    }
    trace_entry entry;
    entry.ms = std::strtod(fields[0].c_str(), nullptr);
    entry.thread = fields[1];
    entry.call = fields[2];
    entry.text = mmi::unescape_field(fields[3]);
    entry.id = std::strtol(fields[4].c_str(), nullptr, 10);
    entry.thread_number = static_cast<int>(std::strtol(fields[5].c_str(), nullptr, 10));
    entry.failed_on_purpose = fields[7] == "1";
    bool end = entry.call == "end";
    bool thread_end = entry.call == "thread-end";
    if (end || thread_end) {
      const std::map<long, std::size_t>& started = end ? open_commands : threads;
      auto found = started.find(entry.id);
      // A second end for the same id is refused too, so the first end's time and status stand.
      if (found == started.end() || starts[found->second].ended) {
        ADD_FAILURE() << "trace end record without its start: " << line;
        continue;
      }
      trace_entry& start = starts[found->second];
      start.ended = true;
      start.end_ms = entry.ms;
      start.status = static_cast<int>(std::strtol(fields[6].c_str(), nullptr, 10));
      continue;
    }
    if (entry.call != "system" && entry.call != "popen" && entry.call != "pthread_create") {
      ADD_FAILURE() << "unknown trace record: " << line;
      continue;
    }
    std::map<long, std::size_t>& ids = entry.call == "pthread_create" ? threads : open_commands;
    // emplace keeps the first index for a repeated id: a later end goes to the first start, while
    // the second is still listed.
    if (!ids.emplace(entry.id, starts.size()).second)
      ADD_FAILURE() << "trace id given twice: " << line;
    starts.push_back(entry);
  }
  return starts;
}

}  // namespace mmi_test
