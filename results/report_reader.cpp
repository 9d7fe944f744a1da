#include "results/report_reader.h"

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

namespace mmi_results {
namespace {

using json = nlohmann::json;

// Typed reads of an object's keys: a key missing or null is "none"; one of
// the wrong type is the record's first error.
class fields {
 public:
  explicit fields(const json& object) : object_(object) {}

  const json* find(const char* key) const {
    auto found = object_.find(key);
    return found == object_.end() || found->is_null() ? nullptr : &*found;
  }

  std::optional<std::string> text(const char* key) {
    return typed<std::string>(key, &json::is_string, "a text");
  }
  std::optional<double> number(const char* key) {
    return typed<double>(key, &json::is_number, "a number");
  }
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
    return v->dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // An array's elements; none when missing.
  const json* array(const char* key) {
    const json* v = find(key);
    if (v && !v->is_array()) {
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
    if (!(v->*holds)()) return wrong<T>(key, what);
    return v->get<T>();
  }

  template <typename T>
  std::optional<T> wrong(const char* key, const char* what) {
    if (error.empty()) error = std::string("\"") + key + "\" is not " + what;
    return std::nullopt;
  }

  void need(bool present, const char* key) {
    if (!present && error.empty()) error = std::string("no \"") + key + "\"";
  }

  std::string error;

 private:
  const json& object_;
};

void read_commands(fields& f, const char* where, std::vector<command_start>* starts,
                   std::vector<command_end>* ends) {
  const char* ends_key = "ends";
  if (const json* list = f.array(where)) {
    for (const json& item : *list) {
      if (!item.is_object()) return void(f.wrong<bool>(where, "an array of objects"));
      fields c(item);
      command_start s;
      auto id = c.integer("id");
      c.need(id.has_value(), "id");
      s.id = id.value_or(0);
      s.thread = c.integer("thread");
      s.call = c.text("call");
      s.text = c.text("text");
      s.start_ms = c.number("start_ms");
      s.end_ms = c.number("end_ms");
      s.status = c.integer("status");
      s.exit_code = c.integer("exit_code");
      s.signal = c.integer("signal");
      s.failed_on_purpose = c.flag("failed_on_purpose");
      if (!c.error.empty() && f.error.empty()) f.error = std::string(where) + ": " + c.error;
      starts->push_back(std::move(s));
    }
  }
  if (const json* list = f.array(ends_key)) {
    for (const json& item : *list) {
      if (!item.is_object()) return void(f.wrong<bool>(ends_key, "an array of objects"));
      fields c(item);
      command_end e;
      auto id = c.integer("id");
      c.need(id.has_value(), "id");
      e.id = id.value_or(0);
      e.end_ms = c.number("end_ms");
      e.status = c.integer("status");
      e.exit_code = c.integer("exit_code");
      e.signal = c.integer("signal");
      if (!c.error.empty() && f.error.empty()) f.error = std::string(ends_key) + ": " + c.error;
      ends->push_back(e);
    }
  }
}

bool read_header(const json& object, header_record* h, std::string* error, bool* refused) {
  fields f(object);
  auto format = f.integer("format");
  if (!f.error.empty() || (format && *format < 1)) {
    *error = "the header's \"format\" is not a format number";
    return false;
  }
  h->format = static_cast<int>(format.value_or(1));
  if (format && *format > kNewestFormat) {
    *refused = true;
    *error = "report format " + std::to_string(*format) +
             " is newer than this mmi-results reads (1 to " + std::to_string(kNewestFormat) +
             "); update mmi-results to ingest it";
    return false;
  }
  h->host = f.text("host");
  h->station = f.text("station");
  h->phone = f.text("phone");
  h->start_utc = f.text("start_utc");
  f.need(h->start_utc.has_value(), "start_utc");
  h->start_ms = f.number("start_ms");
  h->mmi_host_version = f.text("mmi_host_version");
  h->module_version = f.text("module_version");
  h->module_path = f.text("module_path");
  h->module_build_id = f.text("module_build_id");
  h->script = f.text("script");
  h->script_sha256 = f.text("script_sha256");
  h->dispatch = f.text("dispatch");
  h->requests_from = f.text("requests_from");
  h->run_mode = f.integer("run_mode");
  h->sim = f.flag("sim");
  h->strict = f.flag("strict");
  h->fail_fast = f.flag("fail_fast");
  h->timeout_s = f.number("timeout_s");
  h->config = f.raw("config");
  // The same run, from whichever copy of its file, however far that copy
  // had grown: its run_id, or for a header written before there were run
  // ids the key it always had (host, moment, module), so an older file sent
  // again adds nothing twice.
  auto key_part = [&](const char* key) {
    return object.contains(key) ? object[key] : json(nullptr);
  };
  json key = json::array(
      {key_part("host"), key_part("start_utc"), key_part("start_ms"), key_part("module_path")});
  if (auto it = object.find("run_id");
      it != object.end() && it->is_string() && !it->get<std::string>().empty())
    key = json::array({"run_id", *it});
  h->run_key = key.dump(-1, ' ', false, json::error_handler_t::replace);
  *error = f.error;
  return f.error.empty();
}

bool read_request(const json& object, request_record* q, std::string* error) {
  fields f(object);
  auto index = f.integer("index");
  f.need(index.has_value(), "index");
  q->index = index.value_or(0);
  q->round = f.integer("round").value_or(1);
  q->attempt = f.integer("attempt").value_or(1);
  if (f.error.empty() && (q->index < 1 || q->round < 1 || q->attempt < 1))
    f.error = "index, round and attempt count from 1";
  q->final = f.flag("final");
  q->teardown = f.flag("teardown").value_or(false);
  q->line = f.integer("line");
  auto text = f.text("text");
  f.need(text.has_value(), "text");
  q->text = text.value_or("");
  q->start_utc = f.text("start_utc");
  q->start_ms = f.number("start_ms");
  q->end_ms = f.number("end_ms");
  q->duration_ms = f.number("duration_ms");
  q->verdict = f.integer("verdict");
  auto outcome = f.text("outcome");
  f.need(outcome.has_value(), "outcome");
  q->outcome = outcome.value_or("");
  q->no_reply = f.flag("no_reply");
  q->reply_disagrees = f.flag("reply_disagrees");
  q->replies = f.raw("replies");
  q->expectation = f.raw("expectation");
  q->corrected = f.flag("corrected").value_or(false);
  if (const json* list = f.array("measurements")) {
    for (const json& item : *list) {
      if (!item.is_object()) {
        f.wrong<bool>("measurements", "an array of objects");
        break;
      }
      fields m(item);
      measurement out;
      auto name = m.text("name");
      m.need(name.has_value(), "name");
      out.name = name.value_or("");
      out.value = m.number("value");
      out.unit = m.text("unit");
      out.low = m.number("low");
      out.high = m.number("high");
      auto verdict = m.text("outcome");
      m.need(verdict.has_value(), "outcome");
      out.outcome = verdict.value_or("");
      out.reason = m.text("reason");
      if (!m.error.empty() && f.error.empty()) f.error = "measurements: " + m.error;
      q->measurements.push_back(std::move(out));
    }
  }
  read_commands(f, "commands", &q->commands, &q->ends);
  *error = f.error;
  return f.error.empty();
}

bool read_end(const json& object, end_record* e, std::string* error) {
  fields f(object);
  auto ended = f.text("ended");
  f.need(ended.has_value(), "ended");
  e->ended = ended.value_or("");
  e->passed = f.integer("passed");
  e->failed = f.integer("failed");
  e->not_run = f.integer("not_run");
  e->exit_status = f.integer("exit_status");
  e->signal = f.integer("signal");
  e->total_ms = f.number("total_ms");
  e->script_sha256 = f.text("script_sha256");
  read_commands(f, "commands", &e->commands, &e->ends);
  *error = f.error;
  return f.error.empty();
}

// Lines of a stream, each at most kMaxLineBytes; longer ones are passed
// over without being kept.
class line_source {
 public:
  explicit line_source(std::istream& in) : in_(in) {}

