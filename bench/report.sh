#!/usr/bin/env bash
# The benchmark report: runs every benchmark of the agent in one go on this machine and prints its
# figures beside the yardsticks, with the ratios the goals name. Figures, not a test.
#
#   bench/report.sh [path/to/agent]     (default build/linux/agent, built here from the linux preset)
#
# Parts, each printing "key=value" lines that this script reads (their whole output is kept in
# build/bench/):
#   bench/health_bench.sh  /health under wrk: the agent, go-health doing the agent's work, go-health
#                          bare, and the ceiling program with one and with two threads
#   bench/media_bench.sh   scan against find, one listing page against ls -lU, memory during a scan,
#                          listing memory of a folder of 100,000 long names (one request, 16 at once)
#   start-up and idle memory, measured here (best of 5 starts, fresh data folder each time)
# Takes about 5 minutes. HALDO_YARDSTICKS is the yardsticks' folder (default ../shared/yardsticks).
# Runs in a network namespace of its own when it can (root), so the ports are its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. bench/lib.sh
haldo_isolate bash "$0" "$@"

agent=${1:-build/linux/agent}
if [ -z "${1:-}" ]; then
  echo "report: building the agent (cmake --preset linux)"
  cmake --preset linux >/dev/null && cmake --build --preset linux --target agent -j "${HALDO_JOBS:-2}" >/dev/null
fi
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
yardsticks=${HALDO_YARDSTICKS:-../shared/yardsticks}
out=$root/build/bench
mkdir -p "$out"
bench_work report

cache=$(dirname "$agent")/CMakeCache.txt
build_type=""
[ ! -f "$cache" ] || build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
when=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cores=$(nproc)
mem=$(awk '/^MemTotal:/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo)

echo "report: health benchmark (bench/health_bench.sh)"
bash bench/health_bench.sh "$agent" | tee "$out/health.txt"
echo "report: media benchmark (bench/media_bench.sh)"
bash bench/media_bench.sh "$agent" | tee "$out/media.txt"

echo "report: start-up and idle memory"
(cd "$yardsticks/go-health" && GOFLAGS=-mod=mod go build -o "$work/go-health" .)
python3 - "$agent" "$work" <<'PY' | tee "$out/startup.txt"
import os, socket, subprocess, sys, tempfile, time

agent, work = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join("tests", "e2e"))
import agentlib
agentlib.use_agent(agent)
REQ = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"

def first_health(port, deadline):
    while time.perf_counter() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.sendall(REQ)
                data = b""
                while True:
                    c = s.recv(65536)
                    if not c:
                        break
                    data += c
                if data.startswith(b"HTTP/1.1 200"):
                    return True
        except OSError:
            pass
        time.sleep(0.001)
    return False

def measure(name, start, port):  # start() -> (process, how to stop it); best of 5
    times, rss = [], []
    for _ in range(5):
        t = time.perf_counter()
        proc, stop = start()
        ok = first_health(port, t + 30)
        times.append(time.perf_counter() - t)
        time.sleep(1.0)
        rss.append(agentlib.proc_status(proc.pid, "VmRSS"))
        stop()
        if not ok:
            raise SystemExit("no /health answer from %s" % name)
    return min(times), min(rss)

def start_agent():
    a = agentlib.Agent(data_dir=tempfile.mkdtemp(dir=work))
    os.makedirs(os.path.join(a.data_dir, "media"))
    a.start(wait=False, quiet=True)
    return a.proc, a.interrupt

