// mmi-host --sim and --sim-state as a factory script meets them: a phone
// that cannot be set up soundly stops the run with status 2 and one line on
// standard error, before any request and before anything reaches the
// machine's own tools or the directory named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/knobs.h"
#include "sim/phone_tools.h"
#include "sim/state.h"
#include "tests/sim/phone.h"
#include "tests/support/host_run.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCannotStart[] = "mmi-host: cannot start the simulated phone: ";

std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string file_text(const std::string& path) {
  std::string text;
  sim::read_file(path, &text);
  return text;
}

TEST(SimHost, ForeignStateDirectoryIsRefusedUntouched) {
  simtest::test_phone scratch;
  const std::string target = scratch.dir() + "/workstation";
  fs::create_directories(target + "/bin");
  fs::copy_file("/bin/sh", target + "/bin/grep");
  const std::string grep = file_text(target + "/bin/grep");

  mmi_test::host_result run = mmi_test::run_host({{"--sim-state", target, "state"}});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.requests.empty());
  EXPECT_NE(run.err.find(kCannotStart + target +
                         " holds files but no .mmi-sim-phone, so it is not a simulated phone: "
                         "name a new or an empty directory"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::is_symlink(target + "/bin/grep"));
  EXPECT_EQ(file_text(target + "/bin/grep"), grep);
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(target))
    entries.push_back(entry.path().string());
  EXPECT_EQ(entries, (std::vector<std::string>{target + "/bin", target + "/bin/grep"}));
}

// A knob past its bound stops the run as a bad knob does, before any
// request: wrapped round, this delay used to come out as none at all.
TEST(SimHost, KnobPastItsBoundIsRefusedBeforeAnyRequest) {
  simtest::test_phone scratch;
  const std::string phone = scratch.dir() + "/phone";
  mmi_test::host_result run = mmi_test::run_host(
      {{"--sim-state", phone, "--sim-knob", "delay.insmod=99999999999999999999h", "on"}});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.requests.empty());
  EXPECT_NE(run.err.find(kCannotStart + std::string("bad knob delay.insmod=99999999999999999999h: "
                                                    "a delay is milliseconds, or N s / N h, at "
                                                    "most 24 h")),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(sim::load_knobs(phone).has("delay.insmod"));
}

// mmi-host takes its tools from sim/bin beside itself, so a copy of it with
// rmmod's link left out, or leading to the machine's rmmod, is a broken
// installation. The machine's rmmod here is a stand-in that notes each
// call, further down PATH: under the old fallback, "off" would have run it.
TEST(SimHost, BrokenToolLinkStopsTheRunBeforeTheMachineToolRuns) {
  for (const bool leads_out : {false, true}) {
    SCOPED_TRACE(leads_out ? "rmmod leads to the machine's" : "rmmod absent");
    simtest::test_phone scratch;
    const std::string& root = scratch.dir();
    std::vector<std::string> command = mmi_test::host_command();
    const fs::path built = command.back();
    const std::string host_tools = root + "/host/sim/bin";
    fs::create_directories(host_tools);
    fs::copy_file(built, root + "/host/mmi-host");
    fs::create_symlink(fs::canonical(simtest::tools_dir() + "/phone-sim"),
                       host_tools + "/phone-sim");
    for (const sim::phone_tool& tool : sim::kPhoneTools)
      if (tool.by == sim::answered_by::tool && std::string(tool.name) != "rmmod")
        fs::create_symlink("phone-sim", host_tools + "/" + tool.name);
    fs::create_directories(root + "/machine");
    std::ofstream(root + "/machine/rmmod")
        << "#!/bin/sh\necho \"$@\" >> " << root << "/machine/rmmod.calls\n";
    fs::permissions(root + "/machine/rmmod", fs::perms::owner_all);
    if (leads_out) fs::create_symlink(root + "/machine/rmmod", host_tools + "/rmmod");

    command.back() = root + "/host/mmi-host";
    std::string line = "PATH=" + quoted(root + "/machine:/usr/bin:/bin") +
                       " LD_LIBRARY_PATH=" + quoted(built.parent_path().string()) + " exec";
    for (const std::string& word : command) line += " " + quoted(word);
    line += " --module " + quoted((built.parent_path() / "mmi_wifi.so").string()) +
            " --sim-state " + quoted(root + "/phone") + " off";
    simtest::shell_result run = scratch.sh(line);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string found = leads_out ? fs::canonical(host_tools).string() +
                                              "/rmmod, which leads outside the phone to " + root +
                                              "/machine/rmmod"
                                        : root + "/machine/rmmod";
    const std::string head =
        kCannotStart + std::string("missing from the simulated phone, whose tools are in ") +
        fs::canonical(root + "/phone").string() + "/bin and " + fs::canonical(host_tools).string() +
        ": rmmod (the shell would run " + found + ")";
    EXPECT_NE(run.err.find(head), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root + "/machine/rmmod.calls")) << "the machine's rmmod ran";
  }
}

// A tool taken away by a scenario knob is the phone's own: the run starts
// on a state directory that did not exist, the module's rmmod finds the
// phone's, which plays "not found" and records the call.
TEST(SimHost, ToolMissingOnPurposeIsAScenarioThatRuns) {
  simtest::test_phone scratch;
  const std::string phone = scratch.dir() + "/new/phone";
  mmi_test::host_result run =
      mmi_test::run_host({{"--sim-state", phone, "--sim-knob", "missing.rmmod=on", "off"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.requests.size(), 1U);
  EXPECT_TRUE(sim::is_phone(phone));
  EXPECT_NE(file_text(sim::calls_file(phone)).find(" 127 rmmod wlan\n"), std::string::npos)
      << file_text(sim::calls_file(phone));
}

}  // namespace
