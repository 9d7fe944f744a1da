// Wall-clock times as the report writes them: ISO 8601 UTC with
// milliseconds ("2026-12-23T20:13:18.123Z", common/clock.h's utc_now),
// which sort as text.
#pragma once

#include <optional>
#include <string>

namespace mmi_results {

// A --since/--until bound as given: "YYYY-MM-DD", or that with
// "THH:MM[:SS[.fff]]" and an optional "Z". Returns the text to compare
// start_utc with; for a date alone and `whole_day`, the start of the next
// day (an --until date includes that day). Nothing for another form.
std::optional<std::string> time_bound(const std::string& given, bool whole_day);

}  // namespace mmi_results
