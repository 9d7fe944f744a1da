// The request classes that the whole-request benchmark times. Each class
// says what mmi-host is asked, the pauses the request is bound to make, and
// the plain /bin/sh script that does the same work: the same command lines,
// the same pauses, the same replies echoed.
#pragma once

#include <string>
#include <vector>

namespace mmi_bench {

enum step_kind {
  kRun,      // a command line, run by the script's own shell
  kPauseMs,  // sleep for `ms`
  kReply,    // the reply text, printed with printf's %s (no escapes read)
};

struct script_step {
  step_kind kind;
  std::string text;  // command line or reply; blanks at either end kept
  int ms;            // kPauseMs only
};

struct request_class {
  std::string key;                   // short name, for --only and the ctest entries
  std::string family;                // "wcn", "bcm" or "ath"
  std::string dispatch;              // mmi-host --dispatch; empty: the entry
  std::vector<std::string> knobs;    // simulated phone scenario (--sim-knob)
  std::vector<std::string> setup;    // requests before the first measured one
  std::string measured;              // the request that is timed
  std::vector<std::string> between;  // after each measured one: back to where it started
  int floor_ms;                      // the pauses the request must make
  std::string floor_terms;           // what the floor is made of
  std::vector<script_step> reset;    // the script's way back to the start, not timed
  std::vector<script_step> body;     // the script for the measured request
};

const std::vector<request_class>& request_classes();

// The command lines of a script body, in order.
std::vector<std::string> script_commands(const std::vector<script_step>& steps);

// The script as /bin/sh text.
std::string script_text(const std::string& title, const std::vector<script_step>& steps);

}  // namespace mmi_bench
