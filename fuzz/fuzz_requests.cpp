// Fuzz target over request records, through all three dispatchers.
//
// An input is lines; each line is one step (anything else is ignored):
//   D C WORDS  a request: D the dispatcher (e the module's entry, 0 prima,
//              1 pronto, 2 a WCN version that does not exist, b Broadcom,
//              a Atheros), C the record's count (- for -1, 0-9, or * for
//              every entry given; more than given is cut to what is given),
//              WORDS split on single blanks (so two blanks give an empty
//              word). Index 0 is "WIFI", so the entries given are the words
//              and one.
//   mN         the host's run mode for later entry calls
//   kI=VALUE   configuration key I (0 wifi_power_type, 1 wifi_power_type_5G,
//              2 wifi_11g_power); kI alone removes it
//   oTEXT      every later popen prints TEXT (\n, \0, \xHH and \\ escaped)
//   x          every later popen fails (until the next o line)
//   p, f       the pass or the fail button, between requests
// Example: "e* testmode on\ne* tx 11n 36 ht20\n". The module starts each
// input from a fresh state.
//
// Checks, besides the sanitizers': the record is never read at or past its
// count (the entries there are poisoned), the verdict is 0 or -1 and is the
// one the replies give, the host's request is fetched and released once,
// a declined request touches nothing, commands are printable text of at
// most 1023 characters, and g_result stays a terminated text.
#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/seams.h"
#include "module/internal.h"
#include "module/mmi_wifi.h"

