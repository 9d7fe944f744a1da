// mmi-results: a production line's results in one database. Ingests the
// reports that mmi-host writes (from any number of stations, as often as
// they are sent) and answers a line engineer's questions over them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/option_table.h"
#include "mmi_version.h"
#include "records/format.h"
#include "results/clock.h"
#include "results/database.h"
#include "results/ingest.h"
#include "results/page.h"
#include "results/queries.h"
#include "results/report_reader.h"
#include "results/schema.h"
#include "results/tables.h"

namespace mmi_results {
namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

constexpr char kDefaultDatabase[] = "results.db";
constexpr char kDatabaseVariable[] = "MMI_RESULTS_DB";

// Filled by the option setters and add_word() during parsing, and passed to the commands as const.
struct settings {
  std::string db;
  bool json = false;
  run_filter filter;
  yield_grouping by = yield_grouping::station;
  bool per_request = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> words;  // the command and its arguments
};

// The setters share one signature so that kOptions can point to them. Those that accept any value
// leave the error parameter unnamed and return true.
bool set_db(settings* s, const std::string& value, std::string*) {
  s->db = value;
  return true;
}

bool set_json(settings* s, const std::string&, std::string*) {
  s->json = true;
  return true;
}

// "until" becomes time_bound()'s whole_day: --until 2026-03-05 is stored as 2026-03-06, while
// --since 2026-03-05 stays as typed. *bound is written only when the value is valid.
bool set_bound(std::string* bound, const char* option, bool until, const std::string& value,
               std::string* error) {
  auto given = time_bound(value, until);
  if (!given) {
    *error =
        std::string(option) + " " + value + ": not a time (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])";
    return false;
  }
  *bound = *given;
  return true;
}

bool set_since(settings* s, const std::string& value, std::string* error) {
  return set_bound(&s->filter.since, "--since", false, value, error);
}

bool set_until(settings* s, const std::string& value, std::string* error) {
  return set_bound(&s->filter.until, "--until", true, value, error);
}

bool set_station(settings* s, const std::string& value, std::string*) {
  s->filter.station = value;
  return true;
}

bool set_script(settings* s, const std::string& value, std::string*) {
  s->filter.script = value;
  return true;
}

// grouping_named() gets the setting itself to fill in; its result only tells whether the name was
// known.
bool set_by(settings* s, const std::string& value, std::string* error) {
  if (grouping_named(value, &s->by)) return true;
  *error = "--by " + value + ": not station, script, day or phone";
  return false;
}

bool set_per_request(settings* s, const std::string&, std::string*) {
  s->per_request = true;
  return true;
}

bool set_help(settings* s, const std::string&, std::string*) {
  s->help = true;
  return true;
}

bool set_version(settings* s, const std::string&, std::string*) {
  s->version = true;
  return true;
}

// Options may come before or after the command.
bool add_word(settings* s, const std::string& word, bool, std::string*) {
  s->words.push_back(word);
  return true;
}

// clang-format off
const mmi::option_row<settings> kOptions[] = {
  {"db",          0,   "DB",     set_db,          "the database: a SQLite file (default results.db, or $MMI_RESULTS_DB),\n"
                                                  "or a PostgreSQL server: postgresql://USER@HOST/DATABASE"},
  {"json",        0,   nullptr,  set_json,        "answers as JSON"},
  {"since",       0,   "TIME",   set_since,       "only runs that started at or after TIME (YYYY-MM-DD[THH:MM[:SS]], UTC)"},
  {"until",       0,   "TIME",   set_until,       "only runs that started before TIME (a date alone: up to that day's end)"},
  {"station",     0,   "ID",     set_station,     "only runs of station ID"},
  {"script",      0,   "SCRIPT", set_script,      "only runs of SCRIPT (its path, file name or SHA-256)"},
  {"by",          0,   "GROUP",  set_by,          "yield: group by station (default), script, day or phone"},
  {"per-request", 0,   nullptr,  set_per_request, "measurements and page: a row per measurement and request (each channel apart)"},
  {"help",        'h', nullptr,  set_help,        "this text"},
  {"version",     'V', nullptr,  set_version,     "mmi-results' version"},
};
// clang-format on
constexpr mmi::help_layout kHelpLayout = {24, 0, "hV"};  // help lines as written

// One row drives both the dispatch in main() and the command list in usage_text(), so a new
// command needs a row and a function, nothing in either of those.
struct command_row {
  const char* name;
  const char* arguments;
  int min_arguments;
  int max_arguments;  // -1: any number
  int (*run)(const settings&, const std::vector<std::string>&);
  const char* help;
};

// Declared ahead because the table below takes their addresses.
int run_ingest(const settings&, const std::vector<std::string>&);
int run_yield(const settings&, const std::vector<std::string>&);
int run_failures(const settings&, const std::vector<std::string>&);
int run_measurements(const settings&, const std::vector<std::string>&);
int run_throughput(const settings&, const std::vector<std::string>&);
int run_phone(const settings&, const std::vector<std::string>&);
int run_page(const settings&, const std::vector<std::string>&);

// clang-format off
const command_row kCommands[] = {
  {"ingest",       "REPORT...", 1, -1, run_ingest,       "load mmi-host report files; sending one again, or grown, adds only what is new"},
  {"yield",        "",          0, 0,  run_yield,        "first-pass and final yield (a phone's first run and its last), --by a grouping"},
  {"failures",     "",          0, 0,  run_failures,     "a Pareto of failed phones by their first failing step, with its measurements"},
  {"measurements", "",          0, 0,  run_measurements, "per measurement: count, mean, sd, min, max, limits, Cp, Cpk, out of limits"},
  {"throughput",   "",          0, 0,  run_throughput,   "per station and day: runs, test time, units per hour"},
  {"phone",        "SERIAL",    1, 1,  run_phone,        "every run of one phone"},
  {"page",         "OUT.html",  1, 1,  run_page,         "the answers as one self-contained HTML page"},
};
// clang-format on

std::string usage_text() {
  std::string out = "usage: mmi-results [options] COMMAND [ARGUMENTS]\n\ncommands:\n";
  for (const command_row& c : kCommands) {
    // A command without arguments has "" here, not a null pointer, so looking at its first
    // character is enough to leave out the space.
    std::string left = std::string(c.name) + (*c.arguments ? std::string(" ") + c.arguments : "");
    // Pads the left part to 20 columns: "ingest REPORT..." has 16 characters and gets 4 spaces.
    // One of 20 or more still gets a single space, which also keeps the unsigned subtraction from
    // wrapping.
    out += "  " + left + std::string(left.size() < 20 ? 20 - left.size() : 1, ' ') + c.help + "\n";
  }
  out += "\noptions:\n" + mmi::options_help(mmi::texts_of(kOptions), kHelpLayout);
  out +=
      "\nexit status: 0 done; 1 a report line was malformed, a report refused or the database "
      "failed;\n"
      "2 a usage error\n";
  return out;
}

int usage_error(const std::string& reason) {
  mmi::write_command_line_error("mmi-results", reason);
  return kUsageError;
}

// Only ingest makes a database; a question to a SQLite file that is not
// there is a mistyped name, not an empty line.
std::unique_ptr<database> opened(const settings& s, bool create = false) {
  // The check has to come before open_database(), which would create the missing file. A server's
  // URL names no file and goes straight on.
  if (!create && !names_postgresql(s.db) && access(s.db.c_str(), F_OK) != 0)
    throw std::runtime_error("no results database at " + s.db + " (ingest makes one)");
  auto db = open_database(s.db);
  // Done for questions as well as for ingest, so the queries that follow meet the current schema.
  migrate(*db);
  return db;
}

// By default dump() throws on text that is not UTF-8. With the replace handler, a stray byte from
// a report costs one character and not the whole answer.
void print_json(const nlohmann::json& answer) {
  std::cout << answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// Each file has its own transaction, so files already taken stay when a later one fails. A file
// that cannot be read or is not clean sets the exit status to 1 and the loop goes on.
int run_ingest(const settings& s, const std::vector<std::string>& reports) {
  auto db = opened(s, true);
  int status = 0;
  for (const std::string& path : reports) {
    try {
      ingest_summary summary = ingest_file(*db, path);
      // Notes go to stderr and the summary to stdout, so a script can read one line per ingested
      // file without the complaints mixed in.
      for (const std::string& note : summary.notes)
        std::fprintf(stderr, "mmi-results: %s\n", note.c_str());
      std::printf("%s\n", summary.text().c_str());
      if (!summary.clean()) status = kFailed;
    } catch (const database_error&) {
      // This handler must stay ahead of the next one: database_error is a std::exception too and
      // would be swallowed there, and the loop would go on to the next file. Rethrown, it ends in
      // main().
      throw;  // the database is gone: the other files would fail alike
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mmi-results: %s\n", e.what());
      status = kFailed;
    }
  }
  return status;
}

// The shape the question commands share: open without creating, query with the filter, then print
// the same result as JSON or as text. An empty result is still an answer with status 0; failures
// leave as exceptions.
int run_yield(const settings& s, const std::vector<std::string>&) {
  auto db = opened(s);
  yield_table t = yield(*db, s.filter, s.by);
  if (s.json) {
    print_json(yield_json(t));
  } else {
    std::fputs(yield_text(t).c_str(), stdout);
  }
  return 0;
}

int run_failures(const settings& s, const std::vector<std::string>&) {
  auto db = opened(s);
  auto rows = failures(*db, s.filter);
  if (s.json) {
    print_json(failures_json(rows));
  } else {
    std::fputs(failures_text(rows).c_str(), stdout);
  }
  return 0;
}

// per_request goes into the query itself, so it changes which rows come back and not just how they
// are printed.
int run_measurements(const settings& s, const std::vector<std::string>&) {
  auto db = opened(s);
  auto rows = measurements(*db, s.filter, s.per_request);
  if (s.json) {
    print_json(measurements_json(rows));
  } else {
    std::fputs(measurements_text(rows).c_str(), stdout);
  }
  return 0;
}

int run_throughput(const settings& s, const std::vector<std::string>&) {
  auto db = opened(s);
  auto rows = throughput(*db, s.filter);
  if (s.json) {
    print_json(throughput_json(rows));
  } else {
    std::fputs(throughput_text(rows).c_str(), stdout);
  }
  return 0;
}

// args[0] is there because main() has checked the count against the table. The filter still
// applies, so --since or --station can narrow the phone's history.
int run_phone(const settings& s, const std::vector<std::string>& args) {
  auto db = opened(s);
  auto runs = phone_history(*db, args[0], s.filter);
  if (s.json) {
    print_json(phone_json(args[0], runs));
  } else {
    std::fputs(phone_text(args[0], runs).c_str(), stdout);
  }
  return 0;
}

int run_page(const settings& s, const std::vector<std::string>& args) {
  auto db = opened(s);
  // The page is built in full before any file is opened, so a failing query leaves an existing
  // page untouched.
  std::string page = results_page(*db, s.filter, s.per_request);
  // Written beside its place and renamed over it: a browser showing the
  // page never reads half of it.
  std::string temporary = args[0] + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << page;
    // Closed by hand before the test: part of the text may still be buffered, and a full disk may
    // show only when it is flushed. The destructor would close the file too, but could not report
    // that.
    out.close();
    if (!out) {
      std::fprintf(stderr, "mmi-results: cannot write %s: %s\n", temporary.c_str(),
                   std::strerror(errno));
      return kFailed;
    }
  }
  // The temporary name is the target's plus a suffix, so both lie in the same directory, where
  // rename() can replace an existing page in one step.
  if (std::rename(temporary.c_str(), args[0].c_str()) != 0) {
    std::fprintf(stderr, "mmi-results: cannot write %s: %s\n", args[0].c_str(),
                 std::strerror(errno));
    // Comes after the message because remove() may change errno.
    std::remove(temporary.c_str());
    return kFailed;
  }
  return 0;
}

// Fills *s from the command line. An empty string on success, else the
// reason.
std::string parse(int argc, char** argv, settings* s) {
  const char* environment = std::getenv(kDatabaseVariable);
  // Set before the options are parsed, so --db overrides the variable, and the variable overrides
  // the default. A variable that is set but empty counts as not set.
  s->db = environment && *environment ? environment : kDefaultDatabase;
  std::string error;
  if (!mmi::parse_into(kOptions, argc, argv, s, add_word, nullptr, &error)) return error;
  // Only an explicit empty --db gets here, since the starting value is never empty.
  if (s->db.empty()) return "--db needs a database";
  return "";
}

}  // namespace
}  // namespace mmi_results

