#!/usr/bin/env bash
# A throwaway PostgreSQL server, for the tests, the benchmark and for
# trying mmi-results against a server before a line's own is at hand:
#
#   results/scratch-postgres.sh COMMAND [ARG...]
#
# Starts a server of Debian's postgresql package in a new temporary
# directory, reachable only through a unix socket there, runs COMMAND with
# MMI_RESULTS_PG set to its URL (database "postgres", user "mmi", no
# password) and MMI_RESULTS_PG_BIN to the server's programs (psql,
# createdb), then stops the server and removes the directory however
# COMMAND ends. PostgreSQL refuses to run as root, so as root the server
# runs as nobody. Should this script itself be killed outright, the server
# goes with it (a parent-death signal at each step).
#
# Exit status: COMMAND's; 1 when the server does not start (its log is
# printed); 77 (skipped) when no server is installed, except under CI
# (CI set), where that is a failure too.
set -euo pipefail

# Waits for the server's start, polling its socket.
readonly kStartDeadlineS=60
readonly kPort=5432

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/postgres" ]; then
  echo "scratch-postgres: no PostgreSQL server in /usr/lib/postgresql/*/bin (results/packages.txt lists postgresql)" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

# A short path: the socket's whole name must fit in 107 bytes.
dir=$(mktemp -d /tmp/mmi-pg.XXXXXX)
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$dir"
  as_server=(runuser -u nobody --)
fi
server_pid=

stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" stop -m fast -w -t 30 >/dev/null 2>&1 || kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if ! "${as_server[@]}" "$bin/initdb" -D "$dir/data" -U mmi --auth=trust -E UTF8 --no-locale --no-sync \
     >"$dir/initdb.log" 2>&1; then
  echo "scratch-postgres: initdb failed:" >&2
  cat "$dir/initdb.log" >&2
  exit 1
fi

# Durability is worth nothing in a server that is thrown away.
setpriv --pdeathsig KILL "${as_server[@]}" setpriv --pdeathsig INT \
  "$bin/postgres" -D "$dir/data" -k "$dir" -p "$kPort" -c listen_addresses= \
  -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=60 \
  >"$dir/server.log" 2>&1 &
server_pid=$!

deadline=$((SECONDS + kStartDeadlineS))
until "$bin/pg_isready" -q -h "$dir" -p "$kPort" -U mmi -d postgres; do
  if ! kill -0 "$server_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    echo "scratch-postgres: the server did not start within ${kStartDeadlineS} s:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.1
done

export MMI_RESULTS_PG="postgresql:///postgres?host=$dir&port=$kPort&user=mmi"
export MMI_RESULTS_PG_BIN="$bin"
status=0
"$@" || status=$?
exit "$status"
