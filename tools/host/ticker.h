// On a terminal, shows how long a slow request has been running, so a
// person at the keyboard can tell a hanging tool from a pause.
#pragma once

namespace mmi {

// Starts the ticker thread when standard error is a terminal; otherwise
// begin() and end() do nothing. Call once, before the first request.
void start_ticker();

// Around each request: after a second, "[ 1.2 s]" is redrawn on standard
// error until end(), which erases it.
void ticker_begin();
void ticker_end();

}  // namespace mmi
