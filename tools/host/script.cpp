/*
 * Turns argument strings or script lines into items and hands them out as steps. A line goes from
 * reader_ through classified() to read_new_item(); read_item() puts queued_ in front of that, so
 * what one call read too far is the next call's first item. next() gives a request or a pause,
 * then read_expectations() takes the lines under it and puts back the step that ends them. The
 * private readers expect guard_ to be held already. A refused line sets done_ and refused_, and
 * until skip_to_teardown() clears done_ only look_for_teardown() reads new lines.
 */
#include "tools/host/script.h"

#include <algorithm>
#include <utility>

#include "tools/host/directives.h"
#include "tools/host/words.h"

namespace mmi {

std::string script_reader::at_line(int line) const {
  return where_ + ":" + std::to_string(line) + ": ";
}

// The choice of descriptor tests the member arguments_, as the parameter has been moved from by
// then; arguments_ must stay declared before reader_. With arguments the reader gets -1 and is
// never asked for a line.
script_reader::script_reader(std::vector<std::string> arguments, int request_fd, std::string where,
                             script_rules rules)
    : arguments_(std::move(arguments)),
      where_(std::move(where)),
      rules_(std::move(rules)),
      reader_(arguments_.empty() ? request_fd : -1, &digest_) {}

std::string script_reader::read_sha256() {
  if (!arguments_.empty()) return "";
  // Lines looked at past a refusal go into digest_ too, so the hash kept at the refusal wins while
  // it is set.
  return sha256_at_refusal_.empty() ? digest_.hex() : sha256_at_refusal_;
}

script_reader::item script_reader::refusal(int line, const std::string& why) {
  item found;
  found.line = line;
  found.kind = item_kind::bad;
  found.text = at_line(line) + why;
  return found;
}

// What a line of the script is: an expectation, a directive, a request.
script_reader::item script_reader::classified(int line, const std::string& text) {
  item found;
  found.line = line;
  if (is_expectation_line(text)) {
    found.kind = item_kind::expectation;
    found.text = text;
    return found;
  }
  directive given;
  std::string why;
  if (!parse_directive(text, &given, &why)) return refusal(line, why);
  if (given.kind != directive_kind::none && given.kind != directive_kind::dispatch &&
      given.kind != directive_kind::chip)
    past_head_ = true;
  switch (given.kind) {
    case directive_kind::dispatch:
    case directive_kind::chip: {
      const char* word = given.kind == directive_kind::dispatch ? "dispatch:" : "chip:";
      const std::string& said =
          given.kind == directive_kind::dispatch ? head_.dispatch : head_.chip;
      if (past_head_)
        return refusal(line, std::string(word) + " belongs at the script's head, before its steps");
      if (!said.empty()) return refusal(line, std::string("a second ") + word + " line");
      // What this leaves in rules_ is what every later request line is checked against.
      std::string problem = take_head_directive(given, &rules_, &head_);
      if (!problem.empty()) return refusal(line, problem);
      return found;  // kind end: read on
    }
    case directive_kind::teardown:
      if (teardown_read_) return refusal(line, "a second teardown: line");
      teardown_read_ = true;
      found.kind = item_kind::teardown;
      return found;
    case directive_kind::pause:
      found.kind = item_kind::pause;
      found.pause_ms = given.pause_ms;
      found.words = split_words(text);
      return found;
    case directive_kind::retry:
      found.kind = item_kind::retry;
      found.retry = given.retry;
      return found;
    case directive_kind::none: break;
  }
  if (!parse_request_line(text, &found.words)) return found;  // blank, or a comment
  past_head_ = true;
  if (rules_.grammar && !known_request(rules_.family, found.words))
    return refusal(line, unknown_request(rules_.family, join_words(found.words)));
  found.kind = item_kind::request;
  return found;
}

// One item read from the script: a request, an expectation line under the
// previous one, a directive, the end, or a line that is refused. With
// only_ready, the end also when nothing more can be read without waiting.
script_reader::item script_reader::read_new_item(bool only_ready, bool past_refusal) {
  item found;
  if (!arguments_.empty()) {
    if (next_argument_ < arguments_.size()) {
      found.kind = item_kind::request;
      // An argument is not classified: it is a request whatever it says, and its line number stays
      // 0.
      found.words = split_words(arguments_[next_argument_++]);
    }
    return found;
  }
  if (done_ && !past_refusal) return found;
  std::string text;
  for (;;) {
    line_status status = reader_.next(&text, only_ready);
    found.line = reader_.line_number();
    if (status == line_status::end) return found;
    if (status != line_status::line) {
      done_ = true;
      refused_ = true;
      found.kind = item_kind::bad;
      found.text = line_problem(where_, found.line, status, reader_.errno_value());
      return found;
    }
    item line = classified(found.line, text);
    if (line.kind == item_kind::bad) {
      done_ = true;
      refused_ = true;
    }
    // An accepted dispatch: or chip: line has the kind end as well, so only line_status::end tells
    // the script's real end.
    if (line.kind != item_kind::end) return line;  // a blank line or a comment: read on
  }
}

script_reader::item script_reader::read_item(bool only_ready, bool past_refusal) {
  if (!queued_.empty()) {
    item found = std::move(queued_.front());
    queued_.pop_front();
    return found;
  }
  return read_new_item(only_ready, past_refusal);
}

request_plan script_reader::plan_of(const item& step) const {
  request_plan plan;
  plan.line = step.line;
  plan.words = step.words;
  plan.text = join_words(step.words);
  // True once next() or skip_to_teardown() has passed the teardown line; rest() sets its own value
  // instead.
  plan.teardown = in_teardown_;
  if (step.kind == item_kind::pause) plan.pause_ms = step.pause_ms;
  return plan;
}

bool script_reader::next(request_plan* plan, std::string* error) {
  std::lock_guard<std::mutex> lock(guard_);
  for (;;) {
    // This may wait for the requester's next line with guard_ held, which is why rest() and
    // teardown_ahead(true) only try the lock.
    item found = read_item(false);
    switch (found.kind) {
      case item_kind::teardown: in_teardown_ = true; continue;
      case item_kind::request:
      case item_kind::pause:
        *plan = plan_of(found);
        last_ = found.kind == item_kind::pause ? last_step::pause : last_step::request;
        return true;
      case item_kind::expectation:
        // The expectations under a request are read with it: this one has none.
        *error = at_line(found.line) + (last_ == last_step::pause
                                            ? "an expectation line under a pause"
                                            : "an expectation line before the first request");
        done_ = true;
        refused_ = true;
        return false;
      case item_kind::retry:
        *error = at_line(found.line) + "a retry line must be under a request";
        done_ = true;
        refused_ = true;
        return false;
      case item_kind::bad: *error = found.text; return false;
      // *error is left untouched here, which is how a caller can tell the end from a refused line.
      case item_kind::end: return false;
    }
  }
}

bool script_reader::read_expectations(expectations* expected, std::string* error, bool* complete,
                                      bool wait_for_a_line) {
  std::lock_guard<std::mutex> lock(guard_);
  if (complete != nullptr) *complete = true;
  for (bool first = true;; first = false) {
    // Without `complete` every read waits. With it none does, except the first when
    // wait_for_a_line is set; an end item may then mean only that no line is ready yet.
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
        refused_ = true;
        *error = at_line(found.line) + why;
        return false;
      }
      case item_kind::retry:
        // The test is on *expected, so a second retry line is caught even when it comes in a later
        // call for the same request.
        if (!expected->retry) {
          expected->retry = found.retry;
          continue;
        }
        done_ = true;
        refused_ = true;
        *error = at_line(found.line) + "a second retry line";
        return false;
      case item_kind::request:
      case item_kind::pause:
      // Back to the front, not the end: with a request and a teardown queued by a look ahead,
      // push_back would put the teardown before that request and make it a teardown step.
      case item_kind::teardown: queued_.push_front(std::move(found)); return true;
      case item_kind::end: return true;
      case item_kind::bad: *error = found.text; return false;
    }
  }
}

