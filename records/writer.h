// The writer's pieces of a record (tools/report/jsonl_writer.cpp fills in
// the rest): the fields every record opens with, and a record as its line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mmi::records {

// {"record":KIND}; a header's also carries the format written, kReportFormat.
nlohmann::ordered_json opening(const char* kind);

// The record as one line: JSON with its keys in the order given, text that
// is not UTF-8 with U+FFFD in place of each bad byte, a line feed.
std::string line_of(const nlohmann::ordered_json& record);

}  // namespace mmi::records
