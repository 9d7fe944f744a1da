// insmod FILE [PARAM=VALUE...]: load a simulated driver module.
//
// FILE is opened as given, so a relative path resolves against the working
// directory as on the phone. The file names the module it registers, the
// modules it needs and the parameters it takes; failures print kmod's texts.
#include <cctype>
#include <string>

#include "sim/tool.h"

namespace sim {

namespace {

const char kModuleMagic[] = "simulated kernel module\n";

bool is_integer(const std::string& s) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

int run_insmod(tool_call& c) {
  if (c.args.empty()) return fail(c, 1, "Usage: insmod filename [args]");
  const std::string& path = c.args[0];
  const std::string cannot_insert = "insmod: ERROR: could not insert module " + path + ": ";

  std::string text;
  if (!read_file(path, &text))
    return fail(c, 1,
                "insmod: ERROR: could not load module " + path + ": No such file or directory");
  if (text.compare(0, sizeof kModuleMagic - 1, kModuleMagic) != 0)
    return fail(c, 1, cannot_insert + "Invalid module format");
  key_values info = key_values::parse(text.substr(sizeof kModuleMagic - 1));
  const std::string name = info.get("name");
  if (name.empty()) return fail(c, 1, cannot_insert + "Invalid module format");
  if (module_loaded(c.state, name)) return fail(c, 1, cannot_insert + "File exists");

  std::string depends = info.get("depends");
  if (!depends.empty() && !module_loaded(c.state, depends))
    return fail(c, 1, cannot_insert + "Unknown symbol in module");

  // Every parameter must be one the module declares, with a numeric value.
  std::string accepted = " " + info.get("params") + " ";
  std::string params;
  for (size_t i = 1; i < c.args.size(); ++i) {
    const std::string& p = c.args[i];
    auto eq = p.find('=');
    if (eq == std::string::npos || eq == 0 ||
        accepted.find(" " + p.substr(0, eq) + " ") == std::string::npos ||
        !is_integer(p.substr(eq + 1)))
      return fail(c, 1, cannot_insert + "Invalid parameters");
    params += (params.empty() ? "" : " ") + p;
  }

  const std::string key = "mod." + name + ".";
  c.state.set(key + "file", path);
  c.state.set(key + "params", params);
  c.state.set(key + "depends", depends);
  c.state.set(key + "kind", info.get("kind"));
  c.state.set(key + "test_param", info.get("test_param"));
  c.state.set_int(key + "loaded_at", c.now);
  return 0;
}

}  // namespace sim
