#include "tools/host/script.h"

#include <utility>

#include "tools/host/words.h"

namespace mmi {

std::string script_reader::at_line(int line) const {
  return where_ + ":" + std::to_string(line) + ": ";
}

script_reader::script_reader(std::vector<std::string> arguments, int request_fd, std::string where)
    : arguments_(std::move(arguments)),
      where_(std::move(where)),
      reader_(arguments_.empty() ? request_fd : -1, &digest_) {}

std::string script_reader::read_sha256() { return arguments_.empty() ? digest_.hex() : ""; }

// One item: a request, an expectation line under the previous one, the end,
// or a line that is refused. With only_ready, the end also when nothing
// more can be read without waiting.
script_reader::item script_reader::read_item(bool only_ready) {
  item found;
  if (!arguments_.empty()) {
    if (next_argument_ < arguments_.size()) {
      found.kind = item_kind::request;
      found.words = split_words(arguments_[next_argument_++]);
    }
    return found;
  }
  if (done_) return found;
  std::string text;
  for (;;) {
    line_status status = reader_.next(&text, only_ready);
    found.line = reader_.line_number();
    if (status == line_status::end) return found;
    if (status != line_status::line) {
      done_ = true;
      found.kind = item_kind::bad;
      found.text = line_problem(where_, found.line, status, reader_.errno_value());
      return found;
    }
    if (is_expectation_line(text)) {
      found.kind = item_kind::expectation;
      found.text = text;
      return found;
    }
    if (parse_request_line(text, &found.words)) {
      found.kind = item_kind::request;
      return found;
    }
  }
}

request_plan script_reader::plan_of(const item& request) {
  request_plan plan;
  plan.line = request.line;
  plan.words = request.words;
  plan.text = join_words(request.words);
  return plan;
}

bool script_reader::next(request_plan* plan, std::string* error) {
  std::lock_guard<std::mutex> lock(guard_);
  item found = read_ahead_ ? *read_ahead_ : read_item(false);
  read_ahead_.reset();
  switch (found.kind) {
    case item_kind::request: *plan = plan_of(found); return true;
    case item_kind::expectation:
      // The expectations under a request are read with it: this one has none.
      *error = at_line(found.line) + "an expectation line before the first request";
      return false;
    case item_kind::bad: *error = found.text; return false;
    case item_kind::end: return false;
  }
  return false;
}

bool script_reader::read_expectations(expectations* expected, std::string* error, bool* complete,
                                      bool wait_for_a_line) {
  std::lock_guard<std::mutex> lock(guard_);
  if (complete != nullptr) *complete = true;
  for (bool first = true;; first = false) {
    item found = read_item(complete != nullptr && !(wait_for_a_line && first));
    // Nothing more ready, and the script goes on: lines may still come.
    if (found.kind == item_kind::end && complete != nullptr && arguments_.empty() && !done_ &&
        !reader_.exhausted())
      *complete = false;
    switch (found.kind) {
      case item_kind::expectation: {
        std::string why;
        if (add_expectation(found.text, expected, &why)) continue;
        done_ = true;
        *error = at_line(found.line) + why;
        return false;
      }
      case item_kind::request: read_ahead_ = std::move(found); return true;
      case item_kind::end: return true;
      case item_kind::bad: *error = found.text; return false;
    }
  }
}

std::vector<request_plan> script_reader::rest() {
  std::vector<request_plan> found;
  std::unique_lock<std::mutex> lock(guard_, std::try_to_lock);
  if (!lock.owns_lock()) return found;
  if (read_ahead_) found.push_back(plan_of(*read_ahead_));
  read_ahead_.reset();
  // A generator on standard input always has more ready: what is listed is
  // bounded, and the ending does not wait for the stream to end.
  std::size_t taken = 0;
  while (taken < kMaxRestBytes && found.size() < kMaxRestRequests) {
    item read = read_item(true);
    taken += read.text.size() + 1;
    for (const std::string& word : read.words) taken += word.size() + 1;
    if (read.kind == item_kind::request) {
      found.push_back(plan_of(read));
    } else if (read.kind == item_kind::expectation && !found.empty()) {
      std::string refused;
      if (!add_expectation(read.text, &found.back().expected, &refused)) return found;
    } else if (read.kind != item_kind::expectation) {
      return found;
    }
  }
  return found;
}

}  // namespace mmi
