/*
 * Turns the lines of a report into typed records and hands them on one at a time. The records'
 * reader splits and classifies the lines; the code here reads the JSON keys into a header, request
 * or end record and reports the first error it meets in each. read_report() adds the rules that
 * span lines: a record is passed on only under a header that was read, and a header that fails
 * makes it skip records until the next good one. parse_record() treats a single line without that
 * state and tells its caller through two flags what the line meant.
 */
#include "results/report_reader.h"

#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "records/reader.h"

namespace mmi_results {
namespace {

using json = nlohmann::json;
namespace field = mmi::records::field;

// Typed reads of an object's keys: a key missing or null is "none"; one of
// the wrong type is the record's first error.
class fields {
 public:
  explicit fields(const json& object) : object_(object) {}

  // The pointer leads into the object itself and is valid only as long as that is.
  const json* find(const char* key) const {
    auto found = object_.find(key);
    return found == object_.end() || found->is_null() ? nullptr : &*found;
  }

  std::optional<std::string> text(const char* key) {
    return typed<std::string>(key, &json::is_string, "a text");
  }
  // Whole numbers pass too and are converted, so 5 reads as 5.0.
  std::optional<double> number(const char* key) {
    return typed<double>(key, &json::is_number, "a number");
  }
  // Stricter than number(): 3.0 is a floating-point value in JSON terms here and is refused.
  std::optional<std::int64_t> integer(const char* key) {
    return typed<std::int64_t>(key, &json::is_number_integer, "a whole number");
  }
  std::optional<bool> flag(const char* key) {
    return typed<bool>(key, &json::is_boolean, "true or false");
  }

  // The key's value as JSON text, whatever it holds.
  std::optional<std::string> raw(const char* key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Invalid UTF-8 is replaced by U+FFFD; with the default handler dump() would throw.
    return v->dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // An array's elements; none when missing.
  const json* array(const char* key) {
    const json* v = find(key);
    if (v && !v->is_array()) {
      // The type argument is there only because wrong() is a template; its result is not used.
      wrong<bool>(key, "an array");
      return nullptr;
    }
    return v;
  }

  // The key's value when holds() says the JSON is a T, else the error that
  // it is not what.
  template <typename T>
  std::optional<T> typed(const char* key, bool (json::*holds)() const noexcept, const char* what) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // The check has to come before get(), which throws on most wrong types and would silently cut
    // 3.7 down to 3 for an integer.
    if (!(v->*holds)()) return wrong<T>(key, what);
    return v->get<T>();
  }

  // Gives none so that reading can go on; later errors do not replace the first.
  template <typename T>
  std::optional<T> wrong(const char* key, const char* what) {
    if (error.empty()) error = std::string("\"") + key + "\" is not " + what;
    return std::nullopt;
  }

  // Called after the typed read: a key of the wrong type has set the error by then and is not
  // reported as missing as well.
  void need(bool present, const char* key) {
    if (!present && error.empty()) error = std::string("no \"") + key + "\"";
  }

  // Open to the readers below, which add errors of their own and must test for empty first to keep
  // the earliest.
  std::string error;

