#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang-14 (the whole core under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz) and runs each for a while from its seed corpus.
#
#   bash scripts/fuzz.sh [--seconds N] [--jobs J] [--no-build] [TARGET...]
#
#   --seconds N  how long a target runs (default 60): the request and JSON targets get one and a half
#                times that, the media path target half, the others a third (see share_of)
#   --jobs J     how many targets run at once (default $HALDO_JOBS or 2)
#   --no-build   use the targets already built
#   TARGET       run only these (default: every target)
#
# The seed corpora live in tests/fuzz/corpus/<target>/ and are only read; what a run discovers goes
# to build/fuzz/corpus/<target>/, and a crashing input to build/fuzz/artifacts/. To replay one:
#   build/fuzz/tests/fuzz/<target> build/fuzz/artifacts/<target>-crash-...
# The last line is "fuzz: N passed, M failed" (targets that ran clean / crashed); the exit status is
# non-zero when any target crashed or the build failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
jobs=${HALDO_JOBS:-2}
build=1
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
# Longest first, so that the short ones fill in beside them.
all_targets=(http_request_fuzz json_read_fuzz media_path_fuzz query_form_fuzz time_text_fuzz)

# Each target's share of --seconds, sized to what it still finds from the merged seed corpora: the
# request and JSON targets found new inputs until the end of 30 s runs; the media path target found
# three, the query form one (in its first second) and the time text none.
share_of() {  # target -> "numerator denominator"
  case $1 in
    http_request_fuzz|json_read_fuzz) echo "3 2" ;;
    media_path_fuzz) echo "1 2" ;;
    *) echo "1 3" ;;
  esac
}
seconds_for() {  # target -> seconds
  local n d
  read -r n d < <(share_of "$1")
  echo $(( (seconds * n + d - 1) / d ))
}
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

out=$root/build/fuzz
bin=$out/tests/fuzz
mkdir -p "$out/logs" "$out/artifacts"

if [ "$build" = 1 ]; then
  echo "fuzz: building in $out"
  build_start=$SECONDS
  if ! { CC=clang-14 CXX=clang++-14 cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
           -DHALDO_SANITIZE=fuzzer-no-link,address,undefined -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all \
           -DHALDO_FUZZ=ON -DBUILD_TESTING=OFF >"$out/logs/configure.log" 2>&1 &&
         cmake --build "$out" -j "$jobs" --target fuzz_targets >"$out/logs/build.log" 2>&1; }; then
    tail -n 40 "$out/logs/configure.log" "$out/logs/build.log" 2>/dev/null
    echo "fuzz: 0 passed, ${#targets[@]} failed"
    exit 1
  fi
  echo "fuzz: time build $((SECONDS - build_start))"
fi

# The qBittorrent routes of the HTTP target reach out to the configured address: run every target in
# a network namespace of its own (loopback down, so every connection fails at once) when possible.
. "$root/scripts/lib/isolate.sh"
isolate=()
if haldo_netns_possible; then
  isolate=(unshare -n)
  export HALDO_FUZZ_OFFLINE=1
else
  export HALDO_FUZZ_OFFLINE=0
  echo "fuzz: no private network namespace; the qBittorrent test and summary routes are left out"
fi

run_one() {  # target -> exit status of libFuzzer; its own running time goes to logs/<target>.seconds
  local t=$1 seeds=$root/tests/fuzz/corpus/$1 work=$out/corpus/$1 extra=() start=$SECONDS rc=0
  # A fixed seed makes a run repeatable (set HALDO_FUZZ_SEED=0 for a fresh one each time).
  extra+=("-seed=${HALDO_FUZZ_SEED:-1}")
  mkdir -p "$work"
  [ -f "$root/tests/fuzz/$t.dict" ] && extra+=("-dict=$root/tests/fuzz/$t.dict")
  case $t in http_request_fuzz) extra+=(-max_len=16384) ;; *) extra+=(-max_len=4096) ;; esac
  ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${isolate[@]}" "$bin/$t" -max_total_time="$(seconds_for "$t")" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t-" "${extra[@]}" "$work" "$seeds" >"$out/logs/$t.log" 2>&1 || rc=$?
  echo $((SECONDS - start)) >"$out/logs/$t.seconds"
  return "$rc"
}

declare -A pids
passed=0
failed=0
failed_names=()
declare -A starts
collect() {  # target pid
  local rc=0
  wait "$2" || rc=$?
  # The target's own time: targets run side by side and are collected in turn, so the time until
  # its collection would count the others' too.
  echo "fuzz: time $1 $(cat "$out/logs/$1.seconds" 2>/dev/null || echo $((SECONDS - ${starts[$1]})))"
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    printf 'fuzz: %-20s ok    %s\n' "$1" "$(grep -E '^(#[0-9]+|stat::number_of_executed_units)' "$out/logs/$1.log" | tail -n 1)"
    # When it last found something: the run number of its last new input against all runs.
    printf 'fuzz: %-20s last new input at run %s of %s\n' "$1" \
      "$(grep -E '^#[0-9]+[[:space:]]+(NEW|REDUCE)' "$out/logs/$1.log" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1/')" \
      "$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$out/logs/$1.log" | tail -n 1)"
  else
    failed=$((failed + 1))
    failed_names+=("$1")
    printf 'fuzz: %-20s CRASH (log %s)\n' "$1" "$out/logs/$1.log"
    grep -E 'ERROR:|invariant broken|detail:|SUMMARY:|Test unit written' "$out/logs/$1.log" | head -n 12 | sed 's/^/    /'
  fi
}

queue=("${targets[@]}")
running=()
for t in "${queue[@]}"; do
  if [ ! -x "$bin/$t" ]; then
    echo "fuzz: $t is not built"
    failed=$((failed + 1)); failed_names+=("$t"); continue
  fi
  while [ ${#running[@]} -ge "$jobs" ]; do
    first=${running[0]}
    running=("${running[@]:1}")
    collect "$first" "${pids[$first]}"
  done
  echo "fuzz: running $t for $(seconds_for "$t")s"
  starts[$t]=$SECONDS
  run_one "$t" &
  pids[$t]=$!
  running+=("$t")
done
for t in "${running[@]}"; do collect "$t" "${pids[$t]}"; done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
