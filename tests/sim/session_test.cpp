// A phone_session moves the calling process onto a simulated phone. Each
// test runs in a process of its own, so each may start one session.
#include "sim/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/knobs.h"
#include "sim/phone_tools.h"
#include "tests/sim/phone.h"

namespace {

std::string cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

sim::key_values state_of(const std::string& dir) {
  std::string text;
  sim::read_file(sim::state_file(dir), &text);
  return sim::key_values::parse(text);
}

std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? buf : path;
}

std::string env_or_none(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

// What a refused session must leave as it was: the process's own state.
struct process_view {
  std::string dir = cwd(), path = env_or_none("PATH"), state = env_or_none("MMI_SIM_STATE");
  bool operator==(const process_view& o) const {
    return dir == o.dir && path == o.path && state == o.state;
  }
};

// Everything about a tree that a write would change: each entry's type,
// mode, content or link target, and modification time (a directory's
// changes when an entry is added or removed, even if removed again).
std::map<std::string, std::string> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  auto note = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) {
      std::string text;
      sim::read_file(p.string(), &text);
      what += text;
    }
    seen[p.string()] = what;
  };
  note(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) note(entry.path());
  return seen;
}

// How a tool's link can fail to lead to the phone: missing, dangling (the
// shell passes over it), or leading to the machine's own tool, from the
// tools or from the state's bin/ (where the shell looks first).
enum class link_fault { absent, dangling, leads_out, leads_out_of_state_bin };

// A tools directory like the build's: phone-sim, and a link to it under each
// of the phone's tool names but one, which is broken as fault says; a link
// that leads out goes to a stand-in for the machine's tool in machine/.
std::string tools_without(const std::string& where, const std::string& left_out, link_fault fault,
                          const std::string& state, const std::string& machine) {
  std::filesystem::create_directories(where);
  std::filesystem::create_symlink(real(simtest::tools_dir() + "/phone-sim"), where + "/phone-sim");
  for (const sim::phone_tool& tool : sim::kPhoneTools) {
    if (tool.by != sim::answered_by::tool) continue;
    const std::string link = where + "/" + tool.name;
    if (tool.name != left_out || fault == link_fault::leads_out_of_state_bin)
      std::filesystem::create_symlink("phone-sim", link);
    else if (fault == link_fault::dangling)
      std::filesystem::create_symlink("/nonexistent/phone-sim", link);
    else if (fault == link_fault::leads_out)
      std::filesystem::create_symlink(machine + "/" + tool.name, link);
  }
  if (fault == link_fault::leads_out_of_state_bin)
    std::filesystem::create_symlink(machine + "/" + left_out, sim::bin_dir(state) + "/" + left_out);
  return where;
}

TEST(SimSession, FreshPhoneInTmpdirWithToolsFirstOnPath) {
  simtest::test_phone scratch;  // only for a private TMPDIR that is cleaned up
  ::setenv("TMPDIR", scratch.dir().c_str(), 1);
  sim::phone_session session;
  std::string error;
  ASSERT_TRUE(session.start("", simtest::tools_dir(), {"aps.count=3"}, &error)) << error;
  const std::string& dir = session.state_dir();
  EXPECT_EQ(dir.rfind(scratch.dir() + "/mmi-sim-", 0), 0U) << dir;
  EXPECT_EQ(cwd(), dir);
  EXPECT_STREQ(std::getenv("MMI_SIM_STATE"), dir.c_str());
  char tools[PATH_MAX];
  ASSERT_NE(::realpath(simtest::tools_dir().c_str(), tools), nullptr);
  EXPECT_EQ(std::string(std::getenv("PATH")).rfind(dir + "/bin:" + tools + ":", 0), 0U)
      << std::getenv("PATH");

  // The module's lines work as on the phone: tools found on PATH, driver
  // paths relative to the working directory, knobs in force.
  EXPECT_EQ(std::system("insmod system/lib/modules/wlan.ko && ifconfig wlan0 up"), 0);
  EXPECT_EQ(state_of(dir).get("mod.wlan.file"), "system/lib/modules/wlan.ko");
  FILE* scan = ::popen("iwlist wlan0 scan | grep -c ESSID", "r");
  ASSERT_NE(scan, nullptr);
  char count[8] = {};
  ASSERT_NE(std::fgets(count, sizeof count, scan), nullptr);
  ::pclose(scan);
  EXPECT_STREQ(count, "3\n");
}

