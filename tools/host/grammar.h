// The requests each of the module's dispatchers answers, as mmi-host knows
// them: a script line naming none of them is refused when it is read, with
// the nearest request or directive, instead of running unanswered and
// passing. The module itself is not asked; a test sends every row to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/options.h"

namespace mmi {

enum class request_family { wcn, bcm, ath };

// One form of a request: its words, a word of alternatives written with
// '/' between them ("tx 11b/11g/11n 1/7/13"), and which dispatchers
// answer it.
struct grammar_row {
  const char* form;
  bool wcn;
  bool bcm;
  bool ath;
};

// Every row, in the order the README's table lists them.
std::vector<grammar_row> grammar_rows();

// The family of requests a dispatcher answers: the entry and every WCN
// driver answer WCN's.
request_family family_of(dispatch_kind kind);

// "WCN", "Broadcom", "Atheros", as messages name them.
const char* family_name(request_family family);

// Whether the request, word for word, is one the family answers.
bool known_request(request_family family, const std::vector<std::string>& words);

// Every request the family answers, each alternative spelt out.
std::vector<std::string> known_requests(request_family family);

// The known request or directive form nearest to the line, by edit
// distance; the first of the nearest when several tie.
std::string nearest_known(request_family family, const std::string& line);

// Why a script line that is no request of the family is refused, naming
// the nearest and the way to send it all the same.
std::string unknown_request(request_family family, const std::string& text);

// Levenshtein distance over bytes: a few lines, written here since no
// library the project uses has one.
std::size_t edit_distance(const std::string& from, const std::string& to);

}  // namespace mmi