namespace {

constexpr char kTarget[] = "fuzz_requests";
constexpr std::size_t kMaxSteps = 48;  // keeps one input well under a millisecond

// The WCN dispatcher's failure replies: the verdict is -1 exactly when one
// of them was sent.
const char* const kWcnFailures[] = {
    "WIFI open failed!\n",
    "WIFI test failed!\n",
    "WIFI connect softap failed!\n",
    "WIFI setband failed with invalid argument!\n",
    "wifi is not in testmode, please turn on it first!\n",
};
constexpr char kNotTestMode[] = "wifi is not in testmode, please turn on it first!\n";

[[noreturn]] void fault(const std::string& what) { fuzz::fault(kTarget, what); }

// Into `out`, which keeps its room from one execution to the next.
void unescape(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    char e = in[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == '0') {
      out += '\0';
    } else if (e == 'x' && i + 2 < in.size()) {
      const char digits[3] = {in[i + 1], in[i + 2], '\0'};
      out += static_cast<char>(std::strtol(digits, nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
}

void split_blanks(std::string_view text, std::vector<std::string>& words) {
  for (;;) {
    std::size_t blank = text.find(' ');
    words.emplace_back(text.substr(0, blank));
    if (blank == std::string_view::npos) return;
    text.remove_prefix(blank + 1);
  }
}

void reset_module() {
  g_wifi_normal_en.store(0);
  g_wifi_testmode_en.store(0);
  g_iwpriv_ftm_en.store(0);
  g_retval.store(0);
  std::memset(g_result, 0, sizeof g_result);
  g_pwr_cntl_cmd_2g = nullptr;
  g_pwr_cntl_cmd_5g = nullptr;
  g_txpower_11g_cmd = nullptr;
}

void check_commands() {
  const fuzz::text_log& commands = fuzz::recorded().commands;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::string_view command = commands[i];
    if (command.size() > 1023) fault("a command longer than 1023 characters");
    for (unsigned char c : command)
      if (c < 0x20 || c > 0x7e)
        fault("a command with request bytes in it: " + std::string(command));
  }
}

// A word as the module reads it: a C string, so up to its first NUL byte.
bool reads_as(const std::string& word, const char* text) {
  return std::strcmp(word.c_str(), text) == 0;
}

int call(char dispatcher) {
  switch (dispatcher) {
    case 'e': return wifi_main(fuzz::module_handle());
    case '0': return wcntest(0);
    case '1': return wcntest(1);
    case '2': return wcntest(2);
    case 'b': return bcmtest();
    case 'a': return athtest();
  }
  return 0;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
void run_request(char dispatcher, char count_token, std::string_view rest) {
  std::vector<std::string> words = {"WIFI"};
  if (!rest.empty()) split_blanks(rest.substr(rest[0] == ' ' ? 1 : 0), words);
  int entries = static_cast<int>(words.size());
  int count = count_token == '-' ? -1 : count_token == '*' ? entries : count_token - '0';
  if (count > entries) count = entries;

  // Exactly as many pointers as entries, each word a block of its own, and
  // everything at or past the count poisoned: the module may not look there.
  std::vector<char*> values(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) values[i] = words[i].data();
  int readable = count < 0 ? 0 : count;
  ASAN_POISON_MEMORY_REGION(values.data() + readable, (values.size() - readable) * sizeof(char*));
  for (std::size_t i = readable; i < words.size(); ++i)
    ASAN_POISON_MEMORY_REGION(words[i].data(), words[i].size() + 1);

  fuzz::host& host = fuzz::the_host();
  host.params = {count, values.data()};
  host.replies.clear();
  host.get_params_calls = 0;
  host.clean_source_calls = 0;
  fuzz::reset_recorded();

  fuzz::set_faking(true);
  int verdict = call(dispatcher);
  fuzz::set_faking(false);

  ASAN_UNPOISON_MEMORY_REGION(values.data(), values.size() * sizeof(char*));
  for (std::string& word : words) ASAN_UNPOISON_MEMORY_REGION(word.data(), word.size() + 1);
  host.params = {0, nullptr};

  bool declined = dispatcher == 'e' && host.run_mode == 1;
  if (declined) {
    if (verdict != -1 || !host.replies.empty() || host.get_params_calls != 0 ||
        host.clean_source_calls != 0 || !fuzz::recorded().commands.empty())
      fault("a declined request did something");
    return;
  }
  if (host.get_params_calls != 1 || host.clean_source_calls != 1)
    fault("the request was not fetched and released once");
  if (verdict != 0 && verdict != -1) fault("verdict " + std::to_string(verdict));
  if (fuzz::recorded().popens_opened != fuzz::recorded().pcloses) fault("a pipe left open");
  check_commands();
  if (strnlen(g_result, kResultSize) > static_cast<std::size_t>(kResultLimit) + 1023)
    fault("g_result past its limit");

  bool wcn = dispatcher != 'b' && dispatcher != 'a';
  if (!wcn) {
    if (verdict != 0) fault("a Broadcom or Atheros request failed its verdict");
    return;
  }
  // A receive report relays tool output, which may hold any text: there the
  // gate's reply alone tells a failure.
  bool relays = count >= 4 && reads_as(words[1], "rx") && reads_as(words[3], "report");
  bool failed = false;
  if (relays) {
    failed = host.replies.size() == 1 && host.replies[0] == kNotTestMode;
  } else {
    for (std::size_t i = 0; i < host.replies.size(); ++i)
      for (const char* failure : kWcnFailures) failed = failed || host.replies[i] == failure;
  }
  if (verdict != (failed ? -1 : 0))
    fault("verdict " + std::to_string(verdict) + " does not match the replies");
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_module();
  fuzz::host& host = fuzz::the_host();
  host.run_mode = 0;
  static std::string config_values[3];
  for (const char*& value : host.config) value = nullptr;
  fuzz::set_popen_fails(false);
  fuzz::output().clear();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t steps = 0; start <= input.size() && steps < kMaxSteps; ++steps) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    char head = line[0];
    if (head != '\0' && std::strchr("e012ba", head) != nullptr && line.size() >= 2) {
      run_request(head, line[1], line.substr(2));
    } else if (head == 'm' && line.size() >= 2) {
      host.run_mode = line[1] - '0';
    } else if (head == 'k' && line.size() >= 2 && line[1] >= '0' && line[1] <= '2') {
      int key = line[1] - '0';
      if (line.size() >= 3 && line[2] == '=') {
        config_values[key] = line.substr(3);
        host.config[key] = config_values[key].c_str();
      } else {
        host.config[key] = nullptr;
      }
    } else if (head == 'o') {
      fuzz::set_popen_fails(false);
      unescape(line.substr(1), fuzz::output());
    } else if (head == 'x') {
      fuzz::set_popen_fails(true);
    } else if (head == 'p' || head == 'f') {
      (head == 'p' ? btn_cb_pass : btn_cb_fail)(nullptr);
    }
  }
  return 0;
}
