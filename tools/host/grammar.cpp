/*
 * Checks a script line against a fixed table of request forms and words the refusal when none
 * fits. Matching a line and listing the known requests both read the same rows, so a change to the
 * table reaches both. A refusal runs from unknown_request to nearest_known, which measures the
 * line against the family's spelt-out requests and the directive forms by edit distance. Nothing
 * here keeps state between calls.
 */
#include "tools/host/grammar.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "tools/host/directives.h"
#include "tools/host/words.h"

namespace mmi {

namespace {

// Splits a form's word into alternatives, so no word in the table can itself contain a slash.
constexpr char kAlternativeMark = '/';

// clang-format off
const grammar_row kRows[] = {
  // form                            WCN    Broadcom Atheros
  {"on",                             true,  true,  true},
  {"off",                            true,  true,  true},
  {"testmode on",                    true,  true,  true},
  {"testmode off",                   true,  true,  true},
  {"state",                          true,  true,  true},
  {"connect 5G/2.4G",                true,  false, false},
  {"disconnect",                     true,  false, false},
  {"setband auto/5G/2.4G",           true,  false, false},
  {"nst on",                         true,  true,  true},
  {"tx off",                         true,  true,  true},
  {"tx 11b/11g/11n 1/7/13",          true,  true,  true},
  {"tx 11n 36/100/157 ht20/ht40",    true,  false, false},
  {"tx 11a 153",                     true,  false, false},
  {"rx 1/7/13 on/report",            true,  true,  true},
  {"rx 36/100/153/157 on/report",    true,  false, false},
};
// clang-format on

bool answers(const grammar_row& row, request_family family) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a family is added.
  switch (family) {
    case request_family::wcn: return row.wcn;
    case request_family::bcm: return row.bcm;
    case request_family::ath: return row.ath;
  }
  return false;
}

// "1/7/13" gives 1, 7 and 13: the loop takes what stands before each mark, the last push what
// follows the final one. A word without a mark is its own single alternative, so the result is
// never empty.
std::vector<std::string> alternatives(const std::string& word) {
  std::vector<std::string> each;
  std::size_t start = 0;
  for (std::size_t mark; (mark = word.find(kAlternativeMark, start)) != std::string::npos;
       start = mark + 1)
    each.push_back(word.substr(start, mark - start));
  each.push_back(word.substr(start));
  return each;
}

// The word counts must be equal and each word must equal, case included, one alternative at its
// place. "tx 11n 36" therefore matches no row: the three-word 11n form has no 36, and the form
// with 36 wants ht20 or ht40 after it.
bool row_matches(const grammar_row& row, const std::vector<std::string>& words) {
  std::vector<std::string> form = split_words(row.form);
  if (form.size() != words.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    std::vector<std::string> allowed = alternatives(form[i]);
    if (std::find(allowed.begin(), allowed.end(), words[i]) == allowed.end()) return false;
  }
  return true;
}

// Each request of the form: every choice of its words' alternatives.
std::vector<std::string> spelt_out(const std::vector<std::string>& form) {
  // The empty string is a seed: with no entry to extend, the loops below would produce nothing.
  std::vector<std::string> requests = {""};
  for (const std::string& word : form) {
    // Each word multiplies the list by its alternatives, so "tx 11b/11g/11n 1/7/13" grows from 1
    // entry to 1, 3 and then 9.
    std::vector<std::string> longer;
    for (const std::string& so_far : requests) {
      for (const std::string& each : alternatives(word))
        longer.push_back(so_far.empty() ? each : so_far + " " + each);
    }
    requests = std::move(longer);
  }
  return requests;
}

}  // namespace

std::vector<grammar_row> grammar_rows() { return {std::begin(kRows), std::end(kRows)}; }

request_family family_of(dispatch_kind kind) {
  switch (kind) {
    case dispatch_kind::bcm: return request_family::bcm;
    case dispatch_kind::ath: return request_family::ath;
    case dispatch_kind::entry:
    case dispatch_kind::wcn: break;
  }
  return request_family::wcn;
}

const char* family_name(request_family family) {
  switch (family) {
    case request_family::wcn: return "WCN";
    case request_family::bcm: return "Broadcom";
    case request_family::ath: return "Atheros";
  }
  return "";
}

bool known_request(request_family family, const std::vector<std::string>& words) {
  return std::any_of(std::begin(kRows), std::end(kRows), [&](const grammar_row& row) {
    return answers(row, family) && row_matches(row, words);
  });
}

std::vector<std::string> known_requests(request_family family) {
  std::vector<std::string> all;
  for (const grammar_row& row : kRows) {
    if (!answers(row, family)) continue;
    std::vector<std::string> spelt = spelt_out(split_words(row.form));
    all.insert(all.end(), spelt.begin(), spelt.end());
  }
  return all;
}

std::string nearest_known(request_family family, const std::string& line) {
  std::string text = join_words(split_words(line));
  std::vector<std::string> candidates = known_requests(family);
  for (const char* form : kDirectiveForms) candidates.emplace_back(form);
  std::string nearest;
  // npos is the largest size_t, so the first candidate is taken whatever its distance. Requests
  // stand before directives in the list, so a tie between the two goes to the request.
  std::size_t best = std::string::npos;
  for (const std::string& candidate : candidates) {
    std::size_t distance = edit_distance(text, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

std::string unknown_request(request_family family, const std::string& text) {
  return "'" + text + "' is no request of the " + family_name(family) +
         " dispatcher; did you mean '" + nearest_known(family, text) +
         "'? (--allow-unknown sends it as it is)";
}

std::size_t edit_distance(const std::string& from, const std::string& to) {
  // One row of the table at a time: row[j] is the distance from the first
  // i bytes of `from` to the first j of `to`.
  std::vector<std::size_t> row(to.size() + 1);
  for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    // Holds the previous row's value at j - 1, which the inner loop has overwritten by the time
    // column j needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      std::size_t above = row[j];
      std::size_t substitution = diagonal + (from[i - 1] == to[j - 1] ? 0 : 1);
      // The three choices are dropping a byte of `from`, adding one of `to`, and replacing or
      // keeping one. From "of" to "off" the row goes 0 1 2 3, then 1 0 1 2, then 2 1 0 1, so the
      // distance is 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[to.size()];
}

}  // namespace mmi
