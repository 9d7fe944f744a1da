// The run as JUnit XML (--junit): one test case per request, as CI
// dashboards read it. Written once, when the run ends.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/run_record.h"

namespace mmi_cli {

void write_junit(int fd, const run_setup& setup, const std::vector<request_result>& requests,
                 const std::map<long, command_info>& commands, const std::string& start_utc,
                 double total_ms);

}  // namespace mmi_cli
