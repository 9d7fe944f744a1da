// One binary for every simulated tool: it acts as the tool its argv[0] names
// (bin/insmod, bin/iwpriv, ... are links to it), as the grep stand-in in a
// state directory's bin/, or as phone-sim, the state tool.
//
// A tool call: read the knobs; a missing tool answers as the shell would; a
// delay rule sleeps (outside the lock, so a hanging tool blocks nobody
// else); a fail rule fails without effect; otherwise the handler runs on the
// state under the lock. The call is recorded in calls.log before its output
// is written, so a reader that stops reading early still leaves the record.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sim/clock_client.h"
#include "sim/knobs.h"
#include "sim/output.h"
#include "sim/state.h"
#include "sim/tool.h"

namespace sim {
int phone_sim_main(int argc, char** argv);
}

namespace {

using sim::key_values;
using sim::tool_call;

struct tool_handler {
  const char* name;
  int (*run)(tool_call&);
};

const tool_handler kTools[] = {
#define MMI_SIM_TOOL(name) {#name, sim::run_##name},
#include "sim/tool_names.def"
#undef MMI_SIM_TOOL
};

constexpr int kSimErrorStatus = 2;    // a scenario or set-up error must not pass for a tool result
constexpr int kNotFoundStatus = 127;  // the shell's status for a command it cannot find

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Arguments as a shell would need them: plain words bare, others quoted.
std::string quote(const std::string& arg) {
  bool plain = !arg.empty();
  for (char c : arg) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./:=,@%+-", c) != nullptr))
      plain = false;
  }
  if (plain) return arg;
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void record_call(const std::string& dir, double start_ms, int status, const std::string& tool,
                 const std::vector<std::string>& args) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.3f", start_ms);
  std::string line = std::string(stamp) + " " + std::to_string(status) + " " + tool;
  for (const std::string& a : args) line += " " + quote(a);
  line += "\n";
  // One O_APPEND write per line: concurrent calls never interleave inside a line.
  int fd = ::open(sim::calls_file(dir).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) {
    // The record is best effort; the tool's own result stands.
  }
  ::close(fd);
}

int bad_knob(const std::string& why) {
  std::fprintf(stderr, "phone-sim: bad knob %s\n", why.c_str());
  return kSimErrorStatus;
}

std::string not_found(const std::string& tool) { return "sh: 1: " + tool + ": not found\n"; }

// bin/grep: plays a missing grep when the knob says so, and otherwise hands
// over to the machine's grep, the next one on PATH that is not this binary.
int grep_main(int argc, char** argv) {
  const std::string dir = sim::state_dir();
  key_values knobs = sim::load_knobs(dir);
  if (sim::knob_true(knobs.get("missing.grep"))) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    record_call(dir, sim::phone_clock_ms(), kNotFoundStatus, "grep", args);
    std::string msg = not_found("grep");
    sim::write_all(2, msg.data(), msg.size());
    return kNotFoundStatus;
  }
  char self[PATH_MAX];
  if (::realpath("/proc/self/exe", self) == nullptr) self[0] = '\0';
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t colon = rest.find(':', pos);
    std::string entry =
        rest.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    pos = colon == std::string::npos ? rest.size() + 1 : colon + 1;
    if (entry.empty()) continue;
    std::string candidate = entry + "/grep";
    char real[PATH_MAX];
    if (::access(candidate.c_str(), X_OK) != 0 || ::realpath(candidate.c_str(), real) == nullptr)
      continue;
    if (std::strcmp(real, self) == 0) continue;
    ::execv(candidate.c_str(), argv);
  }
  std::string msg = not_found("grep");
  sim::write_all(2, msg.data(), msg.size());
  return kNotFoundStatus;
}

int tool_main(const tool_handler& tool, int argc, char** argv) {
  const std::string name = tool.name;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;

  const std::string dir = sim::state_dir();
  const key_values knobs = sim::load_knobs(dir);
  const double start = sim::phone_clock_ms();
  int status = 0;
  std::string out;
  std::string err;
  std::string rule;

  // Every knob's value before any effect: a bad one reaches a tool from a
  // hand-edited file or the environment, and must not pass for a result.
  std::string why;
  if (!sim::check_knobs(knobs, &why)) return bad_knob(why);
  if (sim::knob_true(knobs.get("missing." + name))) {
    record_call(dir, start, kNotFoundStatus, name, args);
    std::string msg = not_found(name);
    sim::write_all(2, msg.data(), msg.size());
    return kNotFoundStatus;
  }
  if (sim::match_rule(knobs, "delay", name, joined, &rule)) {
    long long ms = 0;
    if (!sim::parse_duration_ms(rule, &ms)) return bad_knob("delay." + name + "=" + rule);
    sim::phone_sleep_ms(ms);
  }
  sim::output_override output;
  const bool overridden = sim::match_rule(knobs, "output", name, joined, &rule);
  if (overridden && !sim::parse_output_override(rule, &output, &why)) return bad_knob(why);
  if (sim::match_rule(knobs, "fail", name, joined, &rule)) {
    if (!sim::parse_fail_status(rule, &status)) return bad_knob("fail." + name + "=" + rule);
    err = name + ": simulated failure\n";
  } else {
    sim::state_lock lock(dir);
    if (!lock.ok()) {
      std::fprintf(stderr, "phone-sim: cannot lock the state directory %s: %s\n", dir.c_str(),
                   std::strerror(errno));
      return kSimErrorStatus;
    }
    std::string text;
    sim::read_file(sim::state_file(dir), &text);
    key_values state = key_values::parse(text);
    const key_values before = state;
    tool_call call{name, args, dir, knobs, state, static_cast<long long>(sim::phone_clock_ms()),
                   "",   ""};  // after any delay
    status = tool.run(call);
    if (!(state == before) && !sim::write_file_atomic(sim::state_file(dir), state.serialise())) {
      std::fprintf(stderr, "phone-sim: cannot write %s\n", sim::state_file(dir).c_str());
      return kSimErrorStatus;
    }
    out = std::move(call.out);
    err = std::move(call.err);
  }

  record_call(dir, start, status, name, args);
  if (overridden) {
    if (!sim::write_override(output, dir, &why)) {
      std::fprintf(stderr, "phone-sim: %s\n", why.c_str());
      return kSimErrorStatus;
    }
  } else {
    sim::write_all(1, out.data(), out.size());
  }
  sim::write_all(2, err.data(), err.size());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = base_name(argv[0]);
  if (name == "grep") return grep_main(argc, argv);
  for (const tool_handler& tool : kTools)
    if (name == tool.name) return tool_main(tool, argc, argv);
  return sim::phone_sim_main(argc, argv);
}
