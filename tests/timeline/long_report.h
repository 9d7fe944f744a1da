// A report of a long run made up rather than run: N requests of the shapes
// a soak run repeats, with a failure every so often, in the records
// mmi-host writes. A real run of 10^4 requests takes hours; the picture of
// one needs only its records.
#pragma once

#include <cstdio>
#include <string>

namespace mmi_timeline_test {

struct long_run_shape {
  int requests = 10000;
  // Each request switches the radio on or off, and each switch runs on a
  // worker thread of its own, as the module's on and off do; else every
  // request is a scan on the request thread.
  bool workers = false;
  int fail_every = 1000;  // request k fails when k % fail_every == 0; 0: none fails
};

namespace long_report_detail {

inline std::string command(long id, long thread, const char* call, const char* text, double from,
                           double to, int exit_code) {
  char line[512];
  std::snprintf(line, sizeof line,
                R"({"id":%ld,"thread":%ld,"call":"%s","text":"%s","start_ms":%.3f,"end_ms":%.3f,)"
                R"("status":%d,"exit_code":%d,"signal":null,"failed_on_purpose":false})",
                id, thread, call, text, from, to, exit_code << 8, exit_code);
  return line;
}

}  // namespace long_report_detail

// The report's text, one record a line.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
inline std::string long_report(const long_run_shape& shape) {
  using long_report_detail::command;
  std::string out =
      R"({"record":"header","format":2,"mmi_host_version":"1.0.0","module_version":null,)"
      R"("module_path":"/opt/mmi/lib/mmi/mmi_wifi.so","module_build_id":null,"host":"soak",)"
      R"("start_utc":"2026-12-25T01:00:00.000Z","start_ms":1000.000,"station":null,"phone":null,)"
      R"("config":[],"run_mode":0,"dispatch":"entry","sim":true,"sim_state":null,)"
      R"("requests_from":"file","script":"soak.txt","timeout_s":null,"strict":false,)"
      R"("fail_fast":false,"options":[]})"
      "\n";
  double ms = 1000.5;
  long next_command = 1;
  int passed = 0;
  int failed = 0;
  for (int k = 1; k <= shape.requests; ++k) {
    bool fails = shape.fail_every > 0 && k % shape.fail_every == 0;
    bool on = k % 2 == 1;
    const char* text = shape.workers ? (on ? "on" : "off") : "state";
    std::string commands;
    std::string threads;
    std::string reply;
    double took;
    if (shape.workers) {
      long thread = k;
      double begins = ms + 1;
      if (on) {
        commands = command(next_command, thread, "system", "insmod system/lib/modules/wlan.ko",
                           begins + 1, begins + 40, 0) +
                   "," +
                   command(next_command + 1, thread, "system", "ifconfig wlan0 up", begins + 240,
                           begins + 255, fails ? 1 : 0);
        next_command += 2;
      } else {
        commands = command(next_command, thread, "system", "rmmod wlan", begins + 1, begins + 60,
                           fails ? 1 : 0);
        next_command += 1;
      }
      char span[160];
      std::snprintf(span, sizeof span,
                    R"({"id":%ld,"start_ms":%.3f,"end_ms":%.3f,"failed_on_purpose":false})", thread,
                    begins, begins + 300);
      threads = span;
      took = 360;
      reply = std::string("WIFI ") + text + (fails ? " failed!" : " success!");
    } else {
      commands = command(next_command, 0, "popen", "iwlist wlan0 scan | grep -c ESSID", ms + 1,
                         ms + 20, fails ? 1 : 0);
      next_command += 1;
      took = 521;
      reply = fails ? "WIFI test failed!" : "WIFI test success!";
    }
    char record[2048];
    std::snprintf(record, sizeof record,
                  R"({"record":"request","index":%d,"line":%d,"text":"%s",)"
                  R"("start_utc":"2026-12-25T01:00:00.000Z","start_ms":%.3f,"end_ms":%.3f,)"
                  R"("duration_ms":%.3f,"replies":[{"ms":%.3f,"text":"%s\n"}],"verdict":%d,)"
                  R"("outcome":"%s","expectation":null,"no_reply":false,"reply_disagrees":false,)"
                  R"("commands":[%s],"ends":[],"threads":[%s]})"
                  "\n",
                  k, k, text, ms, ms + took, took, ms + took - 1, reply.c_str(), fails ? -1 : 0,
                  fails ? "fail" : "pass", commands.c_str(), threads.c_str());
    out += record;
    ms += took;
    (fails ? failed : passed) += 1;
  }
  char end[256];
  std::snprintf(end, sizeof end,
                R"({"record":"end","passed":%d,"failed":%d,"not_run":0,"total_ms":%.3f,)"
                R"("ended":"completed","exit_status":%d,"script_sha256":null,"commands":[],)"
                R"("ends":[],"threads":[]})"
                "\n",
                passed, failed, ms - 1000, failed > 0 ? 1 : 0);
  return out + end;
}

}  // namespace mmi_timeline_test