bool script_reader::teardown_queued() const {
  return in_teardown_ || std::any_of(queued_.begin(), queued_.end(), [](const item& each) {
           return each.kind == item_kind::teardown;
         });
}

bool script_reader::look_for_teardown() {
  if (teardown_queued()) return true;
  if (!arguments_.empty()) return false;
  // A look past a refused line must not change the hash the run reports
  // when it finds nothing: the run ends at that line as before.
  if (refused_ && sha256_at_refusal_.empty()) sha256_at_refusal_ = digest_.hex();
  // As bounded as the listing of what was not run: a generator on standard
  // input always has more ready, and a teardown past the bound is out of
  // reach.
  std::size_t taken = 0;
  for (std::size_t looked = 0; taken < kMaxRestBytes && looked < kMaxRestRequests; ++looked) {
    // The queued items were searched above, so only new lines are read. All of them are queued,
    // refused ones included, and next() still meets them in script order.
    item found = read_new_item(true, true);
    if (found.kind == item_kind::end) break;
    // Counts one byte more for the text and for each word: a request of two words of 3 and 2
    // letters has no text and counts 1 + 4 + 3 = 8.
    taken += found.text.size() + 1;
    for (const std::string& word : found.words) taken += word.size() + 1;
    queued_.push_back(std::move(found));
    if (queued_.back().kind == item_kind::teardown) {
      sha256_at_refusal_.clear();
      return true;
    }
  }
  return false;
}

