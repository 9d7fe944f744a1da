// On a terminal, keeps the progress line's running time current, so a
// person at the keyboard can tell a hanging tool from a pause.
#pragma once

namespace mmi {

class progress_line;

// Starts the ticker thread, which has the line redraw itself every tenth
// of a second while a request runs; with no line (standard error is not a
// terminal), does nothing. Call once, before the first request.
void start_ticker(progress_line* line);

}  // namespace mmi