// Checks go from the command line inwards: a parse error first, then --help and --version, which
// need neither a command nor a database, and then the command and its argument count. Only after
// that does a command run.
int main(int argc, char** argv) {
  using namespace mmi_results;
  settings s;
  std::string error = parse(argc, argv, &s);
  const std::vector<std::string>& rest = s.words;
  if (!error.empty()) return usage_error(error);
  if (s.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (s.version) {
    std::printf("mmi-results %s (schema %d, report formats 1 to %d)\n", MMI_VERSION_TEXT,
                latest_schema_version(), mmi::records::kReportFormat);
    return 0;
  }
  if (rest.empty()) return usage_error("no command");
  for (const command_row& c : kCommands) {
    if (rest[0] != c.name) continue;
    std::vector<std::string> args(rest.begin() + 1, rest.end());
    int count = static_cast<int>(args.size());
    // A maximum of -1 switches off the upper check, so ingest takes any number from 1 up. "yield
    // x" has 1 argument against a maximum of 0 and ends with status 2.
    if (count < c.min_arguments || (c.max_arguments >= 0 && count > c.max_arguments))
      return usage_error(std::string(c.name) + " takes " +
                         (*c.arguments ? c.arguments : "no arguments"));
    // The last stop for what the commands throw, such as a missing database or a failed query: one
    // line on stderr and status 1.
    try {
      return c.run(s, args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mmi-results: %s\n", e.what());
      return kFailed;
    }
  }
  // Reached only when no name matched, because a matching row returns from inside the loop.
  return usage_error("unknown command " + rest[0]);
}
