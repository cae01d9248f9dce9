#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs every test:
#   1. Linux (native, POSIX stand-in): unit tests and end-to-end tests of the built agent
#   2. Linux under AddressSanitizer + UndefinedBehaviorSanitizer: unit tests
#   3. Linux under ThreadSanitizer: unit tests
#   4. Windows (agent.exe cross-built with mingw-w64): unit tests and end-to-end tests under wine
#   5. Fuzz targets, a short run each
# The builds run one after another in the background, at the lowest priority, beside the tests of the
# stage before (see builder below). Ends with one summary table, the time each stage took (wall clock
# and processor time of its programs; a build's wall time overlaps the tests it ran beside), and the
# line "N passed, M failed".
#
# HALDO_JOBS (default: the number of processors) sets the build jobs and how many tests run at once.
# Tests run side by side where they share nothing: unit tests use no fixed port, each end-to-end script
# runs in a network namespace of its own, and each Windows test program takes a wine prefix of its
# own (scripts/wine-run.sh, one prefix per job).
set -uo pipefail
cd "$(dirname "$0")/.."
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
  local f=$logdir/.times.$BASHPID  # the builder's shell and this one each have their own
  times >"$f"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] }
                       printf "%d", t + 0.5 }' "$f")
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

timed "setup (packages)" bash scripts/setup.sh || { echo "setup failed"; exit 1; }

# Runs ctest for a preset and adds its counts to the totals.
run_ctest() {  # name preset [ctest args...]
  local name=$1 preset=$2
  shift 2
  local log=$logdir/$name.log
  echo "=== $name: ctest --preset $preset -j $jobs $*"
  ctest --preset "$preset" --output-on-failure --timeout 900 -j "$jobs" "$@" 2>&1 | tee "$log"
  local line passed failed total
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    stage_names+=("$name"); stage_results+=("no result (see $log)"); total_failed=$((total_failed + 1)); return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((total - failed))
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
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
}

# The builds run one after another in a background builder at the lowest priority, each starting as
# soon as the one before it is done, while the stages' tests run in the foreground as soon as their
# build is there: the tests get the processors first (the end-to-end and wine tests leave much of them
# idle) and a build takes what they leave. The builder writes build/test-logs/built-<name>: exit status,
# wall seconds, processor seconds.
builder() {
  local spec name t0 c0 rc
  for spec in "linux linux" "linux-asan linux-asan unit_tests" "linux-tsan linux-tsan unit_tests" \
              "windows windows" "fuzz"; do
    name=${spec%% *}
    t0=$SECONDS
    cpu_now
    c0=$cpu
    if [ "$name" = fuzz ]; then
      bash scripts/fuzz.sh --jobs "$jobs" --build-only >"$logdir/build-$name.log" 2>&1
    else
      # shellcheck disable=SC2086
      build $spec >"$logdir/build-$name.log" 2>&1
    fi
    rc=$?
    cpu_now
    echo "$rc $((SECONDS - t0)) $((cpu - c0))" >"$logdir/.built-$name.tmp"
    mv "$logdir/.built-$name.tmp" "$logdir/built-$name"
  done
}
rm -f "$logdir"/built-*
nice -n 19 bash -c "$(declare -f cpu_now build builder); $(declare -p root jobs logdir); cd \"\$root\"; builder" &
builder_pid=$!
trap 'kill $builder_pid 2>/dev/null' EXIT

# Waits for a build of the builder and enters it in the tables; fails when the build failed.
await_build() {  # name
  local name=$1 rc wall cpus
  echo "=== build $name (in the background)"
  rc=1 wall=0 cpus=0  # unless the builder says otherwise (it ended without building this)
  while [ ! -f "$logdir/built-$name" ] && kill -0 "$builder_pid" 2>/dev/null; do sleep 1; done
  [ -f "$logdir/built-$name" ] && read -r rc wall cpus <"$logdir/built-$name"
  time_names+=("build $name"); time_walls+=("$wall"); time_cpus+=("$cpus")
  if [ "$rc" != 0 ]; then
    tail -n 60 "$logdir/build-$name.log"
    stage_names+=("$name"); stage_results+=("BUILD FAILED (see $logdir/build-$name.log)")
    total_failed=$((total_failed + 1))
    return 1
  fi
}

# 1. Linux
if await_build linux; then timed "ctest linux" run_ctest linux linux; fi

# 2. AddressSanitizer + UndefinedBehaviorSanitizer
if await_build linux-asan; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timed "ctest linux-asan" run_ctest linux-asan linux-asan -L unit
fi

# 3. ThreadSanitizer
if await_build linux-tsan; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 timed "ctest linux-tsan" run_ctest linux-tsan linux-tsan -L unit
fi

# 4. Windows under wine: one private prefix per test job, copies of one booted prefix.
wine_prefixes() {  # count -> sets HALDO_WINE_PREFIXES
  local base p i
  . "$root/scripts/lib/wine.sh"
  base=$(mktemp -d /tmp/haldo-ci-wine.XXXXXX)
  haldo_wine_env
  # Every prefix of the run, the end-to-end scripts' own included, is a copy of this one.
  haldo_wine_template "$base/template"
  HALDO_WINE_PREFIXES=""
  for i in $(seq 1 "$1"); do
    haldo_wine_boot "$base/wp$i"
    HALDO_WINE_PREFIXES+="${HALDO_WINE_PREFIXES:+ }$base/wp$i"
  done
  for p in $HALDO_WINE_PREFIXES; do haldo_wine_start "$p"; done
  export HALDO_WINE_PREFIXES
  # The end-to-end scripts make prefixes of their own; this one is for anything else that asks.
  export WINEPREFIX=$base/wp1
}
if await_build windows; then
  timed "wine prefixes" wine_prefixes "$jobs"
  timed "ctest windows" run_ctest windows windows
  for p in $HALDO_WINE_PREFIXES; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1; done
  rm -rf "$(dirname "$WINEPREFIX")"
  unset WINEPREFIX HALDO_WINE_PREFIXES HALDO_WINE_TEMPLATE
fi

# 5. Fuzz targets (short runs; built by the builder)
if [ -x scripts/fuzz.sh ] && await_build fuzz; then
  echo "=== fuzz"
  fuzz_start=$SECONDS
  cpu_now
  fuzz_cpu=$cpu
  # 30 s a target: the seed corpora carry what earlier, longer runs found (merged and minimised into
  # tests/fuzz/corpus), so a run starts from their coverage rather than finding it again.
  if bash scripts/fuzz.sh --no-build --jobs "$jobs" --seconds "${HALDO_FUZZ_SECONDS:-30}" >"$logdir/fuzz.log" 2>&1; then
    fuzz_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$logdir/fuzz.log" | tail -n 1)
    p=$(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$fuzz_line"); p=${p:-0}
    total_passed=$((total_passed + p))
    stage_names+=("fuzz"); stage_results+=("${fuzz_line#fuzz: }")
  else
    tail -n 40 "$logdir/fuzz.log"
    stage_names+=("fuzz"); stage_results+=("FAILED (see $logdir/fuzz.log)")
    total_failed=$((total_failed + 1))
  fi
  # fuzz.sh reports "fuzz: time <target> <seconds>" for each target.
  while read -r _ _ what secs; do
    time_names+=("fuzz $what"); time_walls+=("$secs"); time_cpus+=("")
  done < <(grep -E '^fuzz: time ' "$logdir/fuzz.log")
  cpu_now
  time_names+=("fuzz runs (all)"); time_walls+=($((SECONDS - fuzz_start))); time_cpus+=($((cpu - fuzz_cpu)))
fi
wait "$builder_pid" 2>/dev/null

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