  // False at the end. `ended` tells whether a line feed ended the line.
  bool next(std::string* line, bool* ended, bool* too_long) {
    line->clear();
    *too_long = false;
    for (;;) {
      if (at_ == filled_ && !refill()) {
        *ended = false;
        return !line->empty() || *too_long;
      }
      const char* start = buffer_ + at_;
      const void* feed = std::memchr(start, '\n', filled_ - at_);
      std::size_t length = feed ? static_cast<const char*>(feed) - start : filled_ - at_;
      if (!*too_long) {
        if (line->size() + length > kMaxLineBytes) {
          *too_long = true;
          line->clear();
          line->shrink_to_fit();
        } else {
          line->append(start, length);
        }
      }
      at_ += length;
      if (feed) {
        ++at_;
        *ended = true;
        return true;
      }
    }
  }

 private:
  bool refill() {
    in_.read(buffer_, sizeof buffer_);
    filled_ = static_cast<std::size_t>(in_.gcount());
    at_ = 0;
    return filled_ > 0;
  }

  std::istream& in_;
  char buffer_[1 << 16];
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
};

}  // namespace

bool parse_record(const std::string& line, record* out, std::string* error, bool* refused,
                  bool* header) {
  *refused = false;
  *header = false;
  json object = json::parse(line, nullptr, false);
  if (object.is_discarded()) {
    *error = "not JSON";
    return false;
  }
  if (!object.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  auto kind = object.find("record");
  if (kind == object.end() || !kind->is_string()) {
    *error = "no \"record\" kind";
    return false;
  }
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "header") {
    *header = true;
    header_record h;
    bool ok = read_header(object, &h, error, refused);
    *out = std::move(h);
    return ok;
  }
  if (name == "request") {
    request_record q;
    bool ok = read_request(object, &q, error);
    *out = std::move(q);
    return ok;
  }
  if (name == "end") {
    end_record e;
    bool ok = read_end(object, &e, error);
    *out = std::move(e);
    return ok;
  }
  *error = "unknown record kind \"" + name + "\"";
  return false;
}

void read_report(std::istream& in, const std::function<void(long line, const record&)>& take,
                 const std::function<void(const problem&)>& note) {
  auto source = std::make_unique<line_source>(in);
  std::string line;
  bool ended = false;
  bool too_long = false;
  long number = 0;
  enum { no_header, reading, skipping } state = no_header;
  while (source->next(&line, &ended, &too_long)) {
    ++number;
    if (too_long) {
      note({problem::malformed, number, "longer than " + std::to_string(kMaxLineBytes) + " bytes"});
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    record r;
    std::string error;
    bool refused = false;
    bool header = false;
    if (!parse_record(line, &r, &error, &refused, &header)) {
      if (refused) {
        note({problem::refused, number, error});
        state = skipping;
      } else if (header) {
        // Its records must not join the run of an earlier header.
        note({problem::malformed, number, error + "; the records of its run are skipped"});
        state = skipping;
      } else if (!ended) {
        note({problem::cut_short, number,
              "the last line is cut short (no line feed): left for a later ingest"});
      } else {
        note({problem::malformed, number, error});
      }
      continue;
    }
    if (std::holds_alternative<header_record>(r)) {
      state = reading;
    } else if (state == no_header) {
      note({problem::malformed, number, "a record before any header"});
      continue;
    }
    if (state == skipping) continue;
    take(number, r);
  }
}

}  // namespace mmi_results
