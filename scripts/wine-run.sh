#!/usr/bin/env bash
# Runs one Windows test program under wine for ctest (the cross build's emulator):
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# Time limit. The limit in seconds comes from HALDO_WINE_LIMIT, which ctest sets for each test (its
# ENVIRONMENT property, written where the test is declared, beside its TIMEOUT: cmake/gtest_groups.cmake
# for the GoogleTest programs); without it a run has no limit of its own. A run still going at its
# limit is reported with the test's name (for a run of several tests by name, the one running) and a
# backtrace of every thread of the program (winedbg attached to that one process), then killed: a hang
# costs seconds, not ctest's whole time-out. The program's own frames are named from its symbol table
# (winedbg reads no names from a build without DWARF 4 debug information).
#
# Prefixes. With HALDO_WINE_PREFIXES="prefix1 prefix2 ..." (prepared prefixes, as scripts/test.sh
# makes them) each run takes the first prefix no other run holds, so `ctest -j N` runs N programs side
# by side without sharing a wine prefix (services, registry, C:\ProgramData). Without it, $WINEPREFIX.
#
# Lost starts. Now and then, on a loaded machine, wine ends at once without running the program: a
# non-zero status and not one byte on standard output, which a test program always writes to. Such a
# run is started again, at most twice, with a note on standard error; a run that wrote anything stands.
set -u
export WINEDEBUG=${WINEDEBUG:--all}
wine=${HALDO_WINE:-/usr/bin/wine}
program=${1:?usage: wine-run.sh PROGRAM [ARGS...]}
exe=${program##*/}

# The test's name, for the report of a run cut short (the gtest filter ctest passes).
test=""
for a in "$@"; do
  case $a in
    --gtest_filter=*) test=${a#--gtest_filter=} ;;
    --gtest_list_tests) test=--gtest_list_tests ;;
  esac
done
name="$exe${test:+ $test}"
case $test in
  *:*) name="$exe ${test%%.*}.* ($(tr ':' '\n' <<<"$test" | wc -l) tests)" ;;  # a suite's tests by name
esac

limit=${HALDO_WINE_LIMIT:-}
case $limit in
  "" | *[!0-9]*) limit="" ;;  # none (or not a number of seconds): the run has no limit of its own
esac

# A prefix of our own for this run.
if [ -n "${HALDO_WINE_PREFIXES:-}" ]; then
  chosen=""
  for p in $HALDO_WINE_PREFIXES; do
    exec {lockfd}>"$p.lock"
    if flock -n "$lockfd"; then chosen=$p; break; fi
    exec {lockfd}>&-
  done
  if [ -z "$chosen" ]; then  # all busy: wait for the first
    chosen=${HALDO_WINE_PREFIXES%% *}
    exec {lockfd}>"$chosen.lock"
    flock "$lockfd"
  fi
  export WINEPREFIX=$chosen
fi

# Names the frames of the program itself, which winedbg shows only as "in name (+0xOFFSET)" when the
# program has no debug information it reads: the nearest function at or below each address, from the
# program's symbol table.
symbolize() {  # exe-path < winedbg output
  local syms
  syms=$(mktemp /tmp/haldo-wine-syms.XXXXXX)
  "${HALDO_WINE_NM:-x86_64-w64-mingw32-nm}" -C -n --defined-only "$1" >"$syms" 2>/dev/null
  awk -v stem="${exe%.exe}" -v syms="$syms" '
    function pad(h) { h = tolower(h); sub(/^0x/, "", h); while (length(h) < 16) h = "0" h; return h }
    BEGIN {
      while ((getline line < syms) > 0) {
        split(line, f, " ")
        if (f[2] ~ /^[Tt]$/) { n++; addr[n] = pad(f[1]); sym[n] = substr(line, length(f[1]) + length(f[2]) + 3) }
      }
    }
    {
      if (n > 0 && index($0, "in " stem " (+0x") && match($0, /0x[0-9a-f]+ in /)) {
        a = pad(substr($0, RSTART, RLENGTH - 4)); lo = 1; hi = n; best = 0
        while (lo <= hi) { mid = int((lo + hi) / 2); if (addr[mid] <= a) { best = mid; lo = mid + 1 } else hi = mid - 1 }
        if (best) sub(/ in [^ ]+ \(\+0x[0-9a-f]+\)/, " " sym[best] " in " stem)
      }
      print
    }'
  rm -f "$syms"
}

# Prints a backtrace of each thread of the running program (found by its name: one prefix runs one
# program at a time).
backtrace() {
  local threads wpid tids cmds
  threads=$(timeout 60 winedbg --command "info thread" 2>/dev/null)
  wpid=$(awk -v e="$exe" '/^[0-9a-f]+ /{ if ($2 == e) { print $1; exit } }' <<<"$threads")
  if [ -z "$wpid" ]; then echo "wine-run: $exe not found among wine's processes; no backtrace"; return; fi
  tids=$(awk -v e="$exe" '/^[0-9a-f]+ /{ p = ($2 == e) } p && /^\t/{ print $1 }' <<<"$threads")
  cmds=$(mktemp /tmp/haldo-wine-bt.XXXXXX)
  { echo "attach 0x$wpid"; for t in $tids; do echo "bt 0x$t"; done; echo "detach"; echo "quit"; } >"$cmds"
  echo "wine-run: backtrace of $exe (wine process $wpid, threads" $tids")"
  # Wine's own source paths and the "not accessible" register notes are left out.
  timeout 90 winedbg --file "$cmds" 2>&1 | grep -v -e 'not accessible in this frame' -e '^0x[0-9a-f]* ntdll+' |
    sed -E 's/ \[[A-Z]:\\[^]]*\\(dlls|include|programs)\\[^]]*\]//' | symbolize "$program"
  rm -f "$cmds"
}

# The program's output goes to files, shown when it ends: wine's own background processes, when this
# run is the one that starts them, would otherwise hold ctest's pipes open after the run.
out=$(mktemp /tmp/haldo-wine-run.XXXXXX)
err=$(mktemp /tmp/haldo-wine-run.XXXXXX)
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2 3; do
  : >"$out"
  : >"$err"
  if [ -n "${lockfd:-}" ]; then
    "$wine" "$@" {lockfd}>&- >"$out" 2>"$err" </dev/null &
  else
    "$wine" "$@" >"$out" 2>"$err" </dev/null &
  fi
  pid=$!
  deadline=$((SECONDS + ${limit:-0}))
  while kill -0 "$pid" 2>/dev/null && { [ -z "$limit" ] || [ "$SECONDS" -lt "$deadline" ]; }; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    cat "$out"
    cat "$err" >&2
    echo
    echo "wine-run: TIME LIMIT: $name still running after ${limit}s; ending it"
    running=$(grep -a '^\[ RUN      \] ' "$out" | tail -n 1)
    [ -n "$running" ] && echo "wine-run: the test running at the limit: ${running#\[ RUN      \] }"
    backtrace
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "wine-run: $name ended after its time limit of ${limit}s"
    exit 124
  fi
  wait "$pid"
  rc=$?
  cat "$out"
  cat "$err" >&2
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ "$try" -eq 3 ]; then break; fi
  echo "wine-run: wine ended with status $rc before $exe wrote anything; starting it again" >&2
  sleep 0.5
done
exit "$rc"