def start_go():
    p = subprocess.Popen([os.path.join(work, "go-health"), "127.0.0.1:19423"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    return p, lambda: (p.terminate(), p.wait())

a_t, a_rss = measure("the agent", start_agent, 19422)
g_t, g_rss = measure("go-health", start_go, 19423)
print("startup agent %.1f ms go-health %.1f ms" % (a_t * 1e3, g_t * 1e3))
print("idle agent %d kB go-health %d kB" % (a_rss, g_rss))
print("startup.agent_ms=%.1f\nstartup.go-health_ms=%.1f" % (a_t * 1e3, g_t * 1e3))
print("startup.agent_idle_kb=%d\nstartup.go-health_idle_kb=%d" % (a_rss, g_rss))
PY

# ---- the figures, from the parts' key=value lines
declare -A v
while IFS='=' read -r key value; do v[$key]=$value; done < <(grep -hE '^[a-z][a-z0-9_.-]*=' "$out/health.txt" "$out/media.txt" "$out/startup.txt")
need() {  # key... : every figure the table uses is there
  local k
  for k; do [ -n "${v[$k]:-}" ] || { echo "report: no figure $k in the parts' output (see $out)"; exit 1; }; done
}
servers=(agent go-health-work go-health limit-1 limit-2)
for s in "${servers[@]}"; do need "health.$s.rps" "health.$s.p99_us" "health.$s.rss_after_kb" "health.$s.errors"; done
need media.tree_files media.scan_ms media.find_ms media.list_ms media.ls_ms media.rss_idle_kb media.scan_above_idle_kb \
     media.wide_entries media.wide_page_above_idle_kb media.wide_pages media.wide_pages_answered media.wide_burst_in_time media.wide_burst_requests \
     startup.agent_ms startup.go-health_ms startup.agent_idle_kb startup.go-health_idle_kb

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.2f ms", u / 1000 }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
commas() { awk -v n="$1" 'BEGIN { s = ""; while (length(n) > 3) { s = "," substr(n, length(n) - 2) s; n = substr(n, 1, length(n) - 3) } print n s }'; }
declare -A label=([agent]="agent" [go-health-work]="go-health, the agent's work" [go-health]="go-health, bare"
                  [limit-1]="ceiling program, 1 thread" [limit-2]="ceiling program, 2 threads")
declare -A goal=([go-health-work]=">= 1.5x" [go-health]=">= 1.0x" [limit-2]=">= 0.75x")

echo
echo "Measured $when on this machine: $cpu, $cores cores, $mem; agent $agent (${build_type:-unknown build type})."
echo
echo "/health, wrk -t2 -c${v[health.connections]} -d${v[health.seconds]}s keep-alive, one server at a time:"
echo
echo "| server | requests/s | p99 | resident memory after | errors | agent's requests/s against it | goal |"
echo "|---|---:|---:|---:|---:|---:|---|"
for s in "${servers[@]}"; do
  against=""
  [ "$s" = agent ] || against=$(ratio "${v[health.agent.rps]}" "${v[health.$s.rps]}")
  printf '| %s | %.0f | %s | %s | %s | %s | %s |\n' "${label[$s]}" "${v[health.$s.rps]}" "$(ms "${v[health.$s.p99_us]}")" \
    "$(mb "${v[health.$s.rss_after_kb]}")" "${v[health.$s.errors]}" "$against" "${goal[$s]:-}"
done
echo
echo "| measure | agent | yardstick | ratio | goal |"
echo "|---|---:|---:|---:|---|"
printf '| resident memory after the /health run | %s | %s (go-health, the agent'"'"'s work) | %s | < 0.33x |\n' \
  "$(mb "${v[health.agent.rss_after_kb]}")" "$(mb "${v[health.go-health-work.rss_after_kb]}")" \
  "$(ratio "${v[health.agent.rss_after_kb]}" "${v[health.go-health-work.rss_after_kb]}")"
printf '| scan of %s files in %s folders + a folder of %s | %s ms | %s ms (find) | %s | <= 1.0x |\n' \
  "$(commas "${v[media.tree_files]}")" "$(commas "${v[media.tree_folders]}")" "$(commas "${v[media.big_folder]}")" \
  "${v[media.scan_ms]}" "${v[media.find_ms]}" "$(ratio "${v[media.scan_ms]}" "${v[media.find_ms]}")"
printf '| one /media/list page of the %s-entry folder | %s ms | %s ms (ls -lU) | %s | <= 1.0x |\n' \
  "$(commas "${v[media.big_folder]}")" "${v[media.list_ms]}" "${v[media.ls_ms]}" "$(ratio "${v[media.list_ms]}" "${v[media.ls_ms]}")"
printf '| resident memory during a scan, above idle | +%s kB (idle %s) | | | <= +2048 kB |\n' \
  "${v[media.scan_above_idle_kb]}" "$(mb "${v[media.rss_idle_kb]}")"
printf '| listing memory: one /media/list of the %s-entry folder of 250-byte names, above idle | +%s (%s of %s pages answered, slowest %s ms) | | | <= +8 MB |\n' \
  "$(commas "${v[media.wide_entries]}")" "$(mb "${v[media.wide_page_above_idle_kb]}")" "${v[media.wide_pages_answered]}" \
  "${v[media.wide_pages]}" "${v[media.wide_page_ms]}"
printf '| listing memory: %s such requests at once, answered within 10 s | %s of %s (slowest %s s, peak %s) | | | all |\n' \
  "${v[media.wide_burst_requests]}" "${v[media.wide_burst_in_time]}" "${v[media.wide_burst_requests]}" \
  "${v[media.wide_burst_slowest_s]}" "$(mb "${v[media.wide_burst_peak_kb]}")"
printf '| start-up to the first answered /health | %s ms | %s ms (go-health) | %s | |\n' \
  "${v[startup.agent_ms]}" "${v[startup.go-health_ms]}" "$(ratio "${v[startup.agent_ms]}" "${v[startup.go-health_ms]}")"
printf '| idle resident memory | %s | %s (go-health) | %s | |\n' "$(mb "${v[startup.agent_idle_kb]}")" \
  "$(mb "${v[startup.go-health_idle_kb]}")" "$(ratio "${v[startup.agent_idle_kb]}" "${v[startup.go-health_idle_kb]}")"
