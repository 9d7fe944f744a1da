#include "tools/host/ending.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/clock.h"
#include "common/host_stderr.h"
#include "common/write_all.h"
#include "tools/host/config_file.h"
#include "tools/host/outputs.h"
#include "tools/host/phone.h"
#include "tools/host/processes.h"
#include "tools/host/script.h"
#include "tools/host/watcher.h"
#include "tools/run/run_core.h"

namespace mmi {

namespace {

constexpr char kUnreadKeyWarning[] =
    "mmi-host: warning: the module never read the configuration key ";
constexpr char kUnreadKeyRefused[] =
    "mmi-host: --strict: the module never read the configuration key ";

}  // namespace

run_ending& run_ending::instance() {
  static auto* ending = new run_ending;
  return *ending;
}

int run_ending::end(ending how, int signal, int error) {
  if (core_ == nullptr) {
    // Before the run began: a usage error, or an exit() handler after one.
    if (ended_before_run_) return kExitFailed;
    ended_before_run_ = true;
    end_descendants();
    if (phone_ != nullptr) phone_->close();
    return how == ending::bad_input ? kExitUsage : kExitFailed;
  }
  switch (core_->claim_ending()) {
    case run_core::claim::first: break;
    case run_core::claim::again: return kExitFailed;
    case run_core::claim::elsewhere:
      for (;;) pause();  // the other ending ends the process
  }
  // One that came while the run was ending in order, before the watcher
  // took it up.
  if (int received = received_signal(); received != 0) core_->signal_arrives(received);
  // What the script still held. The reader must not wait for a request
  // thread that is reading: it gives up on what is not there yet.
  std::vector<request_plan> rest;
  ending ends = core_->ending_of(how, signal).how;
  if (ends != ending::bad_input && ends != ending::completed && script_ != nullptr)
    rest = script_->rest();
  std::vector<std::string> unread = keys_never_read(config_domain_, config_);
  core_->config_unread(unread);
  run_core::decision decided = core_->record_ending(how, signal, error, rest, monotonic_ms());
  if (script_ != nullptr) core_->script_read(script_->read_sha256());
  // After the ending's own notes (a progress line is gone), before the summary.
  if (!decided.limits_refused.empty())
    write_all(host_stderr(), "mmi-host: " + decided.limits_refused + "\n");
  for (const std::string& key : unread)
    write_all(host_stderr(), (decided.config_refused ? kUnreadKeyRefused : kUnreadKeyWarning) +
                                 ("\"" + key + "\"\n"));

  // No process of ours outlives the run, nor a phone made for it alone.
  end_descendants();
  if (phone_ != nullptr) phone_->close();

  int status = core_->finish(monotonic_ms());
  if (outputs_ != nullptr) outputs_->name_lost();
  for (const std::function<void()>& step : after_end_) step();
  if (ends_the_process_at_once(decided.how)) _exit(status);
  return status;
}

void run_ending::stop(ending how, int signal) { stop_or_end(how, signal, false); }

void run_ending::stop_once(ending how, int signal) { stop_or_end(how, signal, true); }

void run_ending::stop_or_end(ending how, int signal, bool once) {
  if (core_ != nullptr && script_ != nullptr) {
    std::unique_lock<std::mutex> lock(stopping_);
    std::optional<run_core::stop> already = core_->stopped();
    if (once && already && already->how == how && already->signal == signal) return;
    // Stopped already, and now the teardown's bound is up: it ends as it stopped.
    if (already && !once) {
      how = already->how;
      signal = already->signal;
    }
    // The reader is asked without waiting: a request thread reading a
    // stream holds it, and then no teardown is within reach.
    if (!already && !core_->in_teardown() && script_->teardown_ahead(true) &&
        core_->main_part_stops(how, signal, monotonic_ms())) {
      end_descendants();  // the hung command ends, and the module comes back
      wake_watcher();     // the teardown's bound from now
      return;
    }
  }
  end(how, signal);
}

void usage_error(const std::string& reason) {
  write_all(host_stderr(), "mmi-host: " + reason + " (see mmi-host --help)\n");
  run_ending::instance().end(ending::bad_input);
  std::exit(kExitUsage);
}

void run_ending::start_watching() {
  start_watcher({[this] { return core_->deadline_ms(); }, [this] { stop(ending::timed_out); },
                 [this](int signal, int nth) {
                   if (nth == 1) {
                     stop_once(ending::interrupted, signal);
                   } else {
                     end(ending::interrupted, signal);
                   }
                 }});
}

}  // namespace mmi
