// What a script's lines are held to: the requests of the run's dispatcher
// (grammar.h), and the directives at its head that say which dispatcher
// and which simulated chip it is for ("dispatch: bcm", "chip: bcm"). A
// script given with -f is read before anything starts, so its head sets
// what the command line leaves open; on standard input the run has
// started already, so the head must agree with it. Either way an option
// that says otherwise is a usage error naming both.
#pragma once

#include <string>

#include "tools/host/directives.h"
#include "tools/host/grammar.h"
#include "tools/host/options.h"

namespace mmi {

// What the script's head said; "" for what it left out.
struct script_head {
  std::string dispatch;
  std::string chip;
};

struct script_rules {
  bool grammar = false;  // requests held against the family's
  request_family family = request_family::wcn;
  std::string dispatch = "entry";  // the run's dispatcher, as --dispatch takes it
  bool dispatch_given = false;
  std::string chip;  // the simulated phone's chip, "" for its default
  bool chip_given = false;
  bool sim = false;        // a simulated phone: chip: plays a part
  bool head_sets = false;  // the head may set what the command line left open
};

// The chip a simulated phone has when no knob names one.
constexpr char kDefaultChip[] = "wcn";

// The rules for a run of `parsed` with the module at module_path: the
// grammar holds for the project's own module (by its file name) unless
// --allow-unknown; head_sets for the first reading of a -f script.
script_rules rules_for(const options& parsed, const std::string& module_path, bool head_sets);

// A dispatch: or chip: line taken: "" when it agrees with the rules or
// may set them (then they, and *head, now say it), else why not.
std::string take_head_directive(const directive& given, script_rules* rules, script_head* head);

// The head of a -f script, read whole, into the options the run is set up
// from: as --dispatch and --sim-knob chip= would.
std::string apply_script_head(const script_head& head, options* parsed);

}  // namespace mmi
