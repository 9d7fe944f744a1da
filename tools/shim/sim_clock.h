// The simulated clock of a run on the simulated phone, inside the shim.
//
// Time moves only when every thread that takes part sleeps on it and no
// command runs; it then jumps to the earliest wake-up. Those that take part:
// the request thread (the one that loaded the shim), every thread the module
// creates, and the host's alarm (its --timeout watchdog). One of them runs at
// a time: it holds the turn until it sleeps on the clock or ends, and the
// turn passes in a fixed order (wake-up time, then the order they went to
// sleep in), so the same run gives the same order of events on any machine.
//
// A command runs on the turn of the thread that started it. A simulated tool
// of that command that sleeps on the clock (over a socket, sim/clock_client)
// lends the turn out until it wakes; a tool that dies asleep gives it back.
// A command has only one such tool asleep at a time in the module's lines
// (a pipeline pairs one tool with grep); were two of one command asleep at
// once, the first to wake would run without holding up the clock.
//
// Nothing here runs until mmi_shim_clock_start(); until then, and in every
// run on the real clock, the shim's calls behave as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace shim_clock {

// Makes the simulated clock ready, with the calling thread as the request
// thread holding the turn; false when its socket cannot be made. Then the
// caller starts a thread of its own (taking no part) in serve_tools(), and
// calls started().
bool start();
void serve_tools();
void started();

// Moves the clock, just started, on to at ns in whole milliseconds when
// that is later; the epoch moves with it.
void not_before(std::int64_t at);

// The watchdog's alarm at `at` ns (-1: none): `byte` to fd when it is due,
// and the turn held until it is set again.
void set_alarm(std::int64_t at, int fd, char byte);

// Whether the run's clock is the simulated one.
bool simulated();

// The run's clock: simulated, or CLOCK_MONOTONIC; nanoseconds.
std::int64_t now_ns();

// Where the simulated clock started (its value at mmi_shim_clock_start).
std::int64_t epoch_ns();

// The calling thread takes part (the request thread or a module thread).
bool takes_part();

// Asleep on the clock for ns, in turn; for a thread that takes part.
void sleep_for(std::int64_t ns);

// A module thread that will take part, from its creator's pthread_create
// (null on the real clock); not_started() when it never started.
struct participant;
participant* thread_coming(int number);
void thread_not_started(participant* coming);
// First on the new thread, before anything instrumented runs there.
void thread_starting(participant* coming);
// Last on a thread that took part: its turn passes on.
void thread_leaving();

// The calling thread, if it takes part, waits for its turn: first in every
// call of the shim that records something or starts a command, so that
// records and commands keep the clock's order.
void hold_turn();

// A command of the calling thread starts and ends (system, popen ... pclose).
void command_starts(long id);
void command_ends(long id);

// The two variables a command's tools find the clock by: MMI_CLOCK_SOCKET
// and MMI_CLOCK_COMMAND, as NAME=VALUE entries; empty on the real clock.
std::vector<std::string> command_variables(long id);

}  // namespace shim_clock
