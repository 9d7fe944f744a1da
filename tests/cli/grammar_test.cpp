// mmi-host's grammar of the module's requests, with the real module on the
// simulated phone: every request the grammar lists is one the module
// answers (a reply or a command; an unknown request gets neither), a
// script line that is none is refused when read, in a -f script before
// the phone is touched and on standard input when its line arrives, and
// the script's head states its dispatcher and chip.
#include "tools/host/grammar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/phone_run.h"
#include "tests/support/scratch.h"

namespace {

using mmi::request_family;
using ::testing::HasSubstr;

// One row per dispatcher family. The dispatch and chip values start the simulated phone for that
// family, and the unanswered texts check the other direction: without them the test would also
// pass for a module that answers anything at all.
struct family_case {
  request_family family;
  const char* dispatch;  // --dispatch, "" for the entry
  const char* chip;
  std::vector<std::string> unanswered;  // near misses the module does not know
};

// The grammar's requests in an order the radio takes them: the normal-mode
// ones after "on", the test-mode ones after "testmode on".
std::vector<std::string> in_radio_order(request_family family,
                                        const std::vector<std::string>& unanswered) {
  // A grammar request is sorted by its first word into the radio mode it needs. A new verb in the
  // grammar has to be added to one of these sets.
  const std::set<std::string> normal_verbs = {"state", "connect", "disconnect", "setband"};
  const std::set<std::string> test_verbs = {"nst", "tx", "rx"};
  const std::set<std::string> switches = {"on", "off", "testmode on", "testmode off"};
  std::vector<std::string> normal;
  std::vector<std::string> test;
  for (const std::string& request : mmi::known_requests(family)) {
    // For "tx 11n 36" this gives "tx". A one-word request has no space, so find returns npos and
    // substr keeps the whole text.
    std::string verb = request.substr(0, request.find(' '));
    if (normal_verbs.count(verb) != 0) {
      normal.push_back(request);
    } else if (test_verbs.count(verb) != 0) {
      test.push_back(request);
    } else {
      // The whole request is compared here, not the verb, so that "testmode on" matches. Switches
      // are not collected because the sequence below places them by hand. Any other request fails
      // the test here instead of being silently left out of the run.
      EXPECT_EQ(switches.count(request), 1U) << request << ": a verb this test does not place";
    }
  }
  std::vector<std::string> all = {"on"};
  all.insert(all.end(), normal.begin(), normal.end());
  // Normal mode is switched off before test mode is switched on, so the two groups of requests
  // never share a mode.
  all.insert(all.end(), {"off", "testmode on"});
  all.insert(all.end(), test.begin(), test.end());
  // After the test switch is on: an unknown tx or rx then runs nothing.
  all.insert(all.end(), unanswered.begin(), unanswered.end());
  all.emplace_back("testmode off");
  return all;
}

// Runs each family's whole list as one session on the simulated phone, then compares request by
// request whether the module reacted with whether it was expected to.
TEST(ScriptGrammar, TheModuleAnswersEveryRequestOfIt) {
  const family_case cases[] = {
      {request_family::wcn, "", "wcn", {"tx 11n 37", "rx 36 repor"}},
      {request_family::bcm, "bcm", "bcm", {"tx 11n 36 ht20", "rx 36 on"}},
      {request_family::ath, "ath", "ath", {"tx 11a 153", "rx 153 report"}},
  };
  for (const family_case& each : cases) {
    SCOPED_TRACE(mmi::family_name(each.family));
    std::vector<std::string> requests = in_radio_order(each.family, each.unanswered);
    mmi_test::phone_run run(each.dispatch, {std::string("chip=") + each.chip}, requests);
    mmi_test::host_result got = mmi_test::run_on_phone(run);
    ASSERT_EQ(got.exit_status, 0) << got.err;
    // The loop below pairs got.requests[i] with requests[i], so a differing count has to stop the
    // test before any index is used.
    ASSERT_EQ(got.requests.size(), requests.size()) << got.err;
    std::set<std::string> unanswered(each.unanswered.begin(), each.unanswered.end());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const mmi_test::request_record& request = got.requests[i];
      // Either sign is enough: a request that only runs a command and one that only replies both
      // count as answered.
      bool answered = !request.replies.empty() || !mmi_test::commands_during(got, request).empty();
      // The expectation is looked up by text. For the WCN family "tx 11n 37" is in the set, so
      // count is 1 and answered must be false; a grammar request gives count 0 and must be
      // answered.
      EXPECT_EQ(answered, unanswered.count(requests[i]) == 0) << requests[i];
    }
  }
}

