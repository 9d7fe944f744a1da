// Button callbacks: the requester's pass and fail buttons, called by the
// host from any of its threads. They overrule the verdict of the request
// that is running.
//
// A press in the 500 ms pause after the request has closed its semaphore
// returns -1 (EINVAL, nothing to post) yet still writes the verdict, and
// the request returns that verdict: the requester's last press decides.
// Do not make a refused post skip the verdict.
#include "module/internal.h"
#include "module/mmi_wifi.h"

int btn_cb_pass(mmi_button*) {
  g_retval.store(0);
  return request_semaphore_post();
}

int btn_cb_fail(mmi_button*) {
  g_retval.store(-1);
  return request_semaphore_post();
}
