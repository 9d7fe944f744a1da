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
// Thread-safe: the request thread reads; an ending on another thread lists
// what can still be read without waiting (rest()).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/line_reader.h"
#include "tools/host/stream_digest.h"
#include "tools/run/run_model.h"

namespace mmi {

class script_reader {
 public:
  // From the arguments when there are any, else from request_fd; `where`
  // names it in messages ("standard input", or the file given with -f).
  script_reader(std::vector<std::string> arguments, int request_fd,
                std::string where = kStandardInput);

  static constexpr const char* kStandardInput = "standard input";

  // The next request. False at the end, and for a line that is refused,
  // with the reason in *error ("standard input:N: ...").
  bool next(request_plan* plan, std::string* error);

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

 private:
  enum class item_kind { request, expectation, end, bad };
  struct item {
    item_kind kind = item_kind::end;
    int line = 0;
    std::string text;  // the line as read (an expectation) or the reason (bad)
    std::vector<std::string> words;
  };
  item read_item(bool only_ready);
  static request_plan plan_of(const item& request);
  [[nodiscard]] std::string at_line(int line) const;

  std::mutex guard_;  // held by whoever reads
  std::vector<std::string> arguments_;
  std::string where_;
  std::size_t next_argument_ = 0;
  stream_digest digest_;  // before reader_, which adds to it
  line_reader reader_;
  bool done_ = false;
  std::optional<item> read_ahead_;  // a request's line read, the request not yet handed out
};

}  // namespace mmi