// One script run and its expected outcome. An empty err accepts any standard error, since every
// string contains the empty one. An empty ran claims more than that no request arrived: check()
// then also requires an empty trace.
struct refusal_case {
  const char* name;
  std::vector<std::string> options;
  std::string script;
  bool from_file;  // -f, else standard input
  int exit_status;
  std::string err;               // a part of standard error
  std::vector<std::string> ran;  // the requests that reached the module
};

// Hands the same script text to the host by either route, so that a row can switch between -f and
// standard input with one flag. The scratch directory is local to this function and stays in scope
// until the run has returned.
mmi_test::host_result run_script(const refusal_case& each) {
  mmi_test::scratch_dir dir;
  mmi_test::phone_run run;
  run.options = each.options;
  if (each.from_file) {
    run.options.emplace_back("-f");
    // The fixed file name matters: the expected messages begin with "script.txt:" and a line
    // number.
    run.options.push_back(dir.file_with("script.txt", each.script));
  } else {
    run.stdin_text = each.script;
  }
  return mmi_test::run_on_phone(run);
}

// Rebuilds each request that reached the module as one line, so that it can be compared with the
// script's own text: the words "testmode" and "on" become "testmode on".
std::vector<std::string> requests_run(const mmi_test::host_result& run) {
  std::vector<std::string> texts;
  for (const mmi_test::request_record& request : run.requests) {
    std::string text;
    for (const std::string& word : request.words) text += (text.empty() ? "" : " ") + word;
    texts.push_back(text);
  }
  return texts;
}

void check(const refusal_case& each) {
  SCOPED_TRACE(each.name);
  mmi_test::host_result run = run_script(each);
  EXPECT_EQ(run.exit_status, each.exit_status) << run.err;
  EXPECT_THAT(run.err, HasSubstr(each.err));
  EXPECT_EQ(requests_run(run), each.ran) << run.err;
  // Applies to standard input too: a stream refused at its head, before its first step, must leave
  // the phone as untouched as a refused file does.
  if (each.ran.empty()) {
    EXPECT_TRUE(run.trace.empty()) << "the phone was touched";
  }
}

// The hint shared by the rows where "teardown:" is the nearest match.
constexpr char kNearest[] = "did you mean 'teardown:'? (--allow-unknown sends it as it is)";

TEST(ScriptGrammar, ALineThatIsNoRequestIsRefusedWhenRead) {
  // Appended after a refused line in a stream. Its own "testmode on" must not run, but the
  // "testmode off" under "teardown:" must, so the expected requests are the stream's first
  // "testmode on" and then "testmode off".
  const std::string safety_net = "testmode on\n  = pass\nteardown:\ntestmode off\n";
  // clang-format off
  const refusal_case rows[] = {
    {"teardown with no colon, -f",  {}, "testmode on\nteardown\ntestmode off\n", true,  2,
     "script.txt:2: 'teardown' is no request of the WCN dispatcher; " + std::string(kNearest), {}},
    {"a misspelt teardown, -f",     {}, "testmode on\ntesdown:\ntestmode off\n", true,  2,
     "script.txt:2: 'tesdown:' is no request of the WCN dispatcher; " + std::string(kNearest), {}},
    {"a misspelt band, -f",         {}, "on\nconect 5G\n",                       true,  2,
     "script.txt:2: 'conect 5G' is no request of the WCN dispatcher; did you mean 'connect 5G'?", {}},
    {"a misspelt teardown, stream", {}, "testmode on\ntesdown:\ntestmode off\n", false, 2,
     "standard input:2: 'tesdown:' is no request of the WCN dispatcher; " + std::string(kNearest),
     {"testmode on"}},
    // The stream's line ends the run as a refused line does: its teardown runs.
    {"a stream's teardown still runs", {}, "testmode on\ntesdown:\n" + safety_net, false, 2,
     "standard input:2: 'tesdown:'", {"testmode on", "testmode off"}},
    {"--allow-unknown sends it, -f", {"--allow-unknown"}, "testmode on\ntesdown:\ntestmode off\n", true, 0,
     "", {"testmode on", "tesdown:", "testmode off"}},
    {"--allow-unknown sends it, stream", {"--allow-unknown"}, "on\nconect 5G\n", false, 0,
     "", {"on", "conect 5G"}},
    {"another module's requests",   {"--module", FAKE_MODULE_PATH}, "lines a\nconect 5G\n", true, 0,
     "", {"lines a", "conect 5G"}},
    {"a Broadcom head, a WCN request", {}, "dispatch: bcm\nchip: bcm\ntx 11n 36 ht20\n", true, 2,
     "script.txt:3: 'tx 11n 36 ht20' is no request of the Broadcom dispatcher", {}},
  };
  // clang-format on
  for (const refusal_case& each : rows) check(each);
}

