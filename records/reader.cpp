#include "records/reader.h"

#include <cerrno>
#include <cstring>

#include "records/fields.h"

namespace mmi::records {

namespace {

using nlohmann::json;

// The stream is read in pieces of this size.
constexpr std::size_t kReadBytes = std::size_t{1} << 16;

// clang-format off
struct kind_row {
  const char* name;
  record_kind which;
};
const kind_row kKinds[] = {
  {kind::kHeader,  record_kind::header},
  {kind::kRequest, record_kind::request},
  {kind::kEnd,     record_kind::end},
};
// clang-format on

// The header's format, or the line's kind when it is refused or no number.
line_kind header_format(const json& object, int* format, std::string* why) {
  auto found = object.find(field::kFormat);
  if (found == object.end() || found->is_null()) {
    *format = kFirstReportFormat;
    return line_kind::record;
  }
  if (!found->is_number_integer() || found->get<std::int64_t>() < kFirstReportFormat) {
    *why = "the header's \"format\" is not a format number";
    return line_kind::bad_format;
  }
  std::int64_t given = found->get<std::int64_t>();
  if (given > kReportFormat) {
    *why = newer_format_text(given);
    return line_kind::newer;
  }
  *format = static_cast<int>(given);
  return line_kind::record;
}

}  // namespace

std::string newer_format_text(std::int64_t format) {
  return "report format " + std::to_string(format) + " is newer than this build reads (" +
         std::to_string(kFirstReportFormat) + " to " + std::to_string(kReportFormat) +
         "); a later build reads it";
}

line_kind parse_line(const std::string& line, record* out, std::string* why) {
  json object = json::parse(line, nullptr, false);
  if (object.is_discarded()) {
    *why = "not JSON";
    return line_kind::malformed;
  }
  if (!object.is_object()) {
    *why = "not a JSON object";
    return line_kind::malformed;
  }
  auto kind = object.find(field::kRecord);
  if (kind == object.end() || !kind->is_string()) {
    *why = std::string("no \"") + field::kRecord + "\" kind";
    return line_kind::malformed;
  }
  const auto& name = kind->get_ref<const std::string&>();
  const kind_row* known = nullptr;
  for (const kind_row& row : kKinds) {
    if (name == row.name) known = &row;
  }
  if (known == nullptr) {
    *why = "unknown record kind \"" + name + "\"";
    return line_kind::malformed;
  }
  out->kind = known->which;
  out->format = kFirstReportFormat;
  if (out->kind == record_kind::header) {
    line_kind format = header_format(object, &out->format, why);
    if (format != line_kind::record) return format;
  }
  out->fields = std::move(object);
  return line_kind::record;
}

reader::reader(std::istream& in) : in_(in), buffer_(kReadBytes) {}

// What the stream's buffer holds, or, when it holds nothing, what one
// read gives: a read that fails (a file's I/O error throws from its
// buffer) then loses nothing that was read before.
bool reader::refill() {
  at_ = filled_ = 0;
  if (failed_) return false;
  std::streambuf* source = in_.rdbuf();
  errno = 0;
  try {
    if (source == nullptr || source->sgetc() == std::streambuf::traits_type::eof()) {
      in_.setstate(std::ios::eofbit);
      return false;
    }
    std::streamsize held = source->in_avail();
    auto wanted = static_cast<std::streamsize>(buffer_.size());
    filled_ = static_cast<std::size_t>(
        source->sgetn(buffer_.data(), held > 0 && held < wanted ? held : wanted));
  } catch (...) {
    failed_ = true;
    error_ = errno;
    in_.setstate(std::ios::badbit);
  }
  return filled_ > 0;
}

bool reader::next_line(std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  for (;;) {
    if (at_ == filled_ && !refill()) {
      ended_ = false;
      return !line->empty();
    }
    const char* start = buffer_.data() + at_;
    const void* feed = std::memchr(start, '\n', filled_ - at_);
    std::size_t length = feed != nullptr
                             ? static_cast<std::size_t>(static_cast<const char*>(feed) - start)
                             : filled_ - at_;
    at_ += length;
    bytes_ += length;
    bool whole = feed != nullptr;
    if (whole) {
      ++at_;
      ++bytes_;
    }
    if (passing_over_) {
      passing_over_ = !whole;
      continue;
    }
    // Told at once, the rest passed over on the next call: a stream with
    // no line feed (a device) ends nowhere.
    if (line->size() + length > kLongestLine) {
      *too_long = true;
      line->clear();
      line->shrink_to_fit();
      passing_over_ = !whole;
      ended_ = whole;
      return true;
    }
    line->append(start, length);
    if (whole) {
      ended_ = true;
      return true;
    }
  }
}

bool reader::next(line_kind* what, record* out, std::string* why) {
  if (stopped_) return false;
  std::string line;
  for (;;) {
    bool too_long = false;
    bool got = next_line(&line, &too_long);
    if (failed_ && !ended_) {
      // The stream failed within this line: what came of it is not all.
      stopped_ = true;
      ++number_;
      *what = line_kind::unreadable;
      *why = std::string("cannot be read (") +
             (error_ != 0 ? std::strerror(error_) : "a read error") + ")";
      return true;
    }
    if (!got) return false;
    ++number_;
    if (too_long) {
      *what = line_kind::too_long;
      *why = "longer than " + std::to_string(kLongestLine >> 20) + " MiB, not a report";
      return true;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    *what = parse_line(line, out, why);
    if (*what == line_kind::malformed && !ended_) *what = line_kind::cut_short;
    return true;
  }
}

}  // namespace mmi::records
