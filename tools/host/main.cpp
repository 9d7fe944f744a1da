// mmi-host: loads the Wi-Fi test module the way the factory test host does
// and runs requests through it, one at a time, in this one process. Each
// step below is a room of tools/host/; the run's model, its decisions and
// its outputs are tools/run/ and tools/report/.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/libmmi.h"
#include "tools/common/clock.h"
#include "tools/common/host_stderr.h"
#include "tools/common/write_all.h"
#include "tools/host/ending.h"
#include "tools/host/flow.h"
#include "tools/host/locations.h"
#include "tools/host/module.h"
#include "tools/host/module_events.h"
#include "tools/host/options.h"
#include "tools/host/outputs.h"
#include "tools/host/phone.h"
#include "tools/host/process_setup.h"
#include "tools/host/replies.h"
#include "tools/host/script.h"
#include "tools/host/script_file.h"
#include "tools/host/setup.h"
#include "tools/host/streams.h"
#include "tools/host/ticker.h"
#include "tools/host/versions.h"
#include "tools/host/watcher.h"
#include "tools/run/run_core.h"

namespace {

// The script's main part and its teardown. A refused line is said before
// the teardown runs.
mmi::ending run_whole_script(mmi::run_core* run, const mmi::loaded_module& module,
                             mmi::script_reader* script, mmi::flow_settings settings,
                             std::string* error) {
  mmi::script_flow flow(run, module, script, settings);
  mmi::ending how = flow.run_main(error);
  if (how == mmi::ending::bad_input) {
    mmi::write_all(mmi::host_stderr(), "mmi-host: " + *error + "\n");
    error->clear();
  }
  return flow.run_teardown(how, error);
}

}  // namespace

int main(int argc, char** argv) {
  mmi::closed_streams closed = mmi::open_standard_descriptors();
  mmi::options parsed;
  std::string error;
  if (!mmi::parse_options(argc, argv, &parsed, &error)) return mmi::command_line_error(error);
  if (parsed.help) return mmi::show_usage();
  if (std::string problem = mmi::prepare_process(parsed, closed); !problem.empty())
    mmi::usage_error(problem);
  std::string module_path =
      mmi::absolute(parsed.module_path.empty() ? mmi::default_module_path() : parsed.module_path);
  if (parsed.version) return mmi::show_versions(module_path);
  mmi::start_sanitizer_threads();
  int script_fd = -1;
  mmi::script_file_facts script_facts;
  if (!parsed.script_file.empty()) {
    if (std::string problem = mmi::open_script_file(parsed.script_file, parsed.limit_overrides,
                                                    &script_fd, &script_facts);
        !problem.empty())
      mmi::usage_error(problem);
  }

  // Never destroyed, like everything of the run below (held by static
  // pointers): module threads and the exit() handler may still reach them
  // while the process exits.
  static auto* outputs = new mmi::run_outputs;
  if (!outputs->open(parsed, module_path, &error)) mmi::usage_error(error);
  mmi::run_ending::instance().take_outputs(outputs);
  mmi::moved_streams streams;
  if (!mmi::take_standard_streams(&streams, &error)) mmi::usage_error(error);
  if (!mmi::route_module_output(parsed.module_log, outputs->progress(), &error))
    mmi::usage_error(error);
  mmi::run_ending& end_of_run = mmi::run_ending::instance();
  static auto* phone = new mmi::simulated_phone;
  end_of_run.take_phone(phone);
  if (parsed.sim && !phone->open(parsed, &error)) mmi::usage_error(error);
  static auto* module = new mmi::loaded_module;
  if (!mmi::load_module(parsed, module_path, module, &error)) mmi::usage_error(error);

  mmi::run_setup setup =
      mmi::make_setup(parsed, module_path, *phone, script_fd >= 0 ? script_fd : streams.request_fd);
  if (script_fd >= 0) {  // read whole already
    setup.planned = script_facts.requests;
    setup.script_sha256 = script_facts.sha256;
  }
  static auto* run = new mmi::run_core(std::move(setup));
  outputs->attach(run);
  static auto* script = script_fd >= 0
                            ? new mmi::script_reader(parsed.requests, script_fd, parsed.script_file)
                            : new mmi::script_reader(parsed.requests, streams.request_fd);
  mmi::route_replies(run, streams.reply_fd);
  mmi::watch_module(run);
  run->begin(mmi::monotonic_ms(), mmi::utc_now());
  end_of_run.take_run(run, script);
  end_of_run.take_config(libmmi::module_name(module->module), parsed.config, parsed.strict);
  mmi::start_watcher({[] { return run->deadline_ms(); },
                      [&end_of_run] { end_of_run.stop(mmi::ending::timed_out); },
                      [&end_of_run](int signal, int nth) {
                        // A second signal ends the run at once, teardown or not.
                        if (nth == 1) {
                          end_of_run.stop_once(mmi::ending::interrupted, signal);
                        } else {
                          end_of_run.end(mmi::ending::interrupted, signal);
                        }
                      }});
  mmi::start_ticker(outputs->progress());

  mmi::ending how =
      run_whole_script(run, *module, script, {parsed.fail_fast, parsed.repeat}, &error);
  if (how == mmi::ending::failed_fast) return end_of_run.end(how);
  std::fflush(stdout);
  // Known only once the whole script is read: a mistyped name in --limits.
  std::vector<std::string> unknown_limits = run->limits_of_no_measurement();
  if (how == mmi::ending::completed && !unknown_limits.empty()) {
    error = "--limits names " + unknown_limits.front() + ", which is no measurement of the script";
    how = mmi::ending::bad_input;
  }
  if (how == mmi::ending::bad_input && !error.empty())
    mmi::write_all(mmi::host_stderr(), "mmi-host: " + error + "\n");
  return end_of_run.end(how);
}
