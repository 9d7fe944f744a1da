/*
 * Builds the whole XML report as one string, then hands it to write_all in one call. write_junit
 * counts the outcomes first, because the totals stand in the opening tags, then walks the requests
 * in order and emits a test case for each: a skipped, failure or error element unless it passed,
 * and its replies and commands if it ran. Text from the run goes through xml(), whose flag tells
 * attribute values from element content.
 */
#include "tools/junit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tools/write_all.h"

namespace mmi_cli {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8_length(const std::string& text, std::size_t i) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(i);
  // The lead byte's high bits give the length: 0xc3 >> 5 is 0x6, so 2 bytes; 0xe2 >> 4 is 0xe, so
  // 3. A stray continuation byte such as 0x80 matches none and gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
  // within the string.
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  }
  return length;
}

// XML text or attribute: markup escaped; what XML cannot hold at all (most
// control characters, bytes that are not UTF-8) spelled out as \xNN.
std::string xml(const std::string& text, bool attribute = true) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = utf8_length(text, i);
    // Tab, line feed and carriage return are the control characters XML 1.0 allows; they go on to
    // the switch.
    if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      // Only one byte is consumed, so decoding resumes at the next: 0xc3 followed by 'A' becomes
      // \xc3 and then a plain A.
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // An XML parser turns a raw line feed or tab in an attribute into a blank; a character
      // reference survives.
      case '\n': out += attribute ? "&#10;" : "\n"; break;  // kept in attributes too
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms / 1000.0);
  return text;
}

std::string command_line(const command_info& command) {
  std::string line = "  [" + std::to_string(command.thread == 0 ? 0 : command.thread) + "] " + command.call +
                     " " + command.text;
  if (!command.ended) return line + "  (still running)";
  // -1 is not a wait status, so it is tested before the macros take the value apart. On Linux 256
  // then reads as exit 1, and 9 as signal 9.
  if (command.status == -1) return line + "  (call failed)";
  if (WIFEXITED(command.status)) return line + "  (exit " + std::to_string(WEXITSTATUS(command.status)) + ")";
  if (WIFSIGNALED(command.status)) return line + "  (signal " + std::to_string(WTERMSIG(command.status)) + ")";
  return line;
}

// The parts add up: a request with an unmet expectation, a nonzero verdict and no reply gets all
// three. The result is empty when none applies.
std::string failure_text(const request_result& request) {
  std::string text;
  if (request.expected.any() && !request.checked.met) {
    text += side_by_side(request.expected, request.received, request.verdict);
  }
  if (request.verdict != 0) text += "verdict " + verdict_word(request.verdict) + "\n";
  if (request.no_reply) text += "no reply\n";
  return text;
}

}  // namespace

void write_junit(int fd, const run_setup& setup, const std::vector<request_result>& requests,
                 const std::map<long, command_info>& commands, const std::string& start_utc,
                 double total_ms) {
  int failures = 0, errors = 0, skipped = 0;
  for (const request_result& request : requests) {
    if (request.outcome == "fail") ++failures;
    if (request.outcome == "not_run") ++skipped;
    // Whatever is not pass, fail or not_run counts as an error, matching the last branch of the
    // test case loop.
    if (request.outcome != "fail" && request.outcome != "not_run" && request.outcome != "pass") ++errors;
  }
  char host[256] = "";
  // The zeroed buffer and the size less one keep a terminator even when the name is cut short; on
  // failure the name stays empty.
  gethostname(host, sizeof host - 1);
  std::string suite = setup.phone.empty() ? "mmi-host" : "mmi-host." + setup.phone;
  std::string counts = " tests=\"" + std::to_string(requests.size()) + "\" failures=\"" +
                       std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                       "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds(total_ms) + "\"";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"mmi-host\"" + counts + ">\n";
  out += "  <testsuite name=\"" + xml(suite) + "\"" + counts + " hostname=\"" + xml(host) +
         "\" timestamp=\"" + xml(start_utc) + "\">\n";
  out += "    <properties>\n";
  auto property = [&out](const std::string& name, const std::string& value) {
    // Empty values are left out. The name is not escaped, so it must be a plain literal as below.
    if (!value.empty()) out += "      <property name=\"" + name + "\" value=\"" + xml(value) + "\"/>\n";
  };
  property("station", setup.station);
  property("phone", setup.phone);
  property("module_path", setup.module_path);
  property("module_build_id", setup.module_build_id);
  property("dispatch", setup.dispatch);
  out += "    </properties>\n";
  for (const request_result& request : requests) {
    // Requests without a script line are named by their index instead.
    std::string where = request.line > 0 ? "line " + std::to_string(request.line) : "request " + std::to_string(request.index);
    out += "    <testcase name=\"" + xml(std::to_string(request.index) + ": " + request.text) + "\" classname=\"" +
           xml(suite) + "\" time=\"" + seconds(request.ran ? request.end_ms - request.start_ms : 0) + "\">\n";
    if (request.outcome == "not_run") {
      out += "      <skipped message=\"not run\"/>\n";
    } else if (request.outcome == "fail") {
      // The first cause that holds gives the message, and an unmet expectation outranks the
      // verdict; the element's body still lists every cause.
      std::string message = request.expected.any() && !request.checked.met ? "not as the script expects"
                            : request.verdict != 0                         ? "verdict " + verdict_word(request.verdict)
                                                                           : "no reply (--strict)";
      out += "      <failure message=\"" + xml(where + ": " + message) + "\" type=\"" +
             (request.expected.any() && !request.checked.met ? "expectation" : "verdict") + "\">" +
             xml(failure_text(request), false) + "</failure>\n";
    } else if (request.outcome != "pass") {
      out += "      <error message=\"" + xml(where + ": " + request.outcome) + "\" type=\"" + xml(request.outcome) +
             "\">" + xml(failure_text(request), false) + "</error>\n";
    }
    if (request.ran) {
      std::string output = "replies:\n";
      for (const auto& reply : request.replies) output += reply.text;
      if (!output.empty() && output.back() != '\n') output += "\n";
      output += "commands:\n";
      for (long id : request.command_ids) {
        // An id with no entry in the map is passed over.
        auto command = commands.find(id);
        if (command != commands.end()) output += command_line(command->second) + "\n";
      }
      // Element content, so line feeds stay raw and the listing stays readable.
      out += "      <system-out>" + xml(output, false) + "</system-out>\n";
    }
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  mmi_io::write_all(fd, out);
}

}  // namespace mmi_cli
