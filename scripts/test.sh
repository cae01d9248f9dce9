#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs every test:
#   1. Linux (native, POSIX stand-in): unit tests and end-to-end tests of the built agent
#   2. Linux under AddressSanitizer + UndefinedBehaviorSanitizer: unit tests
#   3. Linux under ThreadSanitizer: unit tests
#   4. Windows (agent.exe cross-built with mingw-w64): unit tests and end-to-end tests under wine
#   5. Fuzz targets, a short run each
# Ends with one summary table, the time each stage took (wall clock and processor time of its
# programs), and the line "N passed, M failed". A ctest stage is counted from ctest's JUnit file
# (build/test-logs/NAME.junit.xml); a stage that leaves none counts as failed, with its log named. A
# wine prefix that fails to boot ends the run at once with wine's message.
#
# HALDO_JOBS (default: the number of processors) sets the build jobs and how many tests run at once.
# Tests run side by side where they share nothing: unit tests use no fixed port, each end-to-end script
# runs in a network namespace of its own, and each Windows test program takes a wine prefix of its
# own (scripts/wine-run.sh, one prefix per job).
#
# Sourced (as tests/scripts check it), it only defines its functions.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=${HALDO_JOBS:-$(nproc)}
logdir=$root/build/test-logs
mkdir -p "$logdir"
declare -a stage_names stage_results time_names time_walls time_cpus
total_passed=0
total_failed=0
run_start=$SECONDS

# Sets cpu to the processor seconds used so far by this script's finished child processes (`times`
# must run in this shell, not in a command substitution's).
cpu=0
cpu_now() {
  times >"$logdir/.times"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] }
                       printf "%d", t + 0.5 }' "$logdir/.times")
}

# Runs a command as one timed stage of the time table.
timed() {  # name command...
  local name=$1 t0=$SECONDS c0 rc
  shift
  cpu_now
  c0=$cpu
  "$@"
  rc=$?
  cpu_now
  time_names+=("$name"); time_walls+=($((SECONDS - t0))); time_cpus+=($((cpu - c0)))
  return $rc
}

# Prints "PASSED FAILED" from a JUnit file of ctest's (--output-junit). A test ctest skipped on purpose
# (SKIP_RETURN_CODE) counts as passed and a disabled one not at all, as in ctest's own summary; one that
# could not run (no such program, a failed fixture) counts as failed. Fails on a missing or unreadable file.
junit_counts() {  # file
  [ -s "$1" ] || return 1
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
passed = failed = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status")
    skipped = case.find("skipped")
    # A test skipped on purpose (its skip return code, or GoogleTest's "[  SKIPPED ]" matched by its
    # SKIP_REGULAR_EXPRESSION) counts as passed, as in ctest's own summary line.
    if status == "run" or (status == "notrun" and skipped is not None
                           and (skipped.get("message") or "").startswith(("SKIP_RETURN_CODE",
                                                                          "SKIP_REGULAR_EXPRESSION"))):
        passed += 1
    elif status != "disabled":
        failed += 1
print(passed, failed)
PY
}

# Runs ctest for a preset and adds its counts (from its JUnit file) to the totals.
run_ctest() {  # name preset [ctest args...]
  local name=$1 preset=$2
  shift 2
  local log=$logdir/$name.log junit=$logdir/$name.junit.xml counts passed failed
  rm -f "$junit"
  echo "=== $name: ctest --preset $preset -j $jobs $*"
  ctest --preset "$preset" --output-on-failure --timeout 900 -j "$jobs" --output-junit "$junit" "$@" 2>&1 | tee "$log"
  if ! counts=$(junit_counts "$junit" 2>>"$log"); then
    stage_names+=("$name"); stage_results+=("no result: no JUnit file $junit (see $log)")
    total_failed=$((total_failed + 1)); return
  fi
  read -r passed failed <<<"$counts"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  stage_names+=("$name"); stage_results+=("$passed passed, $failed failed")
}

# Configures and builds a preset: every target, or only the ones named (the test programs a stage runs).
build() {  # name preset [target...]
  local name=$1 preset=$2
  shift 2
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  echo "=== build $name"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"; } \
       >"$logdir/build-$name.log" 2>&1; then
    tail -n 60 "$logdir/build-$name.log"
    stage_names+=("$name"); stage_results+=("BUILD FAILED (see $logdir/build-$name.log)")
    total_failed=$((total_failed + 1))
    return 1
  fi
}

