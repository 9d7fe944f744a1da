// mmi-bench-results: a line's worth of results in each engine. Writes
// synthetic report files of 10^5 request records (1000 runs of 100
// requests at 8 stations, a quarter of the requests with two
// measurements, two commands each; some phones retested), then, per
// engine, ingests them and asks every question, each phase in a child
// process of its own, and prints the time and the peak resident memory of
// each, SQLite and PostgreSQL side by side.
//
//   mmi-bench-results [--quick] [--runs N] [--requests-per-run N]
//
// PostgreSQL: the server MMI_RESULTS_PG names (results/scratch-postgres.sh
// starts one); without it the column is left out. It reports and never
// judges a time.
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "results/database.h"
#include "results/ingest.h"
#include "results/page.h"
#include "results/queries.h"
#include "results/schema.h"

namespace {

namespace fs = std::filesystem;
using namespace mmi_results;

constexpr int kStations = 8;
// With the default ten, run 9 is written for phone P00008 again, so the "phone P00008" question
// finds two runs of it. That phone first appears in run 8, so at least 9 runs are needed for it to
// be there at all.
constexpr int kRetestEvery = 10;  // every tenth run is a retest of the phone before it

struct sizes {
  int runs = 1000;
  int requests_per_run = 100;
};

// One run's report, as mmi-host writes it (format 2).
void write_report(const std::string& path, int run, int requests, std::mt19937* random) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
  int station = run % kStations + 1;
  int phone = run % kRetestEvery == kRetestEvery - 1 ? run - 1 : run;
  // Evaluated left to right: run 250 gives 2500 / 1000 = 2, so day 12, and run 999 gives day 19.
  // The % 20 keeps the day between 10 and 29, a valid date in December however many runs are asked
  // for.
  int day = 10 + run * 10 / 1000 % 20;
  std::fprintf(
      out,
      R"({"record":"header","format":2,"mmi_host_version":"1.1.0","module_version":"1.1.0",)"
      R"("module_path":"/opt/mmi/lib/mmi/mmi_wifi.so","module_build_id":null,"host":"station-%d",)"
      R"("start_utc":"2026-12-%02dT%02d:%02d:%02d.000Z","start_ms":%d.5,"station":"S%d","phone":"P%05d",)"
      R"("script":"/opt/line/wcn-rf.txt","script_sha256":null,"config":[],"run_mode":0,"dispatch":"entry",)"
      R"("sim":false,"sim_state":null,"requests_from":"script","timeout_s":30,"strict":false,"fail_fast":false})"
      "\n",
      station, day, run % 24, run % 60, run / 60 % 60, run * 1000, station, phone);
  // Good packets out of 10000: a usual draw of 9850 gives an error rate of 0.015, well inside both
  // limits.
  std::normal_distribution<double> good(9850, 40);
  std::uniform_real_distribution<double> chance(0, 1);
  int failed = 0;
  double ms = run * 1000.0;
  for (int index = 1; index <= requests; ++index) {
    std::string measurements;
    if (index % 4 == 0) {
      // About one measured request in fifty gets 3 good packets, which breaks both limits at once:
      // 3 is below 900, and the error rate of 0.9997 is above 0.1.
      double g = chance(*random) < 0.02 ? 3 : good(*random);
      char text[512];
      std::snprintf(
          text, sizeof text,
          R"({"name":"rx_good","value":%.1f,"unit":"packets","low":900,"high":null,"outcome":"%s","reason":null},)"
          R"({"name":"rx_per","value":%.6f,"unit":null,"low":null,"high":0.1,"outcome":"%s","reason":null})",
          g, g >= 900 ? "pass" : "fail", (10000 - g) / 10000,
          (10000 - g) / 10000 <= 0.1 ? "pass" : "fail");
      measurements = text;
    }
    // The verdict is read back from the formatted text, so "fail" may appear there only as an
    // outcome; a measurement name or unit containing it would fail every request that carries it.
    // Requests that pass this test still fail by chance, about one in two hundred, which gives
    // failures without a failed measurement.
    bool pass = measurements.find("fail") == std::string::npos && chance(*random) > 0.005;
    failed += !pass;
    // In the raw strings \n stays two characters, the JSON escape inside the reply; the plain "\n"
    // literal at the end is the line feed that closes the record. Command ids run on through the
    // report, two per request: request 3 has 5 and 6.
    std::fprintf(
        out,
        R"({"record":"request","index":%d,"line":%d,"round":1,"attempt":1,"final":true,"teardown":false,)"
        R"("text":"rx %d report","start_utc":"2026-12-%02dT00:00:00.000Z","start_ms":%.1f,"end_ms":%.1f,)"
        R"("duration_ms":500.0,"replies":[{"ms":%.1f,"text":"rx crc ok: 9876\n"}],"verdict":%d,"outcome":"%s",)"
        R"("expectation":null,"no_reply":false,"reply_disagrees":false,"measurements":[%s],"commands":[)"
        R"({"id":%d,"thread":0,"call":"system","text":"iwpriv wlan0 rx %d","start_ms":%.1f,"end_ms":%.1f,"status":0,"exit_code":0,"signal":null,"failed_on_purpose":false},)"
        R"({"id":%d,"thread":1,"call":"popen","text":"iwpriv wlan0 get_rxpktcnt","start_ms":%.1f,"end_ms":%.1f,"status":0,"exit_code":0,"signal":null,"failed_on_purpose":false}],)"
        R"("ends":[],"threads":[]})"
        "\n",
        index, index * 2, index % 40, day, ms, ms + 500, ms + 400, pass ? 0 : -1,
        pass ? "pass" : "fail", measurements.c_str(), 2 * index - 1, index % 40, ms + 10, ms + 15,
        2 * index, ms + 20, ms + 30);
    ms += 500;
  }
  // The passed and failed counts must add up to the number of requests, and the total is the
  // clock's advance since the run began: 100 requests of 500 ms give 50000.0.
  std::fprintf(
      out,
      R"({"record":"end","passed":%d,"failed":%d,"not_run":0,"total_ms":%.1f,"ended":"completed",)"
      R"("exit_status":%d,"commands":[],"ends":[],"threads":[]})"
      "\n",
      requests - failed, failed, ms - run * 1000.0, failed ? 1 : 0);
  std::fclose(out);
}

