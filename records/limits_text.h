// A measurement's limits as scripts, reports, JUnit and mmi-results spell
// them: ">= 900", "<= 3", "950..1000", "== 5". The numbers come written as
// each program writes its numbers.
#pragma once

#include <optional>
#include <string>

namespace mmi::records {

constexpr char kAtLeast[] = ">=";
constexpr char kAtMost[] = "<=";
constexpr char kExactly[] = "==";
constexpr char kBetween[] = "..";

// Exact: low and high are one value. Neither: "-".
std::string limits_text(const std::optional<std::string>& low,
                        const std::optional<std::string>& high, bool exact);

}  // namespace mmi::records