# 4. Windows under wine: one private prefix per test job, copies of one booted prefix. Returns 1 when a
# boot fails (scripts/lib/wine.sh's "wine boot failed" message on standard error).
wine_prefixes() {  # count -> sets HALDO_WINE_PREFIXES
  local base p i
  . "$root/scripts/lib/wine.sh"
  base=$(mktemp -d /tmp/haldo-ci-wine.XXXXXX)
  haldo_wine_env
  # The end-to-end scripts make prefixes of their own; this one is for anything else that asks (and
  # names the folder the clean-up removes, whatever happens below).
  export WINEPREFIX=$base/wp1
  # Every prefix of the run, the end-to-end scripts' own included, is a copy of this one.
  haldo_wine_template "$base/template" || return 1
  HALDO_WINE_PREFIXES=""
  for i in $(seq 1 "$1"); do
    haldo_wine_boot "$base/wp$i" || return 1
    HALDO_WINE_PREFIXES+="${HALDO_WINE_PREFIXES:+ }$base/wp$i"
  done
  for p in $HALDO_WINE_PREFIXES; do haldo_wine_start "$p"; done
  export HALDO_WINE_PREFIXES
}
wine_cleanup() {
  local p
  for p in ${HALDO_WINE_PREFIXES:-}; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1; done
  [ -n "${WINEPREFIX:-}" ] && rm -rf "$(dirname "$WINEPREFIX")"
  unset WINEPREFIX HALDO_WINE_PREFIXES HALDO_WINE_TEMPLATE
}
# A prefix that does not boot would only show up as test failures that have nothing to do with it:
# the run ends there, with wine's message.
windows_stage() {
  timed "build windows" build windows windows || return 0
  local booted=0
  timed "wine prefixes" wine_prefixes "$jobs" 2>"$logdir/wine-boot.log" && booted=1
  cat "$logdir/wine-boot.log" >&2
  if [ "$booted" -eq 0 ]; then
    stage_names+=("windows")
    stage_results+=("WINE BOOT FAILED: $(grep -m1 'wine boot failed' "$logdir/wine-boot.log" || echo "see $logdir/wine-boot.log")")
    total_failed=$((total_failed + 1))
    wine_cleanup
    summary
    exit 1
  fi
  timed "ctest windows" run_ctest windows windows
  wine_cleanup
}

# Prints the summary and the time table; fails when anything failed.
summary() {
  echo
  echo "================ summary ================"
  for i in "${!stage_names[@]}"; do
    printf '%-12s %s\n' "${stage_names[$i]}" "${stage_results[$i]}"
  done
  echo "================= time =================="
  printf '%-26s %8s %8s\n' "stage" "wall s" "cpu s"
  for i in "${!time_names[@]}"; do
    printf '%-26s %8s %8s\n' "${time_names[$i]}" "${time_walls[$i]}" "${time_cpus[$i]}"
  done
  total_wall=$((SECONDS - run_start))
  cpu_now
  printf '%-26s %8s %8s  (%dm%02ds)\n' "total" "$total_wall" "$cpu" $((total_wall / 60)) $((total_wall % 60))
  echo "========================================="
  echo "$total_passed passed, $total_failed failed"
  [ "$total_failed" -eq 0 ]
}

[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

timed "setup (packages)" bash scripts/setup.sh || { echo "setup failed"; exit 1; }

# 1. Linux
if timed "build linux" build linux linux; then timed "ctest linux" run_ctest linux linux; fi

# 2. AddressSanitizer + UndefinedBehaviorSanitizer
if timed "build linux-asan" build linux-asan linux-asan unit_tests; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timed "ctest linux-asan" run_ctest linux-asan linux-asan -L unit
fi

# 3. ThreadSanitizer
if timed "build linux-tsan" build linux-tsan linux-tsan unit_tests; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 timed "ctest linux-tsan" run_ctest linux-tsan linux-tsan -L unit
fi

windows_stage

# 5. Fuzz targets (short runs)
if [ -x scripts/fuzz.sh ]; then
  echo "=== fuzz"
  fuzz_start=$SECONDS
  cpu_now
  fuzz_cpu=$cpu
  # 30 s a target, shared out by what each still finds (fuzz.sh's share_of): the seed corpora carry
  # what earlier, longer runs found (merged and minimised into tests/fuzz/corpus), so a run starts
  # from their coverage rather than finding it again.
  if bash scripts/fuzz.sh --jobs "$jobs" --seconds "${HALDO_FUZZ_SECONDS:-30}" >"$logdir/fuzz.log" 2>&1; then
    fuzz_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$logdir/fuzz.log" | tail -n 1)
    p=$(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$fuzz_line"); p=${p:-0}
    total_passed=$((total_passed + p))
    stage_names+=("fuzz"); stage_results+=("${fuzz_line#fuzz: }")
  else
    tail -n 40 "$logdir/fuzz.log"
    stage_names+=("fuzz"); stage_results+=("FAILED (see $logdir/fuzz.log)")
    total_failed=$((total_failed + 1))
  fi
  # fuzz.sh reports "fuzz: time <what> <seconds>" for its build and each target.
  while read -r _ _ what secs; do
    time_names+=("fuzz $what"); time_walls+=("$secs"); time_cpus+=("")
  done < <(grep -E '^fuzz: time ' "$logdir/fuzz.log")
  cpu_now
  time_names+=("fuzz (all)"); time_walls+=($((SECONDS - fuzz_start))); time_cpus+=($((cpu - fuzz_cpu)))
fi

summary
