#!/usr/bin/env bash
# Benchmarks GET /health with keep-alive (wrk, 64 connections, 10 s) against the Go yardstick, in the
# same run on the same machine, and prints requests/s, p99 latency and resident memory (idle and
# after the load) for both. Figures, not a test.
#   bench/health_bench.sh [path/to/agent]     (default build/linux/agent)
set -euo pipefail
cd "$(dirname "$0")/.."
agent=${1:-build/linux/agent}
duration=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-64}
yard_src=${YARDSTICK_DIR:-../shared/yardsticks/go-health}
work=$(mktemp -d /tmp/haldo-bench.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh installs it)"; exit 1; }
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
(cd "$yard_src" && GOFLAGS=-mod=mod go build -o "$work/go-health" .)

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
wait_port() { for _ in $(seq 1 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

# wrk's summary: requests/s and the 99th percentile latency.
measure() {  # name url pid
  local out rps p99 idle after
  idle=$(rss_kb "$3")
  out=$(wrk -t2 -c"$connections" -d"${duration}s" --latency "$2")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  after=$(rss_kb "$3")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr '\n' ' ' || true)
  printf '%-10s %12s %10s %12s %12s  %s\n' "$1" "$rps" "$p99" "${idle} kB" "${after} kB" "$errors"
  eval "${1//-/_}_rps=$rps; ${1//-/_}_p99='$p99'; ${1//-/_}_rss=$after"
}

to_us() {  # wrk latency text (e.g. 1.23ms, 850.00us, 1.2s) to microseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) print n; else if (v ~ /ms$/) print n * 1000; else if (v ~ /s$/) print n * 1000000; else print n }'
}

HALDO_DATA_DIR=$work/data HALDO_MEDIA_ROOT=$work/media "$agent" run >/dev/null &
agent_pid=$!
"$work/go-health" 127.0.0.1:19423 &
go_pid=$!
wait_port 19422 && wait_port 19423
sleep 0.5

printf '%-10s %12s %10s %12s %12s\n' "server" "requests/s" "p99" "rss idle" "rss after"
measure agent http://127.0.0.1:19422/health "$agent_pid"
measure go-health http://127.0.0.1:19423/health "$go_pid"

awk -v a="$agent_rps" -v g="$go_health_rps" -v ap="$(to_us "$agent_p99")" -v gp="$(to_us "$go_health_p99")" \
    -v ar="$agent_rss" -v gr="$go_health_rss" 'BEGIN {
  printf "ratios: requests/s %.2fx (goal >= 1.5x), p99 %.2fx (goal <= 1.0x), rss %.2fx (goal < 0.33x)\n", a / g, ap / gp, ar / gr
}'