// A head in a file can choose the dispatcher and chip, while one on standard input can only agree
// with what the options gave. Values are compared by meaning, not spelling: "pronto" agrees with
// "wcn:1".
TEST(ScriptGrammar, TheHeadStatesTheDispatcherAndChip) {
  const std::string bcm =
      "dispatch: bcm\nchip: bcm\n# the radio\ntestmode on\n  > Turn on wifi testmode!\n"
      "tx 11b 1\n  > entry 11b 1*****!\n";
  // clang-format off
  const refusal_case rows[] = {
    {"the head alone, -f",          {},                                       bcm, true,  0, "", {"testmode on", "tx 11b 1"}},
    {"options that agree, -f",      {"--dispatch", "bcm", "--sim-knob", "chip=bcm"}, bcm, true, 0, "", {"testmode on", "tx 11b 1"}},
    {"options that agree, stream",  {"--dispatch", "bcm", "--sim-knob", "chip=bcm"}, bcm, false, 0, "", {"testmode on", "tx 11b 1"}},
    {"another dispatcher, -f",      {"--dispatch", "ath"},                    bcm, true,  2,
     "script.txt:1: dispatch: bcm contradicts --dispatch ath", {}},
    {"another chip, -f",            {"--sim-knob", "chip=ath"},               bcm, true,  2,
     "script.txt:2: chip: bcm contradicts --sim-knob chip=ath", {}},
    {"another dispatcher, stream",  {"--dispatch", "ath"},                    bcm, false, 2,
     "standard input:1: dispatch: bcm contradicts --dispatch ath", {}},
    {"a stream cannot choose",      {},                                       bcm, false, 2,
     "standard input:1: dispatch: bcm, but the run's is entry: a script on standard input cannot "
     "choose it; give --dispatch bcm or the script with -f", {}},
    {"one spelling of another",     {"--dispatch", "wcn:1"}, "dispatch: pronto\non\n", true, 0, "", {"on"}},
    {"a dispatcher there is not",   {}, "dispatch: bmc\non\n", true, 2,
     "script.txt:1: dispatch: bmc: expects entry, prima, pronto, wcn:N, bcm or ath", {}},
    {"after a step",                {}, "on\ndispatch: bcm\n", true, 2,
     "script.txt:2: dispatch: belongs at the script's head, before its steps", {}},
    {"twice",                       {}, "chip: bcm\nchip: bcm\non\n", true, 2, "script.txt:2: a second chip: line", {}},
  };
  // clang-format on
  for (const refusal_case& each : rows) check(each);
}

// With -f as the only option, the dispatcher and chip have to come from each example's own head.
TEST(ScriptGrammar, TheBroadcomAndAtherosExamplesRunWithNoOtherOption) {
  for (const char* name : {"bcm-factory.txt", "ath-factory.txt"}) {
    SCOPED_TRACE(name);
    mmi_test::phone_run run;
    run.options = {"-f", std::string(SOURCE_DIR) + "/tools/examples/" + name};
    mmi_test::host_result got = mmi_test::run_on_phone(run);
    EXPECT_EQ(got.exit_status, 0) << got.err;
    // Both examples must hold exactly 22 requests, so adding or removing one in either file means
    // changing this text, and the shared loop, with it.
    EXPECT_THAT(got.err, HasSubstr("22 requests: 22 passed, 0 failed, 0 not run"));
  }
}

}  // namespace
