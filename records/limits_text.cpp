#include "records/limits_text.h"

namespace mmi::records {

std::string limits_text(const std::optional<std::string>& low,
                        const std::optional<std::string>& high, bool exact) {
  if (exact && low) return std::string(kExactly) + " " + *low;
  if (low && high) return *low + kBetween + *high;
  if (low) return std::string(kAtLeast) + " " + *low;
  if (high) return std::string(kAtMost) + " " + *high;
  return "-";
}

}  // namespace mmi::records