struct measured {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs `work` in a child process: its wall time and its peak resident memory.
measured in_child(const std::function<bool()>& work) {
  std::fflush(nullptr);  // or the child would write our buffered lines again
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    bool ok = false;
    try {
      // An exception has to end here, or the child would unwind into its copy of main's code. It
      // leaves ok false, which the parent sees as exit status 1.
      ok = work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mmi-bench-results: %s\n", e.what());
    }
    // _exit writes out no stdio buffers, so they are flushed by hand. It is used because exit
    // would also run the handlers and static destructors inherited from the parent.
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  // wait4 returns the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children so far, and a small phase after a large one would show the wrong
  // figure.
  wait4(child, &status, 0, &usage);
  measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux counts ru_maxrss in KiB. For PostgreSQL this is the client's memory alone, as the server
  // works in processes of its own.
  m.peak_kib = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

std::string fresh_postgres_database(const std::string& server) {
  // The process id keeps simultaneous benchmarks apart, and letters, digits and an underscore need
  // no quoting in the SQL below.
  std::string name = "bench_" + std::to_string(getpid());
  PGconn* admin = PQconnectdb(server.c_str());
  if (PQstatus(admin) != CONNECTION_OK) {
    std::fprintf(stderr, "mmi-bench-results: %s", PQerrorMessage(admin));
    std::exit(1);
  }
  PGresult* made = PQexec(admin, ("CREATE DATABASE " + name).c_str());
  if (PQresultStatus(made) != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "mmi-bench-results: %s", PQerrorMessage(admin));
    std::exit(1);
  }
  PQclear(made);
  PQfinish(admin);
  std::string url = server;
  url.replace(url.find("///postgres?"), 12, "///" + name + "?");
  return url;
}

// One timed step. `run` gets an open, migrated database and returns false when its question has an
// empty answer, which marks the phase as failed.
struct phase {
  const char* name;
  std::function<bool(database&)> run;
};

}  // namespace

