// A run's events made by hand, for the in-process tests of the run core and
// of the listeners that write it out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/run/expectations.h"
#include "tools/run/run_model.h"

namespace mmi_test {

// A request of one word, with the script's lines under it (>, ~, =, @).
inline mmi::request_plan plan(const std::string& text,
                              const std::vector<std::string>& expectation_lines = {}) {
  mmi::request_plan made;
  made.text = text;
  made.words = {text};
  for (const std::string& line : expectation_lines) {
    std::string error;
    EXPECT_TRUE(mmi::add_expectation(line, &made.expected, &error)) << line << ": " << error;
  }
  return made;
}

// A command the module started with system().
inline mmi::command command(long id, int thread, const std::string& text, double ms) {
  mmi::command made;
  made.id = id;
  made.thread = thread;
  made.call = "system";
  made.text = text;
  made.start_ms = ms;
  return made;
}

}  // namespace mmi_test
