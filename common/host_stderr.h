// Where mmi-host's own lines go (its notes, the verdicts, the summary, the
// progress line): standard error, or, under --module-log, the copy of the
// terminal's standard error kept aside while descriptors 1 and 2, which the
// module and its commands write to, go to the log file.
#pragma once

namespace mmi {

int host_stderr();
// Once, before the run begins.
void set_host_stderr(int fd);

}  // namespace mmi
