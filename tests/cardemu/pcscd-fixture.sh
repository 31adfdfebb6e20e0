#!/usr/bin/env bash
# Test fixture for the PC/SC tests: "start" makes sure a pcscd with the vpcd reader runs
# (starting one in the foreground when none answers), "stop" ends only the one it started.
# One user of the virtual reader at a time (the test suite, scripts/demo, scripts/manager-desktop):
# "start" takes the lock of the reader's vpcd port and a holder process keeps it until "stop" or
# until the caller (ctest, the script) ends; "lockfile" prints the lock's path.
# Usage: pcscd-fixture.sh start|stop|lockfile <state dir> <pcsc-wait-reader binary>
set -euo pipefail
action=$1
state=${2:-}
waiter=${3:-}
pidfile=$state/pcscd-fixture.pid
lockpid=$state/pcscd-lock.pid
reader="Virtual PCD 00 00"
# A private pcscd (VPCD_PORT) has its own vpcd port, and its own lock.
lock=/tmp/corvex-pcscd${VPCD_PORT:+-$VPCD_PORT}.lock
# How long start waits for another user of the reader.
lock_wait=100

case $action in
lockfile)
  echo "$lock"
  exit 0
  ;;
start)
  mkdir -p "$state"
  caller=$PPID
  # A start repeated by the same caller (ctest --repeat runs the fixture again before its stop)
  # finds its own holder still keeping the lock: it keeps it on, never waits for itself.
  own=false
  if [ -f "$lockpid" ]; then
    holder=$(cat "$lockpid")
    if [ -n "$holder" ] && [ "$(tr '\0' '\n' <"/proc/$holder/cmdline" 2>/dev/null | tail -n 3)" = \
        "$(printf 'corvex-pcscd-lock\n%s\n%s' "$caller" "$lock")" ]; then
      own=true
    fi
  fi
  if ! $own; then
    exec 9>>"$lock"
    if ! flock -w "$lock_wait" 9; then
      echo "another run (scripts/demo, scripts/manager-desktop or a test run) holds the virtual reader: $lock" >&2
      exit 1
    fi
    # The holder keeps the lock (fd 9) while the caller lives; stop ends it.
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done' corvex-pcscd-lock "$caller" "$lock" \
      </dev/null >/dev/null 2>&1 &
    echo $! >"$lockpid"
    exec 9>&-
  fi
  if "$waiter" "$reader" 0; then
    echo "pcscd already running with \"$reader\""
    exit 0
  fi
  # Only a pcscd that serves this namespace's socket counts (one beside it in a private mount
  # namespace is another's).
  if [ -S /run/pcscd/pcscd.comm ]; then
    if python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' \
        /run/pcscd/pcscd.comm 2>/dev/null; then
      # A busy pcscd may be slow to answer the first listing.
      if "$waiter" "$reader" 10; then
        echo "pcscd already running with \"$reader\""
        exit 0
      fi
      echo "a pcscd runs but does not list \"$reader\"; is vsmartcard-vpcd installed?" >&2
      exit 1
    fi
    # Left by a pcscd that was killed: the new one would refuse to start beside it.
    echo "removing the stale socket of a pcscd that no longer runs"
    rm -f /run/pcscd/pcscd.comm /run/pcscd/pcscd.pid
  fi
  command -v pcscd >/dev/null || { echo "pcscd not installed" >&2; exit 1; }
  # The socket directory is normally made by the service manager.
  mkdir -p /run/pcscd 2>/dev/null || true
  pcscd --foreground >"$state/pcscd.log" 2>&1 &
  echo $! >"$pidfile"
  if "$waiter" "$reader" 20; then
    echo "pcscd $(cat "$pidfile") started"
    exit 0
  fi
  echo "pcscd did not list \"$reader\"" >&2
  cat "$state/pcscd.log" >&2 || true
  kill "$(cat "$pidfile")" 2>/dev/null || true
  rm -f "$pidfile"
  exit 1
  ;;
stop)
  release() {
    [ -f "$lockpid" ] || return 0
    local holder
    holder=$(cat "$lockpid")
    rm -f "$lockpid"
    # Only the holder this fixture started, never a process that took over its id.
    grep -q corvex-pcscd-lock "/proc/$holder/cmdline" 2>/dev/null && kill "$holder" 2>/dev/null || true
  }
  trap release EXIT
  [ -f "$pidfile" ] || exit 0
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  # Only the pcscd this fixture started, never a process that took over its id.
  [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = pcscd ] || exit 0
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || exit 0
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  exit 0
  ;;
*)
  echo "usage: $0 start|stop|lockfile <state dir> <waiter>" >&2
  exit 2
  ;;
esac
