# The factory access points, sourced by the wrappers, run-scenario and the
# phone VM's comparison. A driver load only notes which access points are
# due; they are started by whoever needs them next, outside the module's
# waits: the scenario runner once the request has ended, or the scan wrapper
# before a scan that a worker thread runs after its request ended. On a
# phone the access points are on the air before the driver loads, and a
# driver load must not be charged for starting them.
aps_run=/run/vmtest
aps_log=/run/vmtest/wrappers.log
aps_limit=600 # steps of 50 ms: 30 s for hostapd to enable, under emulation

aps_stamp() { cut -d' ' -f1 /proc/uptime; }

# aps_note_pending BANDS: after a driver load that made one radio per band.
aps_note_pending() {
  [ -n "$1" ] || return 0
  echo "$1" >"$aps_run/aps-new"
  mv "$aps_run/aps-new" "$aps_run/aps-pending"
}

# Starts the access points that are due and returns once each reports
# AP-ENABLED (or has failed, as the log says); when another process is
# starting them, waits for it. Nothing due: returns at once.
start_pending_aps() {
  [ -f "$aps_run/aps-pending" ] || [ -f "$aps_run/aps-starting" ] || return 0
  if ! mv "$aps_run/aps-pending" "$aps_run/aps-starting" 2>/dev/null; then
    aps_waited=0
    while [ -f "$aps_run/aps-starting" ] && [ "$aps_waited" -lt "$aps_limit" ]; do
      sleep 0.05
      aps_waited=$((aps_waited + 1))
    done
    return 0
  fi
  aps_index=0
  for aps_band in $(cat "$aps_run/aps-starting"); do
    aps_index=$((aps_index + 1))
    aps_iface=wlan$aps_index
    { echo "interface=$aps_iface"; cat "/vmtest/hostapd/$aps_band.conf"; } >"$aps_run/hostapd-$aps_iface.conf"
    /usr/sbin/hostapd "$aps_run/hostapd-$aps_iface.conf" >"$aps_run/hostapd-$aps_iface.log" 2>&1 </dev/null &
    echo $! >"$aps_run/hostapd-$aps_iface.pid"
  done
  # They start side by side: about 1.2 s each natively, more under emulation.
  aps_index=0
  for aps_band in $(cat "$aps_run/aps-starting"); do
    aps_index=$((aps_index + 1))
    aps_iface=wlan$aps_index
    aps_waited=0
    until grep -q AP-ENABLED "$aps_run/hostapd-$aps_iface.log"; do
      if [ "$aps_waited" -ge "$aps_limit" ] || ! kill -0 "$(cat "$aps_run/hostapd-$aps_iface.pid")" 2>/dev/null; then
        echo "$(aps_stamp) hostapd $aps_band on $aps_iface: not enabled: $(tail -n 3 "$aps_run/hostapd-$aps_iface.log" | tr '\n' ' ')" >>"$aps_log"
        continue 2
      fi
      sleep 0.05
      aps_waited=$((aps_waited + 1))
    done
    echo "$(aps_stamp) hostapd $aps_band on $aps_iface: AP-ENABLED after $((aps_waited * 5 / 100)).$((aps_waited * 5 % 100 / 10)) s" >>"$aps_log"
  done
  rm -f "$aps_run/aps-starting"
}

# Before the radios go: hostapd does not outlive the radio it serves.
stop_aps() {
  rm -f "$aps_run/aps-pending"
  for aps_pidfile in "$aps_run"/hostapd-*.pid; do
    [ -f "$aps_pidfile" ] || continue
    aps_pid=$(cat "$aps_pidfile")
    rm -f "$aps_pidfile"
    kill "$aps_pid" 2>/dev/null || continue
    aps_waited=0
    while kill -0 "$aps_pid" 2>/dev/null && [ "$aps_waited" -lt 50 ]; do
      sleep 0.1
      aps_waited=$((aps_waited + 1))
    done
  done
}
