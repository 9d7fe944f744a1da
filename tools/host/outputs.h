// The files a run writes besides its standard streams, each by one
// listener: the report, the JUnit file, the reply log, the picture and the
// trace-event file; and the notes on standard error. Opened before the
// simulated phone moves the working directory, so a path that cannot be
// written is a usage error before anything ran.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "tools/host/options.h"
#include "tools/run/listener.h"

namespace mmi {

class run_core;
class progress_line;

class run_outputs {
 public:
  // False with the reason in *error; also when two outputs are one file or
  // an output is the script (standard input, while it is still there) or
  // the module, before anything is truncated.
  bool open(const options& parsed, const std::string& module_path, std::string* error);
  // Every listener into the run, in the order they write, and every file
  // they write, whose failure the core turns into the exit status.
  void attach(run_core* core);
  // Once the run has finished: each file that could not be written whole
  // is named on standard error.
  void name_lost() const;
  // The progress line, when standard error is a terminal; else null.
  [[nodiscard]] progress_line* progress() const { return progress_; }

 private:
  std::vector<std::unique_ptr<output_file>> files_;
  std::vector<std::unique_ptr<run_listener>> listeners_;
  progress_line* progress_ = nullptr;
};

}  // namespace mmi
