// What the module's files share among themselves and keep from the host.
#pragma once

#include "host/mmi.h"

// Driver commands selected from the configuration on each entry call.
// Null until the first entry call selects them; running null runs nothing.
extern const char* g_pwr_cntl_cmd_2g;
extern const char* g_pwr_cntl_cmd_5g;
extern const char* g_txpower_11g_cmd;

// Configuration: the module's keys are read on every entry call (each a
// text, or null when absent), and the selection is made from what they held.
constexpr int kConfigKeyCount = 3;
void query_config(const char* domain, const char* values[kConfigKeyCount]);
void select_commands(const char* const values[kConfigKeyCount]);

// Request lifecycle shared by the three dispatchers: semaphore, parameter
// log, verdict reset, routing, semaphore close, pause, release, verdict.
using request_router = void (*)(const request_params* request, int version);
int run_request(request_router route, int version);

// Request semaphore: opened and closed by the lifecycle, posted by the
// button callbacks from any thread.
void request_semaphore_open();
void request_semaphore_close();
int request_semaphore_post();

// The word at an index of the request, or null when the request does not
// carry it. Index 1 is the verb.
const char* request_word(const request_params* request, int index);
bool word_is(const request_params* request, int index, const char* keyword);

// Replies: one constant text per reply, sent as it is.
void reply(const char* text);
// Failure exit of the WCN verbs: the failure reply, then the verdict -1.
void fail(const char* text);

// Command runner internals.
void run_command(const char* command);  // fire and forget; null runs nothing
void capture(const char* command, char* destination, int capacity, int limit);
void clear_result();
bool result_has_text();

// Starts a worker in a detached thread with a null argument.
bool start_worker(void* (*worker)(void*));
// A worker thread could not be started: the process cannot go on.
[[noreturn]] void start_failure(const char* reply_text);
