// mmi-host --version and -V: its own version and the module's, read from the
// module's file (version note and build id) without loading it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mmi_version.h"
#include "tests/support/host_run.h"
#include "tests/support/scratch.h"

namespace {

// What readelf says the file's build id is.
std::string build_id(const std::string& library) {
  std::string command =
      std::string(MMI_READELF) + " -n " + library + " | sed -n 's/^ *Build ID: *//p'";
  std::string id;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) id += buffer;
    pclose(pipe);
  }
  if (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// How --version ends the module's line: with its build id, where it has one.
std::string build_id_suffix(const std::string& library) {
  std::string id = build_id(library);
  return (id.empty() ? "" : ", build id " + id) + "\n";
}

const std::string kHostLine = std::string("mmi-host ") + MMI_VERSION_TEXT + "\n";

struct version_case {
  const char* name;
  std::vector<std::string> args;
  int exit_status;
  std::string module_line;  // after "module PATH: "
};

}  // namespace

TEST(Version, PrintsTheHostsAndTheModulesFromItsFile) {
  const std::string module = MMI_MODULE_PATH;
  ASSERT_FALSE(build_id(module).empty()) << "no build id in " << module;
  const std::string with_note = build_id_suffix(module);
  const std::string loud = LOUD_MODULE_PATH;
  const std::string not_elf = MMI_SOURCE_FILE;
  // What a module path may name besides a module: never read whole, never
  // waited on.
  mmi_test::scratch_dir dir;
  const std::string fifo = dir.path() + "/fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string oversized = dir.file_with("oversized.so", "");
  ASSERT_EQ(truncate(oversized.c_str(), 65 << 20), 0);
  // clang-format off
  const std::vector<version_case> cases = {
    {"default module",     {"--version"},                                 0, MMI_VERSION_TEXT + with_note},
    {"short option",       {"-V"},                                        0, MMI_VERSION_TEXT + with_note},
    {"named module",       {"-V", "--module", module},                    0, MMI_VERSION_TEXT + with_note},
    {"never loaded",       {"--version", "--module", loud},               0, MMI_VERSION_TEXT + build_id_suffix(loud)},
    {"no version note",    {"--version", "--module", FAKE_MODULE_PATH},   0, "no version note" + build_id_suffix(FAKE_MODULE_PATH)},
    {"missing file",       {"--version", "--module", "/nonexistent.so"},  1, "cannot read it: No such file or directory\n"},
    {"not a library",      {"--version", "--module", not_elf},            1, "cannot read it: not an ELF file\n"},
    {"a directory",        {"--version", "--module", dir.path()},         1, "cannot read it: a directory, not a module\n"},
    {"an endless device",  {"--version", "--module", "/dev/zero"},        1, "cannot read it: not a regular file\n"},
    {"a FIFO",             {"--version", "--module", fifo},               1, "cannot read it: not a regular file\n"},
    {"oversized",          {"--version", "--module", oversized},          1, "cannot read it: larger than 64 MiB, not a module\n"},
  };
  // clang-format on
  for (const version_case& c : cases) {
    SCOPED_TRACE(c.name);
    mmi_test::host_result run = mmi_test::run_host(mmi_test::host_invocation(c.args));
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    std::string path = c.args.size() > 2 ? c.args[2] : module;
    EXPECT_EQ(run.out, kHostLine + "module " + path + ": " + c.module_line);
  }
}
