// The picture's texts: lengths of time, a command's end, a request's tag,
// its hover text and the reason it did not pass, the headline; and a run's
// texts as its report carries them.
#pragma once

#include <string>

#include "tools/run/run_model.h"

namespace mmi::picture {

// "120 ms", "1.70 s", "2:05".
std::string duration_text(double ms);
// The same without the blank, for the narrow gaps between bars: "100ms".
std::string short_duration_text(double ms);
std::string result_text(const command& c);
// Line feeds as blanks, a last one dropped.
std::string one_line(std::string text);

// A text as the report carries it: bytes that are not UTF-8 replaced by
// U+FFFD, as the report's writer replaces them.
std::string as_in_report(const std::string& text);
request as_in_report(const request& drawn);
// The run's texts as its report carries them, so that mmi-host's picture of
// its own run and mmi-timeline's picture of its report are the same file.
run as_in_report(const run& drawn);

// Why a request did not pass, in a few words for its band; empty for one
// that passed or failed by its verdict alone.
std::string band_reason(const run& r, const request& q);
// The same for the table's reason column, the module's verdict included:
// the table says why where a narrow band has no room.
std::string table_reason(const run& r, const request& q);
// A request's number on its band and in the table, with what the script's
// flow made of it: which attempt under a retry line, the teardown's.
std::string request_tag(const request& q);
// What hovering over a request shows.
std::string request_title(const run& r, const request& q);
// Where the run's requests came from, as the headline names it: the
// script's file name, or one of these.
inline constexpr char kScriptFromArguments[] = "arguments";
inline constexpr char kScriptFromStandardInput[] = "standard input";
std::string script_shown(const run_setup& s);
// The picture's first line: the run, its phone, station and script, its
// counts, its time and how it ended.
std::string headline(const run& r);

}  // namespace mmi::picture
