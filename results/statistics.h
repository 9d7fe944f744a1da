// A measurement's spread against its limits, as process capability is
// judged on a line.
#pragma once

#include <optional>
#include <vector>

namespace mmi_results {

struct spread {
  long count = 0;
  double mean = 0, min = 0, max = 0;
  std::optional<double> sd;  // sample standard deviation (n - 1); none below two values
  std::optional<double> cp;  // the limits' span over 6 sd: the spread alone; needs both limits
  std::optional<double>
      cpk;                 // distance of the mean to the nearer limit in 3 sd; one limit: that one
  long out_of_limits = 0;  // values below low or above high
};

spread summarise(const std::vector<double>& values, std::optional<double> low,
                 std::optional<double> high);

}  // namespace mmi_results
