/*
 * Turns each request, reply and verdict into one tab-separated line, written whole with one call.
 */
#include "tools/report/reply_log.h"

#include <cstdio>

#include "common/record_escape.h"

namespace mmi {

void reply_log::write_record(char kind, double ms, const std::string& text) {
  char head[48];
  std::snprintf(head, sizeof head, "%c\t%.3f\t", kind, ms);
  out_->write_record(head + escape_field(text) + "\n");
}

}  // namespace mmi
