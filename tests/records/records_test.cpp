// The records' room on its own: which header formats the reader takes and
// which it refuses, what it makes of each kind of line, that a line past
// the bound is told at once and never kept, a stream that fails, and the
// writer's pieces read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "records/fields.h"
#include "records/format.h"
#include "records/reader.h"
#include "records/writer.h"

namespace mmi::records {
namespace {

struct format_case {
  const char* name;
  const char* line;
  line_kind kind;
  int format;          // when a record
  const char* reason;  // a part of *why, when not
};

// clang-format off
const format_case kFormats[] = {
  {"no format: format 1",   R"({"record":"header","start_ms":1})",              line_kind::record,     1, nullptr},
  {"a null format",         R"({"record":"header","format":null})",             line_kind::record,     1, nullptr},
  {"format 1 stated",       R"({"record":"header","format":1})",                line_kind::record,     1, nullptr},
  {"the newest",            R"({"record":"header","format":2})",                line_kind::record,     2, nullptr},
  {"one newer",             R"({"record":"header","format":3})",                line_kind::newer,      0, "report format 3 is newer than this build reads (1 to 2); a later build reads it"},
  {"far newer",             R"({"record":"header","format":4000000000})",       line_kind::newer,      0, "report format 4000000000 is newer"},
  {"format as text",        R"({"record":"header","format":"2"})",              line_kind::bad_format, 0, "the header's \"format\" is not a format number"},
  {"format 0",              R"({"record":"header","format":0})",                line_kind::bad_format, 0, "is not a format number"},
  {"a negative format",     R"({"record":"header","format":-2})",               line_kind::bad_format, 0, "is not a format number"},
  {"a fraction",            R"({"record":"header","format":2.5})",              line_kind::bad_format, 0, "is not a format number"},
  // Only a header has a format to check.
  {"a request's format",    R"({"record":"request","format":9,"index":1})",     line_kind::record,     1, nullptr},
};
// clang-format on

TEST(RecordsReader, TakesEveryFormatUpToItsOwnAndRefusesNewerOnes) {
  for (const format_case& c : kFormats) {
    record got;
    std::string why;
    EXPECT_EQ(parse_line(c.line, &got, &why), c.kind) << c.name << ": " << why;
    if (c.kind == line_kind::record) {
      EXPECT_EQ(got.format, c.format) << c.name;
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
  }
}

struct line_case {
  const char* name;
  std::string text;  // the whole stream
  // What next() gives, in order: the kind and the line number of each.
  std::vector<std::pair<line_kind, long>> lines;
  const char* reason;  // a part of the last one's *why, or nullptr
};

const std::string kHeader = R"({"record":"header","format":2})";
const std::string kRequest = R"({"record":"request","index":1})";
const std::string kEnd = R"({"record":"end"})";

TEST(RecordsReader, TellsWhatEachLineIs) {
  const line_case cases[] = {
      {"a whole report",
       kHeader + "\n" + kRequest + "\n" + kEnd + "\n",
       {{line_kind::record, 1}, {line_kind::record, 2}, {line_kind::record, 3}},
       nullptr},
      {"blank lines are passed over, and counted",
       kHeader + "\n\n \t\r\n" + kEnd + "\n",
       {{line_kind::record, 1}, {line_kind::record, 4}},
       nullptr},
      {"a last line without its line feed that parses",
       kHeader + "\n" + kEnd,
       {{line_kind::record, 1}, {line_kind::record, 2}},
       nullptr},
      {"one that does not: a run killed while writing",
       kHeader + "\n" + kEnd.substr(0, 9),
       {{line_kind::record, 1}, {line_kind::cut_short, 2}},
       "not JSON"},
      {"the same with its line feed is malformed",
       kHeader + "\n" + kEnd.substr(0, 9) + "\n",
       {{line_kind::record, 1}, {line_kind::malformed, 2}},
       "not JSON"},
      {"not an object", "[1,2]\n", {{line_kind::malformed, 1}}, "not a JSON object"},
      {"no kind",
       R"({"index":1})"
       "\n",
       {{line_kind::malformed, 1}},
       "no \"record\" kind"},
      {"a kind as a number",
       R"({"record":1})"
       "\n",
       {{line_kind::malformed, 1}},
       "no \"record\" kind"},
      {"an unknown kind",
       R"({"record":"summary"})"
       "\n",
       {{line_kind::malformed, 1}},
       "unknown record kind \"summary\""},
      {"a newer header among records",
       kHeader + "\n" +
           R"({"record":"header","format":3})"
           "\n",
       {{line_kind::record, 1}, {line_kind::newer, 2}},
       "report format 3 is newer"},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    reader lines(in);
    std::vector<std::pair<line_kind, long>> got;
    line_kind what = line_kind::record;
    record read;
    std::string why;
    while (lines.next(&what, &read, &why)) got.emplace_back(what, lines.line_number());
    EXPECT_EQ(got, c.lines);
    if (c.reason != nullptr) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    EXPECT_EQ(lines.bytes_read(), c.text.size());
  }
}

// Endless 'x' bytes with a line feed after `line_bytes`, counting what was
// taken from it.
class endless_line : public std::streambuf {
 public:
  explicit endless_line(std::uint64_t line_bytes) : line_bytes_(line_bytes), piece_(1 << 16, 'x') {}
  std::uint64_t taken = 0;

 protected:
  int_type underflow() override {
    if (taken >= kGiveUpBytes) return traits_type::eof();
    std::size_t size = piece_.size();
    std::fill(piece_.begin(), piece_.end(), 'x');
    if (taken < line_bytes_ && line_bytes_ - taken < size) piece_[line_bytes_ - taken] = '\n';
    taken += size;
    setg(piece_.data(), piece_.data(), piece_.data() + size);
    return traits_type::to_int_type(piece_[0]);
  }

 private:
  // Far past the bound: a reader that reads this far has not stopped at it.
  static constexpr std::uint64_t kGiveUpBytes = std::uint64_t{1} << 30;
  std::uint64_t line_bytes_;
  std::vector<char> piece_;
};

TEST(RecordsReader, ALinePastTheBoundIsToldAtOnceAndNeverKept) {
  // A stream without a line feed (a device, /dev/zero): told at the bound,
  // not at an end that never comes.
  endless_line endless(~std::uint64_t{0});
  std::istream in(&endless);
  reader lines(in);
  line_kind what = line_kind::record;
  record read;
  std::string why;
  ASSERT_TRUE(lines.next(&what, &read, &why));
  EXPECT_EQ(what, line_kind::too_long);
  EXPECT_EQ(why, "longer than 64 MiB, not a report");
  EXPECT_LE(endless.taken, kLongestLine + (1 << 17));

  // A line one byte longer than the bound is passed over to its line feed,
  // and the reading goes on after it.
  endless_line once(kLongestLine + 1);
  std::istream then(&once);
  reader after(then);
  ASSERT_TRUE(after.next(&what, &read, &why));
  EXPECT_EQ(what, line_kind::too_long);
  ASSERT_TRUE(after.next(&what, &read, &why));
  EXPECT_EQ(after.line_number(), 2);
  EXPECT_EQ(what, line_kind::too_long);  // the next line is endless again
}

TEST(RecordsReader, ALineOfExactlyTheBoundIsRead) {
  std::string padded = R"({"record":"end","pad":")";
  padded += std::string(kLongestLine - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(padded.size(), kLongestLine);
  std::istringstream in(padded + "\n");
  reader lines(in);
  line_kind what = line_kind::malformed;
  record read;
  std::string why;
  ASSERT_TRUE(lines.next(&what, &read, &why));
  EXPECT_EQ(what, line_kind::record) << why;
}

// A stream whose reading fails after its first line.
class failing_after_a_line : public std::streambuf {
 protected:
  int_type underflow() override {
    if (given_) throw std::runtime_error("the disk is gone");
    given_ = true;
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  bool given_ = false;
  std::string line_ = kHeader + "\n" + kRequest.substr(0, 10);
};

TEST(RecordsReader, AStreamThatFailsEndsTheReadingAtItsLine) {
  failing_after_a_line failing;
  std::istream in(&failing);
  reader lines(in);
  line_kind what = line_kind::malformed;
  record read;
  std::string why;
  ASSERT_TRUE(lines.next(&what, &read, &why));
  EXPECT_EQ(what, line_kind::record);
  ASSERT_TRUE(lines.next(&what, &read, &why));
  EXPECT_EQ(what, line_kind::unreadable);
  EXPECT_EQ(lines.line_number(), 2);
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
  EXPECT_FALSE(lines.next(&what, &read, &why));
  EXPECT_TRUE(in.bad());
}

TEST(RecordsWriter, ItsHeaderOpensWithTheKindAndTheFormatAndReadsBack) {
  nlohmann::ordered_json header = opening(kind::kHeader);
  header["host"] = "bench\xff";  // not UTF-8
  std::string line = line_of(header);
  EXPECT_EQ(line, "{\"record\":\"header\",\"format\":2,\"host\":\"bench\xEF\xBF\xBD\"}\n");
  EXPECT_EQ(line_of(opening(kind::kEnd)), "{\"record\":\"end\"}\n");

  record read;
  std::string why;
  ASSERT_EQ(parse_line(line.substr(0, line.size() - 1), &read, &why), line_kind::record) << why;
  EXPECT_EQ(read.kind, record_kind::header);
  EXPECT_EQ(read.format, kReportFormat);
}

}  // namespace
}  // namespace mmi::records
