// The requests of a run: the command-line arguments, or the request script
// on standard input, read one bounded line at a time as the run goes, so a
// program that feeds requests one by one and waits for each reply works as
// before. A request is handed out as soon as its line is read; the
// expectation lines under it are read after it ran, up to the next
// request's line, which is then kept for the next call.
//
// A script given as a file is first read whole by check_script() (the
// phone is not touched before every line of it has been taken).
//
// Directive lines (directives.h) come out as steps too: a pause as a plan
// of its own, a retry line with the expectations of its request, and the
// line "teardown:" marks every step after it as the teardown's. The head's
// dispatch: and chip: lines are held to the rules (script_head.h), and so
// is every request line; the arguments are sent as given.
//
// Thread-safe: the request thread reads; an ending on another thread lists
// what can still be read without waiting (rest()).
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/line_reader.h"
#include "tools/host/script_head.h"
#include "tools/host/stream_digest.h"
#include "tools/run/run_model.h"

namespace mmi {

class script_reader {
 public:
  // From the arguments when there are any, else from request_fd; `where`
  // names it in messages ("standard input", or the file given with -f).
  script_reader(std::vector<std::string> arguments, int request_fd,
                std::string where = kStandardInput, script_rules rules = {});

  static constexpr const char* kStandardInput = "standard input";

  // The next step: a request or a pause. False at the end, and for a line
  // that is refused, with the reason in *error ("standard input:N: ...").
  bool next(request_plan* plan, std::string* error);

  // Whether the script holds a teardown section that can be reached
  // without waiting: its line was read, or is among the lines ready (they
  // are kept for next()); past a refused line too. With try_only, false
  // at once while the request thread is reading.
  bool teardown_ahead(bool try_only = false);

  // Takes the requests before the teardown section, which the run leaves,
  // with their expectations (a bad line among them is passed over); after
  // teardown_ahead() said there is one. next() then hands out its steps.
  std::vector<request_plan> skip_to_teardown();

  // The expectation lines under the request last handed out, added to
  // *expected. False, with the reason in *error, for a malformed one; those
  // read before it are in *expected all the same. With `complete`, only
  // what can be read without waiting: *complete then tells whether the
  // next request's line or the script's end was reached, so that no more
  // expectation lines can follow; with wait_for_a_line as well, it waits
  // for the first line, then takes what is ready.
  bool read_expectations(expectations* expected, std::string* error, bool* complete = nullptr,
                         bool wait_for_a_line = false);

  // What can still be read without waiting, for the "not run" records: the
  // request read while reading the previous one's expectations, and more,
  // with their expectations, up to kMaxRestRequests requests or
  // kMaxRestBytes of lines. Gives up when the request thread is reading.
  std::vector<request_plan> rest();
  static constexpr std::size_t kMaxRestRequests = 1000;
  static constexpr std::size_t kMaxRestBytes = std::size_t{1} << 20;

  // The SHA-256 of the script as far as it was read; "" for requests from
  // the arguments. Does not wait for a request thread that is reading.
  std::string read_sha256();

  // What the script's head said, as far as it was read.
  [[nodiscard]] script_head head() const { return head_; }

 private:
  enum class item_kind { request, expectation, pause, retry, teardown, end, bad };
  struct item {
    item_kind kind = item_kind::end;
    int line = 0;
    std::string text;  // the line as read (an expectation) or the reason (bad)
    std::vector<std::string> words;
    int pause_ms = 0;
    retry_rule retry;
  };
  // The next item, the queued ones first; past_refusal reads on after a
  // refused line, as a look for the teardown does.
  item read_item(bool only_ready, bool past_refusal = false);
  item read_new_item(bool only_ready, bool past_refusal);
  item classified(int line, const std::string& text);
  item refusal(int line, const std::string& why);
  [[nodiscard]] request_plan plan_of(const item& step) const;
  [[nodiscard]] std::string at_line(int line) const;
  [[nodiscard]] bool teardown_queued() const;
  bool look_for_teardown();

  std::mutex guard_;  // held by whoever reads
  std::vector<std::string> arguments_;
  std::string where_;
  script_rules rules_;
  std::size_t next_argument_ = 0;
  stream_digest digest_;  // before reader_, which adds to it
  line_reader reader_;
  bool done_ = false;
  std::deque<item> queued_;  // read, not yet handed out (a request's line, a look ahead)
  script_head head_;
  bool past_head_ = false;         // a step was read: no more head lines
  bool teardown_read_ = false;     // the line "teardown:" was read
  bool in_teardown_ = false;       // ... and handed out: steps are the teardown's
  bool refused_ = false;           // done_ by a refused line
  std::string sha256_at_refusal_;  // the hash as it stood, while no teardown follows it
  enum class last_step { none, request, pause } last_ = last_step::none;
};

}  // namespace mmi
