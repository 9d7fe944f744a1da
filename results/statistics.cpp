#include "results/statistics.h"

#include <algorithm>
#include <cmath>

namespace mmi_results {

spread summarise(const std::vector<double>& values, std::optional<double> low,
                 std::optional<double> high) {
  spread s;
  // Welford's running mean and sum of squares: no cancellation when the
  // values are large and close together (packet counts near 10000).
  double m2 = 0;
  for (double v : values) {
    if (s.count == 0) s.min = s.max = v;
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
    ++s.count;
    double delta = v - s.mean;
    s.mean += delta / static_cast<double>(s.count);
    m2 += delta * (v - s.mean);
    if ((low && v < *low) || (high && v > *high)) ++s.out_of_limits;
  }
  if (s.count >= 2) s.sd = std::sqrt(m2 / static_cast<double>(s.count - 1));
  if (s.sd && *s.sd > 0 && (low || high)) {
    double nearer = INFINITY;
    if (low) nearer = std::min(nearer, s.mean - *low);
    if (high) nearer = std::min(nearer, *high - s.mean);
    s.cpk = nearer / (3 * *s.sd);
  }
  if (s.sd && *s.sd > 0 && low && high) s.cp = (*high - *low) / (6 * *s.sd);
  return s;
}

}  // namespace mmi_results
