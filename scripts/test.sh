#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs every test:
#   1. Linux (native, POSIX stand-in): unit tests and end-to-end tests of the built agent
#   2. Linux under AddressSanitizer + UndefinedBehaviorSanitizer: unit tests
#   3. Linux under ThreadSanitizer: unit tests
#   4. Windows (agent.exe cross-built with mingw-w64): unit tests and end-to-end tests under wine
#   5. Fuzz targets, a short run each
# Ends with one summary table and the line "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh || { echo "setup failed"; exit 1; }

jobs=${HALDO_JOBS:-2}
logdir=$root/build/test-logs
mkdir -p "$logdir"
declare -a stage_names stage_results
total_passed=0
total_failed=0

# Runs ctest for a preset and adds its counts to the totals.
run_ctest() {  # name preset [ctest args...]
  local name=$1 preset=$2
  shift 2
  local log=$logdir/$name.log
  echo "=== $name: ctest --preset $preset $*"
  ctest --preset "$preset" --output-on-failure --timeout 900 "$@" 2>&1 | tee "$log"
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

build() {  # name preset
  echo "=== build $1"
  if ! { cmake --preset "$2" >/dev/null && cmake --build --preset "$2" -j "$jobs"; } >"$logdir/build-$1.log" 2>&1; then
    tail -n 60 "$logdir/build-$1.log"
    stage_names+=("$1"); stage_results+=("BUILD FAILED (see $logdir/build-$1.log)")
    total_failed=$((total_failed + 1))
    return 1
  fi
}

# 1. Linux
if build linux linux; then run_ctest linux linux; fi

# 2. AddressSanitizer + UndefinedBehaviorSanitizer
if build linux-asan linux-asan; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest linux-asan linux-asan -L unit
fi

# 3. ThreadSanitizer
if build linux-tsan linux-tsan; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest linux-tsan linux-tsan -L unit
fi

# 4. Windows under wine, in a private prefix
if build windows windows; then
  export WINEPREFIX=$(mktemp -d /tmp/haldo-ci-wine.XXXXXX)/wp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1
  run_ctest windows windows
  wineserver -k >/dev/null 2>&1
  rm -rf "$(dirname "$WINEPREFIX")"
  unset WINEPREFIX
fi

# 5. Fuzz targets (short runs)
if [ -x scripts/fuzz.sh ]; then
  echo "=== fuzz"
  if bash scripts/fuzz.sh --seconds "${HALDO_FUZZ_SECONDS:-60}" >"$logdir/fuzz.log" 2>&1; then
    fuzz_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$logdir/fuzz.log" | tail -n 1)
    p=$(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$fuzz_line"); p=${p:-0}
    total_passed=$((total_passed + p))
    stage_names+=("fuzz"); stage_results+=("${fuzz_line#fuzz: }")
  else
    tail -n 40 "$logdir/fuzz.log"
    stage_names+=("fuzz"); stage_results+=("FAILED (see $logdir/fuzz.log)")
    total_failed=$((total_failed + 1))
  fi
fi

echo
echo "================ summary ================"
for i in "${!stage_names[@]}"; do
  printf '%-12s %s\n' "${stage_names[$i]}" "${stage_results[$i]}"
done
echo "========================================="
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