int main(int argc, char** argv) {
  sizes size;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      // Options apply in order: "--quick --runs 5" gives 5 runs of 50 requests, while "--runs 5
      // --quick" gives 20 runs of 50.
      size = {20, 50};
    } else if (arg == "--runs" && i + 1 < argc) {
      size.runs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--requests-per-run" && i + 1 < argc) {
      size.requests_per_run = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "usage: mmi-bench-results [--quick] [--runs N] [--requests-per-run N]\n");
      return 2;
    }
  }
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/mmi-bench-results.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path dir = pattern;
  std::vector<std::string> reports;
  std::mt19937 random(27);  // NOLINT(cert-msc51-cpp): the same reports on every run
  for (int run = 0; run < size.runs; ++run) {
    reports.push_back((dir / ("run-" + std::to_string(run) + ".jsonl")).string());
    write_report(reports.back(), run, size.requests_per_run, &random);
  }
  // Widened before multiplying, so that a large product is not computed in int.
  long records = static_cast<long>(size.runs) * size.requests_per_run;

  std::vector<std::pair<std::string, std::string>> engines = {
      {"SQLite", (dir / "results.db").string()}};
  const char* server = std::getenv("MMI_RESULTS_PG");
  if (server && *server) engines.emplace_back("PostgreSQL", fresh_postgres_database(server));

  run_filter everything;
  // clang-format off
  const phase phases[] = {
    {"ingest",             [&](database& db) { for (const auto& r : reports) ingest_file(db, r); return true; }},
    {"ingest again",       [&](database& db) { for (const auto& r : reports) ingest_file(db, r); return true; }},
    {"yield --by station", [&](database& db) { return !yield(db, everything, yield_grouping::station).groups.empty(); }},
    {"yield --by day",     [&](database& db) { return !yield(db, everything, yield_grouping::day).groups.empty(); }},
    {"yield --by phone",   [&](database& db) { return !yield(db, everything, yield_grouping::phone).groups.empty(); }},
    {"failures",           [&](database& db) { return !failures(db, everything).steps.empty(); }},
    {"throughput",         [&](database& db) { return !throughput(db, everything).empty(); }},
    {"measurements",       [&](database& db) { return !measurements(db, everything).empty(); }},
    {"phone P00008",       [&](database& db) { return !phone_history(db, "P00008", everything).empty(); }},
    {"page",               [&](database& db) { return !results_page(db, everything).empty(); }},
  };
  // clang-format on

  std::printf("mmi-results: %d runs, %ld request records, %ld measurements, in %zu report files\n",
              size.runs, records, records / 4 * 2, reports.size());
  std::printf("%-20s", "phase");
  for (const auto& engine : engines) std::printf("  %12s time  peak RSS", engine.first.c_str());
  std::printf("\n");
  bool all_ok = true;
  // The order of the phases matters: each child starts with nothing in memory, so the questions
  // can only read what the ingest phases left in the database.
  for (const phase& p : phases) {
    std::printf("%-20s", p.name);
    for (const auto& engine : engines) {
      measured m = in_child([&] {
        // Opened inside the child because a database connection must not be carried across fork.
        // Opening and migrating therefore count towards the time of each phase.
        auto db = open_database(engine.second);
        migrate(*db);
        return p.run(*db);
      });
      // A failed phase is marked in its row and the rest still run; only the exit status remembers
      // it.
      all_ok = all_ok && m.ok;
      std::printf("  %15.2f s  %5ld MiB%s", m.seconds, m.peak_kib / 1024, m.ok ? "" : " (failed)");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  // With an error code remove_all reports trouble instead of throwing, so a failed clean-up does
  // not change the result.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return all_ok ? 0 : 1;
}
