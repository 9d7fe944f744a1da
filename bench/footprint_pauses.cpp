#include "bench/footprint_pauses.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

using footprint::kTimeScale;

// The pauses the module makes, scaled down (see the top of footprint.cpp).

extern "C" int usleep(useconds_t microseconds) {
  long scaled = static_cast<long>(microseconds) / kTimeScale;
  timespec pause{scaled / 1000000, (scaled % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  return 0;
}

extern "C" unsigned sleep(unsigned seconds) {
  usleep(static_cast<useconds_t>(seconds) * 1000000U);
  return 0;
}
