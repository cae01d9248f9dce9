#!/usr/bin/env bash
# A hang under wine is cut short: scripts/wine-run.sh runs a program that never ends with the limit ctest
# gives it (HALDO_WINE_LIMIT, the test's ENVIRONMENT) and must end it with status 124, name the test, and
# show the hung thread's backtrace.
#   HALDO_WINE_LIMIT=5 check_hang_cut.sh WRAPPER HANG_PROGRAM.exe
set -u
wrapper=$1 program=$2 limit=${HALDO_WINE_LIMIT:?the limit ctest gives the test}
start=$SECONDS
log=$(mktemp /tmp/haldo-hang-check.XXXXXX)
trap 'rm -f "$log"' EXIT
# Into a file, not a pipe: a wine process started on the way may hold a pipe open after the run.
bash "$wrapper" "$program" --gtest_filter=WineRun.HangsOnPurpose >"$log" 2>&1
rc=$?
out=$(cat "$log")
echo "$out"
echo "check: the wrapper returned $rc after $((SECONDS - start))s"
fail=0
expect() {  # description pattern
  if grep -qE "$2" <<<"$out"; then echo "check: ok   $1"; else echo "check: FAIL $1 (no line matching '$2')"; fail=1; fi
}
[ "$rc" -eq 124 ] && echo "check: ok   status 124" || { echo "check: FAIL status $rc, not 124"; fail=1; }
expect "the program's own output is shown" '^\[ RUN      \] WineRun.HangsOnPurpose'
expect "the test is named with its limit" "TIME LIMIT: .*hang_program\.exe WineRun\.HangsOnPurpose still running after ${limit}s"
expect "the worker's frame is in the backtrace" 'waitForSignalNobodySends'
expect "the main thread's frame is in the backtrace" ' main in '
exit "$fail"
