#!/usr/bin/env bash
# Benchmarks GET /health with keep-alive (wrk, 2 threads, 64 connections, 10 s) on the agent and on the
# yardsticks, in the same run on the same machine, one server under load at a time:
#   go-health-work  the Go server doing the agent's per-request work (host name read per reply, a log
#                   line to a file and to standard output)
#   go-health       the Go server bare (host name read once, no log)
#   limit-1, limit-2  the ceiling program (epoll, the agent's system calls) with one and two threads
# It prints a table (requests/s, p99 latency, resident memory idle and after the load) and the ratios
# the goals name, and every figure as a "health.<server>.<figure>=value" line for bench/report.sh.
# Figures, not a test.
#   bench/health_bench.sh [path/to/agent]     (default build/linux/agent)
# BENCH_SECONDS, BENCH_CONNECTIONS and BENCH_ROUNDS (each server measured that many times, in turns;
# the best round counts) change the run; HALDO_YARDSTICKS is the yardsticks' folder (default
# ../shared/yardsticks).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
haldo_isolate bash "$0" "$@"
agent=${1:-build/linux/agent}
duration=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-64}
rounds=${BENCH_ROUNDS:-1}
yardsticks=${HALDO_YARDSTICKS:-../shared/yardsticks}

command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh installs it)"; exit 1; }
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
[ -d "$yardsticks/go-health" ] && [ -f "$yardsticks/limit-health/limit.c" ] ||
  { echo "yardsticks not found in $yardsticks (set HALDO_YARDSTICKS)"; exit 1; }
bench_work health-bench
(cd "$yardsticks/go-health" && GOFLAGS=-mod=mod go build -o "$work/go-health" .)
cc -O2 -pthread -o "$work/limit-health" "$yardsticks/limit-health/limit.c"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
wait_port() {
  local _
  for _ in $(seq 1 400); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  echo "nothing listens on port $1"
  return 1
}
to_us() {  # wrk latency text (1.23ms, 850.00us, 1.20s) in microseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) print n; else if (v ~ /ms$/) print n * 1000;
                         else if (v ~ /s$/) print n * 1000000; else print n }'
}

# The servers: name, port, process.
names=(agent go-health-work go-health limit-1 limit-2)
declare -A port pid
mkdir -p "$work/media"
HALDO_DATA_DIR=$work/data HALDO_MEDIA_ROOT=$work/media "$agent" run >/dev/null 2>&1 &
port[agent]=19422 pid[agent]=$!
"$work/go-health" 127.0.0.1:19423 "$work/go-health.log" >/dev/null &
port[go-health-work]=19423 pid[go-health-work]=$!
"$work/go-health" 127.0.0.1:19424 >/dev/null &
port[go-health]=19424 pid[go-health]=$!
"$work/limit-health" 19425 1 "$work/limit-1.log" >/dev/null &
port[limit-1]=19425 pid[limit-1]=$!
"$work/limit-health" 19426 2 "$work/limit-2.log" >/dev/null &
port[limit-2]=19426 pid[limit-2]=$!
for n in "${names[@]}"; do wait_port "${port[$n]}"; done
sleep 0.5

declare -A rps p99 idle after errors
for n in "${names[@]}"; do idle[$n]=$(rss_kb "${pid[$n]}"); rps[$n]=0; done
for round in $(seq 1 "$rounds"); do
  for n in "${names[@]}"; do
    out=$(wrk -t2 -c"$connections" -d"${duration}s" --latency "http://127.0.0.1:${port[$n]}/health")
    r=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    [ -n "$r" ] || { echo "wrk gave no figure for $n:"; echo "$out"; exit 1; }
    # Errors: wrk's socket errors (connect, read, write, timeout) and replies other than 2xx/3xx.
    e=$(awk '/Socket errors:/ { gsub(/,/, ""); s += $4 + $6 + $8 + $10 } /Non-2xx or 3xx/ { s += $NF } END { print s + 0 }' <<<"$out")
    if awk -v a="$r" -v b="${rps[$n]}" 'BEGIN { exit !(a > b) }'; then
      rps[$n]=$r
      p99[$n]=$(to_us "$(awk '$1 == "99%" {print $2}' <<<"$out")")
      errors[$n]=$e
    fi
    after[$n]=$(rss_kb "${pid[$n]}")
  done
done

printf '%-15s %12s %10s %12s %12s %7s\n' server requests/s "p99 us" "rss idle kB" "rss after kB" errors
for n in "${names[@]}"; do
  printf '%-15s %12.0f %10.0f %12s %12s %7s\n' "$n" "${rps[$n]}" "${p99[$n]}" "${idle[$n]}" "${after[$n]}" "${errors[$n]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "agent / go-health-work requests/s: $(ratio "${rps[agent]}" "${rps[go-health-work]}")x (goal >= 1.5x)"
echo "agent / go-health requests/s:      $(ratio "${rps[agent]}" "${rps[go-health]}")x (goal >= 1.0x)"
echo "agent / limit-2 requests/s:        $(ratio "${rps[agent]}" "${rps[limit-2]}")x (goal >= 0.75x)"
echo "agent / go-health-work rss after:  $(ratio "${after[agent]}" "${after[go-health-work]}")x (goal < 0.33x)"

bench_value health.seconds "$duration"
bench_value health.connections "$connections"
bench_value health.rounds "$rounds"
for n in "${names[@]}"; do
  bench_value "health.$n.rps" "${rps[$n]}"
  bench_value "health.$n.p99_us" "${p99[$n]}"
  bench_value "health.$n.rss_idle_kb" "${idle[$n]}"
  bench_value "health.$n.rss_after_kb" "${after[$n]}"
  bench_value "health.$n.errors" "${errors[$n]}"
done
