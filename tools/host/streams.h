// mmi-host's standard streams. Standard output is the requester's channel:
// it carries the replies, verbatim, and nothing else. So the real standard
// output moves to a private descriptor for the replies and descriptor 1
// becomes a copy of standard error, where the module's printf/puts and the
// output of the commands it runs land. Standard input likewise moves aside
// and becomes /dev/null, so a command the module runs cannot eat the
// requests.
#pragma once

#include <string>

namespace mmi {

// Descriptors 0, 1 and 2 open, each closed one on /dev/null, as daemons and
// shells do: otherwise the first file opened (the reply log, the report)
// would become standard error or output. Tells which were closed.
struct closed_streams {
  bool input = false;
  bool output = false;
};
closed_streams open_standard_descriptors();

// Why the standard streams cannot serve a run, or "": the replies are the
// point of it, so a closed standard output is refused before any request;
// standard input must be able to hold the script when no request is given.
std::string standard_stream_problem(const closed_streams& closed, bool requests_given);

// A file mmi-host writes (truncated), or -1 with the reason in *error.
int open_output_file(const std::string& path, const char* what, std::string* error);

// The simulated phone moves the working directory, so every path from the
// command line is made absolute first.
std::string absolute(const std::string& path);

struct moved_streams {
  int reply_fd = -1;    // what was standard output
  int request_fd = -1;  // what was standard input
};

// Moves standard output and input aside as said above. False with the
// reason in *error.
bool take_standard_streams(moved_streams* moved, std::string* error);

// --module-log: descriptors 1 and 2, where the module and its commands
// write, go to the file; mmi-host's own lines keep to a copy of standard
// error (host_stderr()). After take_standard_streams(). False with the
// reason in *error.
bool send_module_output(const std::string& path, std::string* error);

// On a terminal without --module-log: descriptors 1 and 2 go into a pipe
// whose read end (non-blocking) is returned, for the progress line to
// relay (tools/report/progress_line.h); mmi-host's own lines keep to a
// copy of standard error, as above. After take_standard_streams(). -1
// with the reason in *error.
int pipe_module_output(std::string* error);

class progress_line;

// Where the module's output goes: to the --module-log file when one is
// given (module_log not empty), else through the progress line when there
// is one (a terminal), else where it is, standard error. False with the
// reason in *error.
bool route_module_output(const std::string& module_log, progress_line* line, std::string* error);

}  // namespace mmi
