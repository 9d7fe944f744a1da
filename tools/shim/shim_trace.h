// The shim's trace records: MMI_TRACE=1's lines on standard error, for
// people, and MMI_TRACE_FILE's records, for tools and tests (their form:
// docs/run-records.md, "The shim's trace records").
#pragma once

#include <mutex>
#include <string>

// Hidden: only the calls of shim.h are the shim's interface.
namespace shim __attribute__((visibility("hidden"))) {

  // Ids, times and both traces are taken under this one lock, so the trace
  // file is in time order and ids rise with it.
  extern std::mutex g_record_lock;

  // Notes the load's time and opens MMI_TRACE_FILE; while the shim loads.
  void trace_load();

  // The run's clock, in the milliseconds of every record.
  double monotonic_ms();

  // For a reader: quotes around the text, so blanks at either end show, and
  // control characters spelled out, so one call stays one line.
  std::string quoted(const char* text);

  // How a command ended, for people.
  std::string outcome(int status);

  struct trace_record {
    double ms;
    const char* name;  // the RECORD field
    const char* text;
    long id;
    int thread;
    const char* status;  // decimal, or "" when the record has none
    bool failing;
    std::string human;  // the human trace line after the role, or "" for none
  };

  // Under g_record_lock.
  void write_record(const trace_record& r);

}  // namespace )
