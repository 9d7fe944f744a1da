#!/usr/bin/env bash
# The library exports exactly its listed operations and data, and needs
# from the host exactly the host interface's operations.
set -euo pipefail
nm_tool=$1 library=$2 map=$3

expected=$(sed -n 's/^ *"\(.*\)";$/\1/p' "$map" | sort)
defined=$("$nm_tool" -D --defined-only "$library" | awk '{print $3}' | c++filt | sort)
needed_from_host=$("$nm_tool" -D --undefined-only "$library" | awk '{print $2}' | c++filt |
  grep -E '^mmi_(module|config|button)::' | sort)
expected_from_host=$(sort <<'LIST'
mmi_config::get_config_domain_name(mmi_module*)
mmi_config::query_config_value(char const*, char const*)
mmi_module::clean_source()
mmi_module::get_params()
mmi_module::get_run_mode()
mmi_module::register_module(char const*, int (*)(mmi_module*))
mmi_module::send_reply(char const*, ...)
LIST
)

status=0
if [ "$defined" != "$expected" ]; then
  echo "exports differ from $map (< expected, > exported):"
  diff <(echo "$expected") <(echo "$defined") || true
  status=1
fi
if [ "$needed_from_host" != "$expected_from_host" ]; then
  echo "host symbols needed differ (< expected, > needed):"
  diff <(echo "$expected_from_host") <(echo "$needed_from_host") || true
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(echo "$defined" | wc -l) symbols as listed; host interface: 7 operations"
exit $status
