// The picture's table of requests, those not run included, with the reason
// each did not pass: the bands name only what fits on them.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/report/svg_writer.h"
#include "tools/report/time_map.h"

namespace mmi::picture {

// The requests the table lists: all of a run of a few hundred; of a longer
// one as many of those that did not pass: those that ended in an error
// first, then those that failed, then those that did not run, each in order.
struct table_rows {
  std::vector<std::size_t> listed;  // positions in run::requests, in order
  std::size_t passed_left_out = 0;
  std::size_t failed_left_out = 0;
  std::size_t not_run_left_out = 0;
  bool reasons = false;  // a listed request has a reason to show: one wide column
  [[nodiscard]] bool any_left_out() const {
    return passed_left_out + failed_left_out + not_run_left_out > 0;
  }
};

table_rows choose_table_rows(const run& r);
double table_bottom(const table_rows& rows, double top);
// converted: the run's texts are already as its report carries them.
double write_table(svg_writer* svg, const run& r, const time_map& map, const table_rows& rows,
                   double top, bool converted);

}  // namespace mmi::picture
