/*
 * Settles which dispatcher and chip a run uses when both the command line and a script's head may
 * name them. rules_for turns the options into rules, take_head_directive holds a head line against
 * them and may change them, and apply_script_head then carries what the head said into the
 * options. A value given on the command line is not replaced by the head.
 */
#include "tools/host/script_head.h"

#include <algorithm>

#include "tools/host/locations.h"

namespace mmi {

namespace {

constexpr char kChipKnob[] = "chip=";

std::string file_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_given(const options& parsed, const std::string& option) {
  return std::any_of(parsed.given.begin(), parsed.given.end(), [&](const std::string& given) {
    // The compared length takes in the "=", so "--dispatch=bcm" matches, while a longer option
    // that merely starts alike does not.
    return given.compare(0, option.size() + 1, option + "=") == 0;
  });
}

// The last --sim-knob chip=..., as the phone takes it; "" when none.
std::string chip_knob(const options& parsed) {
  std::string chip;
  for (const std::string& knob : parsed.sim_knobs) {
    // sizeof counts the closing NUL, hence the - 1: "chip=bcm" gives "bcm". A last knob of just
    // "chip=" gives "", the same as none.
    if (knob.compare(0, sizeof kChipKnob - 1, kChipKnob) == 0)
      chip = knob.substr(sizeof kChipKnob - 1);
  }
  return chip;
}

// Two spellings of one dispatcher ("pronto", "wcn:1") agree.
bool same_dispatcher(const std::string& one, const std::string& other) {
  options first;
  options second;
  std::string ignored;
  // Text that set_dispatcher refuses has no parsed form to compare, so the spelling decides.
  if (!set_dispatcher(&first, one, &ignored) || !set_dispatcher(&second, other, &ignored))
    return one == other;
  return first.dispatch == second.dispatch && first.wcn_version == second.wcn_version;
}

std::string cannot_choose(const std::string& line, const std::string& in_use,
                          const std::string& option) {
  return line + ", but the run's is " + in_use +
         ": a script on standard input cannot choose it; give " + option + " or the script with -f";
}

}  // namespace

script_rules rules_for(const options& parsed, const std::string& module_path, bool head_sets) {
  script_rules rules;
  rules.grammar =
      !parsed.allow_unknown && file_name(module_path) == file_name(default_module_path());
  rules.family = family_of(parsed.dispatch);
  rules.dispatch = parsed.dispatch_text;
  rules.dispatch_given = is_given(parsed, "--dispatch");
  rules.chip = chip_knob(parsed);
  rules.chip_given = !rules.chip.empty();
  rules.sim = parsed.sim;
  rules.head_sets = head_sets;
  return rules;
}

std::string take_head_directive(const directive& given, script_rules* rules, script_head* head) {
  if (given.kind == directive_kind::dispatch) {
    std::string line = "dispatch: " + given.value;
    options chosen;
    std::string why;
    // Relies on set_dispatcher's message holding the word "expects": what stands before it is
    // dropped in favour of the script's own line.
    if (!set_dispatcher(&chosen, given.value, &why))
      return line + ": " + why.substr(why.find("expects"));
    if (!same_dispatcher(given.value, rules->dispatch)) {
      if (rules->dispatch_given) return line + " contradicts --dispatch " + rules->dispatch;
      if (!rules->head_sets)
        return cannot_choose(line, rules->dispatch, "--dispatch " + given.value);
      // Dispatcher and family change together, so that requests are held to the grammar of the
      // dispatcher now in force.
      rules->dispatch = given.value;
      rules->family = family_of(chosen.dispatch);
    }
    // Reached on plain agreement too: the head keeps the script's spelling while the rules keep
    // the run's.
    head->dispatch = given.value;
    return "";
  }
  if (given.kind == directive_kind::chip) {
    std::string line = "chip: " + given.value;
    // With no chip named, "chip: wcn" agrees with the default and "chip: bcm" does not.
    std::string in_use = rules->chip.empty() ? kDefaultChip : rules->chip;
    if (given.value != in_use) {
      // Tested before sim, so a contradiction with the knob is refused on a real phone as well.
      if (rules->chip_given) return line + " contradicts --sim-knob chip=" + rules->chip;
      // On a real phone the chip is what it is: the line plays no part.
      if (!rules->head_sets && rules->sim)
        return cannot_choose(line, in_use, "--sim-knob chip=" + given.value);
      rules->chip = given.value;
    }
    head->chip = given.value;
  }
  return "";
}

std::string apply_script_head(const script_head& head, options* parsed) {
  std::string error;
  if (!head.dispatch.empty() && !is_given(*parsed, "--dispatch") &&
      !set_dispatcher(parsed, head.dispatch, &error))
    return error;
  // The pushed knob is one chip_knob finds, so applying the same head again adds no second one.
  if (!head.chip.empty() && chip_knob(*parsed).empty())
    parsed->sim_knobs.push_back(kChipKnob + head.chip);
  return "";
}

}  // namespace mmi
