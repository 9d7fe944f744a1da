#include "tools/report/reply_log.h"

#include <cstdio>

#include "tools/common/record_escape.h"
#include "tools/common/write_all.h"

namespace mmi {

void reply_log::write_record(char kind, double ms, const std::string& text) const {
  char head[48];
  std::snprintf(head, sizeof head, "%c\t%.3f\t", kind, ms);
  write_all(fd_, head + escape_field(text) + "\n");
}

}  // namespace mmi