bool script_reader::teardown_ahead(bool try_only) {
  std::unique_lock<std::mutex> lock(guard_, std::defer_lock);
  if (try_only) {
    // False here means only that the lock is taken, not that there is no teardown.
    if (!lock.try_lock()) return false;
  } else {
    lock.lock();
  }
  return look_for_teardown();
}

std::vector<request_plan> script_reader::skip_to_teardown() {
  std::lock_guard<std::mutex> lock(guard_);
  std::vector<request_plan> left;
  // Works on queued_ alone and reads nothing: without a teardown in it, the whole queue would be
  // dropped. Pauses, retry lines and refused lines are passed over, as are expectations before the
  // first request taken here.
  while (!in_teardown_ && !queued_.empty()) {
    item found = std::move(queued_.front());
    queued_.pop_front();
    if (found.kind == item_kind::teardown) {
      in_teardown_ = true;
    } else if (found.kind == item_kind::request) {
      left.push_back(plan_of(found));
    } else if (found.kind == item_kind::expectation && !left.empty()) {
      std::string ignored;
      add_expectation(found.text, &left.back().expected, &ignored);
    }
  }
  // What follows is read as the teardown, the refused line behind it.
  if (!reader_.exhausted() && reader_.errno_value() == 0) done_ = false;
  // An expectation that opens the teardown is then not reported as one under a pause from before
  // it.
  last_ = last_step::none;
  return left;
}

std::vector<request_plan> script_reader::rest() {
  std::vector<request_plan> found;
  std::unique_lock<std::mutex> lock(guard_, std::try_to_lock);
  if (!lock.owns_lock()) return found;
  // A local copy, because the teardown lines passed here are listed, not run. What is read is used
  // up all the same: nothing goes back into queued_.
  bool in_teardown = in_teardown_;
  // A generator on standard input always has more ready: what is listed is
  // bounded, and the ending does not wait for the stream to end.
  std::size_t taken = 0;
  while (taken < kMaxRestBytes && found.size() < kMaxRestRequests) {
    item read = read_item(true);
    taken += read.text.size() + 1;
    for (const std::string& word : read.words) taken += word.size() + 1;
    if (read.kind == item_kind::request) {
      request_plan plan = plan_of(read);
      plan.teardown = in_teardown;
      found.push_back(std::move(plan));
    } else if (read.kind == item_kind::expectation && !found.empty()) {
      std::string refused;
      if (!add_expectation(read.text, &found.back().expected, &refused)) return found;
    } else if (read.kind == item_kind::teardown) {
      in_teardown = true;
    } else if (read.kind == item_kind::end || read.kind == item_kind::bad) {
      return found;
    }
  }
  return found;
}

}  // namespace mmi
