# The checks a scenario step can make on the real stack, sourced by
# run-scenario. Each returns 0 when what it looks at holds; otherwise it
# returns 1 with what it saw in $detail. The real tools are named by path:
# the harness's wrappers are for the module's commands only.
#   module NAME loaded|absent       /proc/modules
#   link IFACE up|down|present|absent
#   assoc IFACE SSID|none           iw dev IFACE link
#   ap SSID up|absent               an interface in AP mode serving SSID
#   iwconfig IFACE TEXT...          iwconfig IFACE prints TEXT
#   log TEXT...                     the wrappers logged TEXT during this step
#   scan TEXT...                    the last "iw wlan0 scan" printed TEXT
#   workers N                       the host runs N threads besides its own ones

wrappers_log=/run/vmtest/wrappers.log
log_mark=0  # lines of the wrappers' log before the current step

check_module() {
  if grep -q "^$1 " /proc/modules; then have=loaded; else have=absent; fi
  [ "$have" = "$2" ] && return 0
  detail="module $1 is $have, expected $2"
  return 1
}

check_link() {
  line=$(ip link show "$1" 2>/dev/null | head -n 1)
  if [ -z "$line" ]; then
    have=absent
  else
    flags=${line#*<}
    flags=${flags%%>*}
    case ",$flags," in *,UP,*) have=up ;; *) have=down ;; esac
  fi
  case "$2:$have" in "$2:$2" | present:up | present:down) return 0 ;; esac
  detail="link $1 is $have, expected $2"
  return 1
}

check_assoc() {
  out=$(/usr/sbin/iw dev "$1" link 2>&1)
  ssid=$(printf '%s\n' "$out" | sed -n 's/^[[:space:]]*SSID: //p')
  if [ "$2" = none ]; then
    case "$out" in "Not connected."*) return 0 ;; esac
  elif [ "$ssid" = "$2" ]; then
    return 0
  fi
  detail="$1 link: $(printf '%s' "$out" | head -n 2 | tr '\n\t' '  '), expected $2"
  return 1
}

check_ap() {
  serving=$(/usr/sbin/iw dev | awk '
    /^[[:space:]]*Interface / { ssid = ""; type = "" }
    /^[[:space:]]*ssid /      { ssid = $2 }
    /^[[:space:]]*type /      { type = $2; if (type == "AP" && ssid != "") print ssid }')
  if printf '%s\n' "$serving" | grep -xF -- "$1" >/dev/null; then have=up; else have=absent; fi
  [ "$have" = "$2" ] && return 0
  detail="access point $1 is $have, expected $2 (serving: $(printf '%s' "$serving" | tr '\n' ' '))"
  return 1
}

check_iwconfig() {
  iface=$1
  shift
  out=$(/usr/sbin/iwconfig "$iface" 2>&1)
  printf '%s\n' "$out" | grep -F -- "$*" >/dev/null && return 0
  detail="iwconfig $iface lacks '$*': $(printf '%s' "$out" | tr -s '\n\t ' '   ')"
  return 1
}

check_log() {
  tail -n "+$((log_mark + 1))" "$wrappers_log" | grep -qF -- "$*" && return 0
  detail="no '$*' in the wrappers' log: $(tail -n "+$((log_mark + 1))" "$wrappers_log" | tail -n 3 | tr '\n' '|')"
  return 1
}

check_scan() {
  grep -qF -- "$*" /run/vmtest/scan.out 2>/dev/null && return 0
  detail="the last iw wlan0 scan did not print '$*'"
  return 1
}

# The module's threads still running, from the shim's trace: every thread
# it creates is a pthread_create record, and its end (or the error of a
# create that failed) a thread-end record, written once its start routine
# has returned, its flag writes included. Counting records rather than the
# process's threads leaves mmi-host's own threads out, however late a slow
# guest starts them.
module_threads() {
  tab=$(printf '\t')
  created=$(grep -c "^[^$tab]*$tab[^$tab]*${tab}pthread_create$tab" "$dir/trace" 2>/dev/null)
  ended=$(grep -c "^[^$tab]*$tab[^$tab]*${tab}thread-end$tab" "$dir/trace" 2>/dev/null)
  echo $((${created:-0} - ${ended:-0}))
}

# No worker left means the module has done all it started.
check_workers() {
  have=$(module_threads)
  [ "$have" -eq "$1" ] && return 0
  detail="the module runs $have worker threads by the trace, expected $1"
  return 1
}

# run_check KIND ARGS...
run_check() {
  kind=$1
  shift
  case "$kind" in
    module | link | assoc | ap | iwconfig | log | scan | workers) "check_$kind" "$@" ;;
    *)
      detail="unknown check '$kind'"
      return 1
      ;;
  esac
}

# Hundredths of a second since boot.
now_cs() {
  read -r up _ </proc/uptime
  echo $((${up%.*} * 100 + 1${up#*.} - 100))
}

# await SECONDS KIND ARGS...: for what the module leaves to its worker
# threads after the request has ended (the Atheros loads and unloads).
run_await() {
  limit=$(($(now_cs) + $1 * 100))
  shift
  until run_check "$@"; do
    [ "$(now_cs)" -lt "$limit" ] || return 1
    sleep 0.1
  done
}