TEST(SimSession, ExistingPhoneIsKeptAsItIs) {
  simtest::test_phone phone({"assoc.after=7"});
  phone.ok("insmod system/lib/modules/wlan.ko  con_mode=5");
  // As left by a build that has since gone away.
  const std::string grep = sim::bin_dir(phone.dir()) + "/grep";
  ASSERT_EQ(::unlink(grep.c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/phone-sim", grep.c_str()), 0);
  sim::phone_session session;
  std::string error;
  ASSERT_TRUE(session.start(phone.dir(), simtest::tools_dir(), {"aps.count=2"}, &error)) << error;
  const std::string& dir = session.state_dir();
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(phone.dir().c_str(), resolved), nullptr);
  EXPECT_EQ(dir, resolved);
  EXPECT_EQ(state_of(dir).get("mod.wlan.params"), "con_mode=5");
  std::string knobs;
  sim::read_file(sim::knob_file(dir), &knobs);
  EXPECT_EQ(knobs, "aps.count=2\nassoc.after=7\n");
  // The stand-in leads to these tools again.
  char tools[PATH_MAX];
  char linked[PATH_MAX];
  ASSERT_NE(::realpath((simtest::tools_dir() + "/phone-sim").c_str(), tools), nullptr);
  ASSERT_NE(::realpath(grep.c_str(), linked), nullptr);
  EXPECT_STREQ(linked, tools);
}

TEST(SimSession, RefusesBadKnobsAndMissingTools) {
  simtest::test_phone phone;
  sim::phone_session session;
  std::string error;
  EXPECT_FALSE(session.start(phone.dir(), simtest::tools_dir(), {"delay.insmod=soon"}, &error));
  EXPECT_NE(error.find("delay.insmod=soon"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(session.start(phone.dir(), phone.dir() + "/no-tools", {}, &error));
  EXPECT_NE(error.find("no simulated tools"), std::string::npos) << error;
}

// A phone made for the session alone goes when the session is closed (or
// destroyed), or at once when its start is refused; one it was given stays.
// Its links are removed, never followed: the tools they lead to stay.
TEST(SimSession, ClosingRemovesOnlyTheSessionsOwnTemporaryPhone) {
  simtest::test_phone scratch;
  const std::string tmpdir = scratch.dir() + "/tmp";
  std::filesystem::create_directory(tmpdir);
  ::setenv("TMPDIR", tmpdir.c_str(), 1);
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir))
      names.push_back(entry.path().string());
    return names;
  };

  sim::phone_session fresh;
  std::string error;
  ASSERT_TRUE(fresh.start("", simtest::tools_dir(), {"chip=bcm"}, &error)) << error;
  EXPECT_TRUE(fresh.temporary());
  ASSERT_EQ(leftovers(), std::vector<std::string>{fresh.state_dir()});
  ASSERT_EQ(std::system("ifconfig wlan0 up && wl counters >/dev/null"), 0);  // calls.log, state
  EXPECT_TRUE(fresh.close());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(fresh.close()) << "a second close has nothing left to do";
  EXPECT_TRUE(std::filesystem::exists(simtest::tools_dir() + "/phone-sim"));

  {
    sim::phone_session refused;
    EXPECT_FALSE(refused.start("", simtest::tools_dir(), {"aps.count=many"}, &error));
    EXPECT_EQ(refused.state_dir(), "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "a refused start left its phone";
  }
  {
    sim::phone_session destroyed;
    ASSERT_TRUE(destroyed.start("", simtest::tools_dir(), {}, &error)) << error;
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the destroyed session left its phone";

  const std::string named = scratch.dir() + "/kept";
  sim::phone_session given;
  ASSERT_TRUE(given.start(named, simtest::tools_dir(), {}, &error)) << error;
  EXPECT_FALSE(given.temporary());
  EXPECT_TRUE(given.close());
  EXPECT_TRUE(sim::is_phone(named));
}

// Two sessions started at once on one new state directory, as two mmi-host
// on one new --sim-state: both run, on one phone laid out whole, and the
// knob each stored is there. A lost race shows only now and then, so this
// plays many rounds, each with a new directory; the two are let go together
// by closing the pipe they both wait on.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): read top to bottom; not split yet
TEST(SimSession, TwoSessionsCreatingOneNewDirectoryBothStartOnOnePhone) {
  constexpr int kRounds = 48;
  const char* const kKnobs[2] = {"aps.count=3", "assoc.after=5"};
  simtest::test_phone scratch;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string target = scratch.dir() + "/round" + std::to_string(round) + "/phone";
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t pids[2];
    int reasons[2];
    for (int i = 0; i < 2; ++i) {
      int reason[2];
      ASSERT_EQ(::pipe(reason), 0);
      pids[i] = ::fork();
      ASSERT_GE(pids[i], 0);
      if (pids[i] == 0) {
        ::close(gate[1]);
        ::close(reason[0]);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        sim::phone_session session;
        std::string error;
        const bool started = session.start(target, simtest::tools_dir(), {kKnobs[i]}, &error);
        if (::write(reason[1], error.data(), error.size()) < 0) ::_exit(3);
        ::_exit(started ? 0 : 1);
      }
      ::close(reason[1]);
      reasons[i] = reason[0];
    }
    ::close(gate[0]);
    ::close(gate[1]);  // both go now
    for (int i = 0; i < 2; ++i) {
      std::string error;
      char buf[512];
      for (ssize_t n; (n = ::read(reasons[i], buf, sizeof buf)) != 0;)
        if (n > 0)
          error.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
          break;
      ::close(reasons[i]);
      int status = 0;
      ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "session " << i << ": " << error;
    }
    EXPECT_TRUE(sim::is_phone(target));
    EXPECT_EQ(sim::load_knobs(target).serialise(), "aps.count=3\nassoc.after=5\n");
    EXPECT_TRUE(std::filesystem::exists(target + "/system/lib/modules/ath6kl/cfg80211.ko"));
    if (HasFailure()) break;  // one round shows the fault; the rest would repeat it
  }
}

// A link missing from the tools would let the shell find the machine's own
// tool of that name further down PATH (a real rmmod, as root), and one that
// leads to it would run it: the session is refused, naming exactly that
// tool, before it changes anything.
struct broken_link_case {
  std::string tool;
  link_fault fault;
};

const char* fault_name(link_fault fault) {
  switch (fault) {
    case link_fault::absent: return "Absent";
    case link_fault::dangling: return "Dangling";
    case link_fault::leads_out: return "LeadingOut";
    case link_fault::leads_out_of_state_bin: return "LeadingOutOfStateBin";
  }
  return "";
}

void PrintTo(const broken_link_case& c, std::ostream* os) {
  *os << c.tool << " " << fault_name(c.fault);
}

class SimSessionBrokenLink : public ::testing::TestWithParam<broken_link_case> {};

TEST_P(SimSessionBrokenLink, IsRefusedNamingTheTool) {
  simtest::test_phone phone;
  simtest::test_phone elsewhere;  // outside the phone: the machine's tools
  const std::string machine = real(elsewhere.dir()) + "/machine";
  std::filesystem::create_directories(machine);
  const std::string machine_tool = machine + "/" + GetParam().tool;
  std::ofstream(machine_tool) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(machine_tool, std::filesystem::perms::owner_all);
  const std::string tools = tools_without(phone.dir() + "/tools", GetParam().tool, GetParam().fault,
                                          phone.dir(), machine);
  // cppcheck-suppress unassignedVariable ; its constructor takes the view
  const process_view before;
  sim::phone_session session;
  std::string error;
  EXPECT_FALSE(session.start(phone.dir(), tools, {}, &error));
  const std::string head = "missing from the simulated phone, whose tools are in " +
                           real(phone.dir()) + "/bin and " + real(tools) + ": ";
  ASSERT_EQ(error.rfind(head, 0), 0U) << error;
  const std::string listed = error.substr(head.size());
  EXPECT_EQ(listed.rfind(GetParam().tool + " (", 0), 0U) << error;
  EXPECT_EQ(listed.find("), "), std::string::npos) << "more than the one tool named: " << error;
  if (GetParam().fault == link_fault::leads_out ||
      GetParam().fault == link_fault::leads_out_of_state_bin) {
    const std::string link = GetParam().fault == link_fault::leads_out
                                 ? real(tools) + "/" + GetParam().tool
                                 : real(phone.dir()) + "/bin/" + GetParam().tool;
    EXPECT_EQ(listed, GetParam().tool + " (the shell would run " + link +
                          ", which leads outside the phone to " + machine_tool + ")");
  }
  EXPECT_TRUE(process_view() == before) << "the refused session changed the process";
}

std::vector<broken_link_case> broken_link_cases() {
  std::vector<broken_link_case> cases;
  for (const sim::phone_tool& tool : sim::kPhoneTools) {
    if (tool.by != sim::answered_by::tool) continue;
    cases.push_back({tool.name, link_fault::absent});
    cases.push_back({tool.name, link_fault::leads_out});
  }
  cases.push_back({"rmmod", link_fault::dangling});
  cases.push_back({"rmmod", link_fault::leads_out_of_state_bin});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, SimSessionBrokenLink, ::testing::ValuesIn(broken_link_cases()),
                         [](const auto& info) {
                           return info.param.tool + fault_name(info.param.fault);
                         });

// A tool that a scenario takes away (missing.TOOL) is still the phone's:
// its link is there and plays the shell's "not found", and the call is in
// the phone's record, which the machine's tool would never write.
TEST(SimSession, ToolMissingOnPurposeStartsAndAnswersNotFound) {
  simtest::test_phone phone;
  sim::phone_session session;
  std::string error;
  ASSERT_TRUE(session.start(phone.dir(), simtest::tools_dir(),
                            {"missing.rmmod=on", "missing.grep=on"}, &error))
      << error;
  FILE* rmmod = ::popen("rmmod wlan 2>&1", "r");
  ASSERT_NE(rmmod, nullptr);
  char said[64] = {};
  EXPECT_NE(std::fgets(said, sizeof said, rmmod), nullptr);
  int status = ::pclose(rmmod);
  EXPECT_STREQ(said, "sh: 1: rmmod: not found\n");
  EXPECT_EQ(WEXITSTATUS(status), 127);
  EXPECT_EQ(std::system("echo x | grep -q x 2>/dev/null"), 127 << 8);
  const std::vector<std::string> calls = phone.calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_NE(calls[0].find(" 127 rmmod wlan"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(" 127 grep -q x"), std::string::npos) << calls[1];
}

// --sim-state DIR lays a phone out only where nothing else is: a directory
// with other files and no marker is refused, and not a byte of it changes.
struct foreign_dir_case {
  const char* name;
  std::function<void(const std::string& target)> make;
  const char* error;  // after the target's path
};

void PrintTo(const foreign_dir_case& c, std::ostream* os) { *os << c.name; }

class SimSessionForeignDir : public ::testing::TestWithParam<foreign_dir_case> {};

const char kNotAPhone[] =
    " holds files but no .mmi-sim-phone, so it is not a simulated phone: "
    "name a new or an empty directory";

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_P(SimSessionForeignDir, IsRefusedAndLeftByteForByte) {
  simtest::test_phone scratch;
  const std::string root = scratch.dir() + "/root";
  const std::string target = root + "/target";
  std::filesystem::create_directories(root);
  GetParam().make(target);
  const auto before = snapshot(root);
  // cppcheck-suppress unassignedVariable ; its constructor takes the view
  const process_view view;

  sim::phone_session session;
  std::string error;
  EXPECT_FALSE(session.start(target, simtest::tools_dir(), {"chip=bcm"}, &error));
  EXPECT_EQ(error, target + GetParam().error);
  EXPECT_TRUE(process_view() == view) << "the refused session changed the process";
  // phone-sim refuses it too, whether asked to lay a phone out or to set a knob.
  simtest::shell_result init =
      scratch.sh(simtest::tools_dir() + "/phone-sim init " + target + " chip=bcm");
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.err, "phone-sim: " + target + GetParam().error + "\n");
  EXPECT_NE(scratch.sh(simtest::tools_dir() + "/phone-sim knob " + target + " chip=bcm").status, 0);
  EXPECT_EQ(snapshot(root), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, SimSessionForeignDir, ::testing::Values(
  foreign_dir_case{"Files", [](const std::string& t) {
    write(t + "/notes.txt", "keep me\n");
    write(t + "/data/blob", std::string("\0\x01\xff", 3));
  }, kNotAPhone},
  // As in a workstation's tool directory: the layout would replace bin/grep.
  foreign_dir_case{"GrepInBin", [](const std::string& t) {
    std::filesystem::create_directories(t + "/bin");
    std::filesystem::copy_file("/bin/sh", t + "/bin/grep");
  }, kNotAPhone},
  // What a phone laid out before the marker looks like: not taken on trust.
  foreign_dir_case{"PhoneFilesWithoutMarker", [](const std::string& t) {
    write(t + "/phone.state", "mod.wlan.file=system/lib/modules/wlan.ko\n");
    write(t + "/knobs", "");
    std::filesystem::create_directory_symlink("/nonexistent", t + "/bin");
  }, kNotAPhone},
  foreign_dir_case{"OnlyAHiddenFile", [](const std::string& t) { write(t + "/.lock", ""); }, kNotAPhone},
  foreign_dir_case{"MarkerNameIsADirectory", [](const std::string& t) {
    std::filesystem::create_directories(t + "/.mmi-sim-phone");
  }, kNotAPhone},
  foreign_dir_case{"NotADirectory", [](const std::string& t) { write(t, "a file\n"); }, " is not a directory"}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Where nothing is in the way, or a phone already is, the session starts
// and the directory is (or stays) marked as a phone.
struct accepted_dir_case {
  const char* name;
  std::function<std::string(const simtest::test_phone& scratch)> make;  // the directory to name
};

void PrintTo(const accepted_dir_case& c, std::ostream* os) { *os << c.name; }

class SimSessionAcceptedDir : public ::testing::TestWithParam<accepted_dir_case> {};

TEST_P(SimSessionAcceptedDir, StartsOnIt) {
  simtest::test_phone scratch;
  const std::string target = GetParam().make(scratch);
  sim::phone_session session;
  std::string error;
  ASSERT_TRUE(session.start(target, simtest::tools_dir(), {"chip=bcm"}, &error)) << error;
  const std::string& dir = session.state_dir();
  EXPECT_EQ(dir, real(target));
  EXPECT_EQ(cwd(), dir);
  EXPECT_TRUE(sim::is_phone(dir));
  EXPECT_EQ(sim::load_knobs(dir).get("chip"), "bcm");
  EXPECT_EQ(std::system("ifconfig wlan0 up"), 0);  // a phone's tool on a phone's state
  EXPECT_EQ(state_of(dir).get("if.up"), "1");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, SimSessionAcceptedDir, ::testing::Values(
  accepted_dir_case{"Empty", [](const simtest::test_phone& s) {
    std::filesystem::create_directory(s.dir() + "/empty");
    return s.dir() + "/empty";
  }},
  accepted_dir_case{"Missing", [](const simtest::test_phone& s) { return s.dir() + "/not/yet"; }},
  accepted_dir_case{"Phone", [](const simtest::test_phone& s) {
    s.ok(simtest::tools_dir() + "/phone-sim init " + s.dir() + "/phone chip=wcn");
    return s.dir() + "/phone";
  }}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(SimSession, FirmwarePathWriteLandsInTheStateWhereTheMachineAllows) {
  simtest::test_phone phone({"chip=bcm"});
  sim::phone_session session;
  std::string error;
  ASSERT_TRUE(session.start(phone.dir(), simtest::tools_dir(), {}, &error)) << error;
  const std::string& dir = session.state_dir();
  const bool observed = state_of(dir).get("session.firmware_view") == "1";
  if (::geteuid() != 0) {
    EXPECT_FALSE(observed);
  }
  if (!observed) {
    GTEST_SKIP() << "no private mount namespace here: only the command text can be checked";
  }

  // The Broadcom test-mode worker's steps, through the shell as the module runs them.
  ASSERT_EQ(std::system("ifconfig wlan0 down"), 0);
  ASSERT_EQ(std::system("echo -n /system/etc/wifi/fw_bcmdhd_mfgtest.bin > "
                        "/sys/module/bcmdhd/parameters/firmware_path"),
            0);
  ASSERT_EQ(std::system("ifconfig wlan0 up"), 0);
  std::string firmware;
  ASSERT_TRUE(sim::read_file(sim::firmware_file(dir), &firmware));
  EXPECT_EQ(firmware, "/system/etc/wifi/fw_bcmdhd_mfgtest.bin");
  EXPECT_EQ(state_of(dir).get("wl.firmware"), "/system/etc/wifi/fw_bcmdhd_mfgtest.bin");
  EXPECT_NE(
      phone.show().find("firmware path: /system/etc/wifi/fw_bcmdhd_mfgtest.bin  (writes observed"),
      std::string::npos)
      << phone.show();
}

}  // namespace
