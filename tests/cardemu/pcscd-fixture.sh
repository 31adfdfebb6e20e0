#!/usr/bin/env bash
# Test fixture for the PC/SC tests: "start" makes sure a pcscd with the vpcd reader runs
# (starting one in the foreground when none answers), "stop" ends only the one it started.
# Usage: pcscd-fixture.sh start|stop <state dir> <pcsc-wait-reader binary>
set -euo pipefail
action=$1
state=$2
waiter=$3
pidfile=$state/pcscd-fixture.pid
reader="Virtual PCD 00 00"

case $action in
start)
  mkdir -p "$state"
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
  echo "usage: $0 start|stop <state dir> <waiter>" >&2
  exit 2
  ;;
esac
