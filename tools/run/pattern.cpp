#include "tools/run/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace mmi {

namespace {

// Bounds of one match: backtracking steps, nesting depth and the heap the
// matcher may take (KiB). A reply line is at most 64 KiB; a sane pattern
// needs a small fraction of these on it.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;
constexpr uint32_t kHeapLimitKib = 8192;

}  // namespace

struct pattern::compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

std::unique_ptr<pattern> pattern::compile(const std::string& source, std::string* error) {
  if (source.size() > kMaxPatternBytes) {
    *error = "longer than " + std::to_string(kMaxPatternBytes) + " bytes";
    return nullptr;
  }
  int code_error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), 0,
                                   &code_error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code_error, message, sizeof message);
    *error = "at offset " + std::to_string(offset) + ": " + reinterpret_cast<const char*>(message);
    return nullptr;
  }
  std::unique_ptr<pattern> made(new pattern);
  made->source_ = source;
  made->compiled_ = std::make_unique<compiled>();
  made->compiled_->code = code;
  made->compiled_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(made->compiled_->context, kMatchLimit);
  pcre2_set_depth_limit(made->compiled_->context, kDepthLimit);
  pcre2_set_heap_limit(made->compiled_->context, kHeapLimitKib);
  uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  made->groups_ = static_cast<int>(capture_count);
  return made;
}

pattern::~pattern() = default;

match_result pattern::run(const std::string& line, unsigned options, std::string* group) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  int found = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(),
                          0, options, data, compiled_->context);
  match_result result = match_result::not_matched;
  if (found > 0) {
    result = match_result::matched;
    if (group != nullptr) {
      PCRE2_SIZE* at = pcre2_get_ovector_pointer(data);
      // A group that took no part in the match is empty text.
      group->clear();
      if (found > 1 && at[2] != PCRE2_UNSET) group->assign(line, at[2], at[3] - at[2]);
    }
  } else if (found != PCRE2_ERROR_NOMATCH) {
    // The limits above, or a resource the matcher ran out of.
    result = match_result::too_costly;
  }
  pcre2_match_data_free(data);
  return result;
}

match_result pattern::matches_whole(const std::string& line) const {
  return run(line, PCRE2_ANCHORED | PCRE2_ENDANCHORED, nullptr);
}

match_result pattern::first_group(const std::string& line, std::string* group) const {
  return run(line, 0, group);
}

}  // namespace mmi
