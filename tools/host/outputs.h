// The files a run writes besides its standard streams, each by one
// listener: the report, the JUnit file, the reply log, the picture and the
// trace-event file; and the notes on standard error. Opened before the
// simulated phone moves the working directory, so a path that cannot be
// written is a usage error before anything ran.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/host/options.h"
#include "tools/run/listener.h"

namespace mmi {

class run_core;
class progress_line;

class run_outputs {
 public:
  // False with the reason in *error.
  bool open(const options& parsed, std::string* error);
  // Every listener into the run, in the order they write.
  void attach(run_core* core);
  // The progress line, when standard error is a terminal; else null.
  [[nodiscard]] progress_line* progress() const { return progress_; }

 private:
  std::vector<std::unique_ptr<run_listener>> listeners_;
  progress_line* progress_ = nullptr;
};

}  // namespace mmi
