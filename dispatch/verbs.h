// Verbs shared between the dispatchers' files.
#pragma once

#include "host/mmi.h"

using verb_handler = void (*)(const request_params* request, int version);

struct route_row {
  const char* keyword;
  verb_handler handler;
};

// Runs the handler of the first row whose keyword is the request's verb;
// a verb that matches none runs nothing.
void dispatch_by_verb(const route_row* routes, int count, const request_params* request,
                      int version);

template <int N>
void route_verb(const route_row (&routes)[N], const request_params* request, int version) {
  dispatch_by_verb(routes, N, request, version);
}

// WCN RF tests: single carrier, transmit, receive.
void wcn_nst(const request_params* request, int version);
void wcn_tx(const request_params* request, int version);
void wcn_rx(const request_params* request, int version);

// "nst on": the single-carrier wave, the same on every chipset.
void single_carrier(const request_params* request);

// The Broadcom and Atheros dispatchers answer the same verbs in the same
// order; their power and state verbs differ only in their workers.
struct chip_family {
  void* (*on)(void*);
  void* (*test_mode)(void*);
  void* (*off)(void*);
  void (*tx)(const request_params* request);
  void (*rx)(const request_params* request);
};
void route_family(const chip_family& family, const request_params* request);
