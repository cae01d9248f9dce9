#!/usr/bin/env bash
# Runs one Windows test program under wine for ctest (the cross build's emulator).
# Now and then, on a loaded machine, wine ends at once without running the program at all: a non-zero
# status and not one byte on standard output, which a test program always writes to (its first line,
# or the list of its tests). Such a run is started again, at most twice, with a note on standard error;
# any run that wrote to standard output stands as it is, pass or fail.
export WINEDEBUG=${WINEDEBUG:--all}
out=$(mktemp /tmp/haldo-wine-run.XXXXXX)
trap 'rm -f "$out"' EXIT
for try in 1 2 3; do
  "${HALDO_WINE:-/usr/bin/wine}" "$@" | tee "$out"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ "$try" -eq 3 ]; then break; fi
  echo "wine-run: wine ended with status $rc before ${1##*/} wrote anything; starting it again" >&2
  sleep 0.5
done
exit "$rc"
