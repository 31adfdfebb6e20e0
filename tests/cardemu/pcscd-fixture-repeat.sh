#!/usr/bin/env bash
# A ctest run that repeats a test behind the pcscd fixture (--repeat until-fail:3): every round
# of the fixture's start takes the reader in turn, and the lock is free once that run ended.
# The reader's lock is one of its own (its own VPCD_PORT) and the reader check a stand-in, so it
# neither waits for nor touches another run's reader.
# Usage: pcscd-fixture-repeat.sh <pcscd-fixture.sh>
set -euo pipefail
fixture=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/fixture-repeat-XXXXXX")
export VPCD_PORT=repeat-$$
lock=$("$fixture" lockfile)
trap 'rm -rf "$work"; rm -f "$lock"' EXIT
printf '#!/bin/sh\nexit 0\n' >"$work/waiter"
chmod +x "$work/waiter"
cat >"$work/CTestTestfile.cmake" <<EOT
add_test(start "$fixture" start "$work/state" "$work/waiter")
set_tests_properties(start PROPERTIES FIXTURES_SETUP reader)
add_test(uses-reader flock -n -E 75 "$lock" true)
set_tests_properties(uses-reader PROPERTIES FIXTURES_REQUIRED reader WILL_FAIL true)
add_test(stop "$fixture" stop "$work/state" "$work/waiter")
set_tests_properties(stop PROPERTIES FIXTURES_CLEANUP reader)
EOT
# Each round well within the fixture's wait for another user of the reader.
status=0
(cd "$work" && ctest --repeat until-fail:3 --timeout 20 --output-on-failure) || status=$?
[ $status -eq 0 ] || { echo "the repeated run failed ($status)"; exit 1; }
# The holder is gone with its run: the next user takes the lock at once.
flock -w 3 "$lock" true || { echo "$lock still held after the run"; exit 1; }
echo "repeated rounds took the reader; lock free afterwards"