 private:
  // A reference, not a copy: the JSON object must outlive this reader.
  const json& object_;
};

// Reads two arrays of the same object, the starts under the key in where and the ends under their
// fixed key. An entry with an error is still appended; the error in f then fails the whole record.
void read_commands(fields& f, const char* where, std::vector<command_start>* starts,
                   std::vector<command_end>* ends) {
  const char* ends_key = field::kEnds;
  if (const json* list = f.array(where)) {
    for (const json& item : *list) {
      // An element that is no object ends the reading at once, the ends included. The cast to void
      // throws away the result of wrong(), so that this can be a return.
      if (!item.is_object()) return void(f.wrong<bool>(where, "an array of objects"));
      fields c(item);
      command_start s;
      auto id = c.integer(field::kId);
      c.need(id.has_value(), field::kId);
      // The 0 only fills the field: without an id the record already has its error.
      s.id = id.value_or(0);
      s.thread = c.integer(field::kThread);
      s.call = c.text(field::kCall);
      s.text = c.text(field::kText);
      s.start_ms = c.number(field::kStartMs);
      s.end_ms = c.number(field::kEndMs);
      s.status = c.integer(field::kStatus);
      s.exit_code = c.integer(field::kExitCode);
      s.signal = c.integer(field::kSignal);
      s.failed_on_purpose = c.flag(field::kFailedOnPurpose);
      // The entry has its own reader, so its error must be carried over to the record's, with the
      // array's key in front to tell where it arose.
      if (!c.error.empty() && f.error.empty()) f.error = std::string(where) + ": " + c.error;
      starts->push_back(std::move(s));
    }
  }
  if (const json* list = f.array(ends_key)) {
    for (const json& item : *list) {
      if (!item.is_object()) return void(f.wrong<bool>(ends_key, "an array of objects"));
      fields c(item);
      command_end e;
      auto id = c.integer(field::kId);
      c.need(id.has_value(), field::kId);
      e.id = id.value_or(0);
      e.end_ms = c.number(field::kEndMs);
      e.status = c.integer(field::kStatus);
      e.exit_code = c.integer(field::kExitCode);
      e.signal = c.integer(field::kSignal);
      if (!c.error.empty() && f.error.empty()) f.error = std::string(ends_key) + ": " + c.error;
      ends->push_back(e);
    }
  }
}

// The format is the records' reader's to check (records/reader.h).
bool read_header(const json& object, int format, header_record* h, std::string* error) {
  fields f(object);
  h->format = format;
  h->host = f.text(field::kHost);
  h->station = f.text(field::kStation);
  h->phone = f.text(field::kPhone);
  h->start_utc = f.text(field::kStartUtc);
  // The one key a header must have; the others may be missing, though one of the wrong type still
  // fails the header.
  f.need(h->start_utc.has_value(), field::kStartUtc);
  h->start_ms = f.number(field::kStartMs);
  h->mmi_host_version = f.text(field::kHostVersion);
  h->module_version = f.text(field::kModuleVersion);
  h->module_path = f.text(field::kModulePath);
  h->module_build_id = f.text(field::kModuleBuildId);
  h->script = f.text(field::kScript);
  h->script_sha256 = f.text(field::kScriptSha256);
  h->dispatch = f.text(field::kDispatch);
  h->requests_from = f.text(field::kRequestsFrom);
  h->run_mode = f.integer(field::kRunMode);
  h->sim = f.flag(field::kSim);
  h->strict = f.flag(field::kStrict);
  h->fail_fast = f.flag(field::kFailFast);
  h->timeout_s = f.number(field::kTimeoutS);
  h->config = f.raw(field::kConfig);
  // The same run, from whichever copy of its file, however far that copy
  // had grown: its run_id, or for a header written before there were run
  // ids the key it always had (host, moment, module), so an older file sent
  // again adds nothing twice.
  auto key_part = [&](const char* key) {
    // The object is const, where [] on a missing key is undefined behaviour, hence the test. A
    // null keeps the place of a missing part, so that the key has four parts in every case.
    return object.contains(key) ? object[key] : json(nullptr);
  };
  json key = json::array({key_part(field::kHost), key_part(field::kStartUtc),
                          key_part(field::kStartMs), key_part(field::kModulePath)});
  // A run id that is empty or no text falls back to the four parts. The two kinds of key cannot
  // collide, as one array has two elements and the other four.
  if (auto it = object.find(field::kRunId);
      it != object.end() && it->is_string() && !it->get<std::string>().empty())
    key = json::array({field::kRunId, *it});
  // The key is text, so another order of the parts or other dump settings would give the same run
  // a different key.
  h->run_key = key.dump(-1, ' ', false, json::error_handler_t::replace);
  *error = f.error;
  return f.error.empty();
}

// Index, text and outcome are required; round and attempt count as 1 when missing. The request is
// filled in even when the result is false.
bool read_request(const json& object, request_record* q, std::string* error) {
  fields f(object);
  auto index = f.integer(field::kIndex);
  f.need(index.has_value(), field::kIndex);
  q->index = index.value_or(0);
  q->round = f.integer(field::kRound).value_or(1);
  q->attempt = f.integer(field::kAttempt).value_or(1);
  // The test for an earlier error matters: a missing index has become 0 above, and its own message
  // would be overwritten by this one.
  if (f.error.empty() && (q->index < 1 || q->round < 1 || q->attempt < 1))
    f.error = "index, round and attempt count from 1";
  // Stays optional, so that a record that does not say differs from one that says false; teardown
  // below takes missing as false.
  q->final = f.flag(field::kFinal);
  q->teardown = f.flag(field::kTeardown).value_or(false);
  q->line = f.integer(field::kLine);
  auto text = f.text(field::kText);
  f.need(text.has_value(), field::kText);
  q->text = text.value_or("");
  q->start_utc = f.text(field::kStartUtc);
  q->start_ms = f.number(field::kStartMs);
  q->end_ms = f.number(field::kEndMs);
  q->duration_ms = f.number(field::kDurationMs);
  q->verdict = f.integer(field::kVerdict);
  auto outcome = f.text(field::kOutcome);
  f.need(outcome.has_value(), field::kOutcome);
  q->outcome = outcome.value_or("");
  q->no_reply = f.flag(field::kNoReply);
  q->reply_disagrees = f.flag(field::kReplyDisagrees);
  q->replies = f.raw(field::kReplies);
  q->expectation = f.raw(field::kExpectation);
  q->corrected = f.flag(field::kCorrected).value_or(false);
  if (const json* list = f.array(field::kMeasurements)) {
    for (const json& item : *list) {
      if (!item.is_object()) {
        f.wrong<bool>(field::kMeasurements, "an array of objects");
        // Leaves only this loop: the commands are still read, but the record fails in any case.
        break;
      }
      fields m(item);
      measurement out;
      auto name = m.text(field::kName);
      m.need(name.has_value(), field::kName);
      out.name = name.value_or("");
      // A measurement may lack its value, unit and limits; only its name and outcome are required.
      out.value = m.number(field::kValue);
      out.unit = m.text(field::kUnit);
      out.low = m.number(field::kLow);
      out.high = m.number(field::kHigh);
      auto verdict = m.text(field::kOutcome);
      m.need(verdict.has_value(), field::kOutcome);
      out.outcome = verdict.value_or("");
      out.reason = m.text(field::kReason);
      if (!m.error.empty() && f.error.empty()) f.error = "measurements: " + m.error;
      q->measurements.push_back(std::move(out));
    }
  }
  read_commands(f, field::kCommands, &q->commands, &q->ends);
  *error = f.error;
  return f.error.empty();
}

// Only how the run ended is required; counts, status and total may be missing and stay none.
bool read_end(const json& object, end_record* e, std::string* error) {
  fields f(object);
  auto ended = f.text(field::kEnded);
  f.need(ended.has_value(), field::kEnded);
  e->ended = ended.value_or("");
  e->passed = f.integer(field::kPassed);
  e->failed = f.integer(field::kFailed);
  e->not_run = f.integer(field::kNotRun);
  e->exit_status = f.integer(field::kExitStatus);
  e->signal = f.integer(field::kSignal);
  e->total_ms = f.number(field::kTotalMs);
  e->script_sha256 = f.text(field::kScriptSha256);
  read_commands(f, field::kCommands, &e->commands, &e->ends);
  *error = f.error;
  return f.error.empty();
}

// The typed record of one the records' reader read.
bool typed_record(const mmi::records::record& read, record* out, std::string* error) {
  switch (read.kind) {
    case mmi::records::record_kind::header: {
      header_record h;
      // The record is moved out even when reading it failed, so the result has to be looked at
      // before *out is used.
      bool ok = read_header(read.fields, read.format, &h, error);
      *out = std::move(h);
      return ok;
    }
    case mmi::records::record_kind::request: {
      request_record q;
      bool ok = read_request(read.fields, &q, error);
      *out = std::move(q);
      return ok;
    }
    // Handled below the switch, so that every path through the function returns a value.
    case mmi::records::record_kind::end: break;
  }
  end_record e;
  bool ok = read_end(read.fields, &e, error);
  *out = std::move(e);
  return ok;
}

}  // namespace

// Both flags are set whatever the result. *header is also true for a header that could not be
// read, so the caller can tell that the lines after it belong to another run.
bool parse_record(const std::string& line, record* out, std::string* error, bool* refused,
                  bool* header) {
  mmi::records::record read;
  mmi::records::line_kind what = mmi::records::parse_line(line, &read, error);
  *refused = what == mmi::records::line_kind::newer;
  *header =
      *refused || what == mmi::records::line_kind::bad_format ||
      (what == mmi::records::line_kind::record && read.kind == mmi::records::record_kind::header);
  // Only a line the reader accepts gets to the typed reading; for others *out is untouched and
  // *error is what parse_line() left.
  return what == mmi::records::line_kind::record && typed_record(read, out, error);
}

// Both callbacks run during the call and in line order. A bad line is noted and the reading goes
// on; only the end of the input or a failure of the stream stops it.
void read_report(std::istream& in, const std::function<void(long line, const record&)>& take,
                 const std::function<void(const problem&)>& note) {
  using mmi::records::line_kind;
  mmi::records::reader lines(in);
  line_kind what = line_kind::record;
  mmi::records::record read;
  std::string error;
  // no_header lasts until the first header; after that each header, good or bad, decides between
  // reading and skipping.
  enum { no_header, reading, skipping } state = no_header;
  while (lines.next(&what, &read, &error)) {
    long number = lines.line_number();
    // The stream's failure is the caller's to tell (the stream is bad).
    if (what == line_kind::unreadable) return;
    if (what == line_kind::too_long) {
      note({problem::malformed, number, error});
      continue;
    }
    // The same test as in parse_record(): a line refused for its format counts as a header as
    // well.
    bool header = what == line_kind::newer || what == line_kind::bad_format ||
                  (what == line_kind::record && read.kind == mmi::records::record_kind::header);
    record r;
    // typed_record() runs only for an accepted line and then sets the error itself; otherwise the
    // error is still the reader's.
    if (what != line_kind::record || !typed_record(read, &r, &error)) {
      if (what == line_kind::newer) {
        note({problem::refused, number, error});
        // The records that follow belong to the refused run and are dropped without a note each.
        state = skipping;
      } else if (header) {
        // Its records must not join the run of an earlier header.
        note({problem::malformed, number, error + "; the records of its run are skipped"});
        state = skipping;
      } else if (!lines.line_ended()) {
        // Only the last line can lack its line feed, and this is reached only when it could not be
        // read; a last line that reads well is taken as usual.
        note({problem::cut_short, number,
              "the last line is cut short (no line feed): left for a later ingest"});
      } else {
        note({problem::malformed, number, error});
      }
      continue;
    }
    if (header) {
      state = reading;
    } else if (state == no_header) {
      // The state stays as it is, so each such record is noted until a header comes.
      note({problem::malformed, number, "a record before any header"});
      continue;
    }
    if (state == skipping) continue;
    // The record lives only for this turn of the loop; a caller that wants to keep it must copy
    // it.
    take(number, r);
  }
}

}  // namespace mmi_results
