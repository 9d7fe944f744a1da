/*
 * Reads a whole script through script_reader as a trial, then rewinds the same descriptor and
 * hands it over, so the run reads the very file that was checked. The first problem found closes
 * the descriptor and leaves *fd and *facts untouched. A second function catches a script's path
 * given as a request.
 */
#include "tools/host/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "tools/host/script.h"
#include "tools/run/run_core.h"

namespace mmi {

std::string open_script_file(const std::string& path, const std::map<std::string, limits>& limits,
                             const script_rules& rules, int* fd, script_file_facts* facts) {
  int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) return "cannot read script " + path + ": " + std::strerror(errno);
  struct stat info {};
  // Read twice, so it must be a file that can be read again from its start.
  if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(opened);
    return "script " + path + " is not a regular file; feed a stream on standard input";
  }
  script_reader whole(std::vector<std::string>{}, opened, path, rules);
  request_plan plan;
  std::string problem;
  std::set<std::string> measured;
  int counted = 0;
  while (whole.next(&plan, &problem)) {
    // Raised before pauses are skipped, so two requests and one pause count as 3.
    ++counted;
    if (plan.pause_ms) continue;  // a pause has no lines under it
    if (!whole.read_expectations(&plan.expected, &problem)) break;
    // Only names --limits gives: a long script's own names are not kept.
    for (const measurement_rule& rule : plan.expected.measurements) {
      if (limits.count(rule.name) != 0) measured.insert(rule.name);
    }
  }
  // Only a script read to its end has shown all its names; after an earlier stop a valid limit
  // could look unused.
  if (problem.empty()) problem = limits_naming_no_measurement(limits, measured);
  // Reading moved the descriptor's offset; without the rewind the run would start where the check
  // ended.
  if (problem.empty() && lseek(opened, 0, SEEK_SET) != 0)
    problem = "cannot read script " + path + " again: " + std::strerror(errno);
  if (!problem.empty()) {
    close(opened);
    return problem;
  }
  *fd = opened;
  if (facts != nullptr) *facts = {counted, whole.read_sha256(), whole.head()};
  return "";
}

std::string request_naming_a_file(const std::vector<std::string>& requests) {
  for (const std::string& request : requests) {
    struct stat info {};
    if (stat(request.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      return "request \"" + request + "\" names a file; to run it as a script, give -f " + request;
  }
  return "";
}

}  // namespace mmi
