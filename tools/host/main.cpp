// mmi-host: loads the Wi-Fi test module the way the factory test host does
// and runs requests through it, one at a time, in this one process. Each
// step below is a room of tools/host/; the run's model, its decisions and
// its outputs are tools/run/ and tools/report/.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/host_stderr.h"
#include "common/write_all.h"
#include "host/libmmi.h"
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
#include "tools/host/results_upload.h"
#include "tools/host/run_clock.h"
#include "tools/host/script.h"
#include "tools/host/script_file.h"
#include "tools/host/setup.h"
#include "tools/host/streams.h"
#include "tools/host/ticker.h"
#include "tools/host/versions.h"
#include "tools/host/watcher.h"
#include "tools/run/run_core.h"

// Sets things up in dependency order: options, then the script file, outputs, streams, phone,
// module and run. Each object that needs care at the end is handed to run_ending as it comes to
// exist, so a failure in a later step still finds it there.
int main(int argc, char** argv) {
  // POSIX gives a new descriptor the lowest free number, so this comes before anything here opens
  // a file.
  mmi::closed_streams closed = mmi::open_standard_descriptors();
  mmi::options parsed;
  std::string error;
  if (!mmi::parse_options(argc, argv, &parsed, &error)) return mmi::command_line_error(error);
  if (parsed.help) return mmi::show_usage();
  if (std::string problem = mmi::prepare_process(parsed, closed); !problem.empty())
    mmi::usage_error(problem);
  // Made absolute now because opening the simulated phone later moves the working directory, and
  // the module is loaded after that.
  std::string module_path =
      mmi::absolute(parsed.module_path.empty() ? mmi::default_module_path() : parsed.module_path);
  if (parsed.version) return mmi::show_versions(module_path);
  if (std::string problem = mmi::start_run_clock(parsed); !problem.empty())
    mmi::usage_error(problem);
  mmi::start_sanitizer_threads();
  int script_fd = -1;
  mmi::script_file_facts script_facts;
  if (!parsed.script_file.empty()) {
    if (std::string problem = mmi::open_script_file(parsed.script_file, parsed.limit_overrides,
                                                    mmi::rules_for(parsed, module_path, true),
                                                    &script_fd, &script_facts);
        !problem.empty())
      mmi::usage_error(problem);
    // The script's head may change the options, so it is applied before the outputs, the upload,
    // the phone and the module read them. The rules for reading the script are also made again
    // further down, from the changed options.
    if (std::string problem = mmi::apply_script_head(script_facts.head, &parsed); !problem.empty())
      mmi::usage_error(problem);
  }

  // Never destroyed, like everything of the run below (held by static
  // pointers): module threads and the exit() handler may still reach them
  // while the process exits.
  static auto* outputs = new mmi::run_outputs;
  if (!outputs->open(parsed, module_path, &error)) mmi::usage_error(error);
  mmi::run_ending::instance().take_outputs(outputs);
  if (!parsed.results.empty()) {
    // Made before the simulated phone moves the working directory.
    static auto* upload = new mmi::results_upload(parsed.results, parsed.report);
    mmi::run_ending::instance().take_step_after_end([] { upload->send(); });
  }
  mmi::moved_streams streams;
  if (!mmi::take_standard_streams(&streams, &error)) mmi::usage_error(error);
  if (!mmi::route_module_output(parsed.module_log, outputs->progress(), &error))
    mmi::usage_error(error);
  mmi::run_ending& end_of_run = mmi::run_ending::instance();
  static auto* phone = new mmi::simulated_phone;
  // Handed over before open(), so that a usage error from a phone only partly made still reaches
  // it.
  end_of_run.take_phone(phone);
  if (parsed.sim && !phone->open(parsed, &error)) mmi::usage_error(error);
  static auto* module = new mmi::loaded_module;
  // Loading can already run the module's own code, so its output is routed and the phone opened
  // first.
  if (!mmi::load_module(parsed, module_path, module, &error)) mmi::usage_error(error);

  mmi::run_setup setup =
      mmi::make_setup(parsed, module_path, *phone, script_fd >= 0 ? script_fd : streams.request_fd);
  // Only a script file has its request count and digest known before the run starts; a script on
  // standard input is still to be read.
  if (script_fd >= 0) {  // read whole already
    setup.planned = script_facts.requests;
    setup.script_sha256 = script_facts.sha256;
  }
  static auto* run = new mmi::run_core(std::move(setup));
  // The outputs, the reply route and the module watch are all connected before begin(), so they
  // are in place when the run starts.
  outputs->attach(run);
  mmi::script_rules rules = mmi::rules_for(parsed, module_path, false);
  static auto* script =
      script_fd >= 0 ? new mmi::script_reader(parsed.requests, script_fd, parsed.script_file, rules)
                     : new mmi::script_reader(parsed.requests, streams.request_fd,
                                              mmi::script_reader::kStandardInput, rules);
  mmi::route_replies(run, streams.reply_fd);
  mmi::watch_module(run);
  run->begin(mmi::monotonic_ms(), mmi::utc_now());
  // The watcher works on the run taken here, so this must come before start_watching().
  end_of_run.take_run(run, script);
  end_of_run.take_config(libmmi::module_name(module->module), parsed.config);
  end_of_run.start_watching();
  mmi::start_ticker(outputs->progress());

  mmi::ending how =
      mmi::run_whole_script(run, *module, script, {parsed.fail_fast, parsed.repeat}, &error);
  // No reason is waiting to be printed here: the teardown fills `error` only when the main part
  // completed.
  if (how == mmi::ending::failed_fast) return end_of_run.end(how);
  std::fflush(stdout);
  // A line refused in the main part was already reported before the teardown, and `error` cleared.
  // Text left here comes from a line refused in the teardown, so each reason is printed once.
  if (how == mmi::ending::bad_input && !error.empty())
    mmi::write_all(mmi::host_stderr(), "mmi-host: " + error + "\n");
  // Returns for a completed run or bad input; after a timeout or an interruption, end() ends the
  // process itself.
  return end_of_run.end(how);
}
