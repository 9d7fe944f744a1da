// How numbers are written wherever a person reads them (the text tables
// and the page), so both show the same figures.
#pragma once

#include <optional>
#include <string>

namespace mmi_results {

std::string percent_text(double fraction);  // "87.5%"
std::string number_text(double v);          // six significant digits: "9876.33", "0.0012"
std::string number_text(const std::optional<double>& v);  // "-" for none
std::string cpk_text(const std::optional<double>& v);     // "1.23", "-" for none
// As mmi-host spells them (records/limits_text.h): ">= 900", "== 5", "1..2".
std::string limits_text(const std::optional<double>& low, const std::optional<double>& high);

}  // namespace mmi_results
