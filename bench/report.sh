#!/usr/bin/env bash
# The benchmark report: runs every benchmark of the agent in one go on this machine and prints one
# table of its figures against the yardsticks (the Go /health server, find, ls -lU), with the
# start-up time to the first answered /health and the idle resident memory. Figures, not a test.
#
#   bench/report.sh [path/to/agent]     (default build/linux/agent, built here from the linux preset)
#
# Parts: bench/health_bench.sh (wrk, 64 connections, 10 s, against ../shared/yardsticks/go-health),
# bench/media_bench.sh (scan against find, one listing page against ls -lU, memory during a scan),
# and start-up and idle memory measured here (best of 5 starts, fresh data folder each time).
# Takes about 4 minutes; every part's own output is kept in build/bench/.
# Runs in a network namespace of its own when it can (root), so the ports are its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -z "${HALDO_BENCH_ISOLATED:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null &&
   unshare -n true 2>/dev/null; then
  export HALDO_BENCH_ISOLATED=1
  exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

agent=${1:-build/linux/agent}
if [ -z "${1:-}" ]; then
  echo "report: building the agent (cmake --preset linux)"
  cmake --preset linux >/dev/null && cmake --build --preset linux --target agent -j "${HALDO_JOBS:-2}" >/dev/null
fi
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
out=$root/build/bench
mkdir -p "$out"
work=$(mktemp -d /tmp/haldo-report.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$(dirname "$agent")/CMakeCache.txt" 2>/dev/null || true)
when=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cores=$(nproc)
mem=$(awk '/^MemTotal:/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo)

echo "report: health benchmark (bench/health_bench.sh)"
bash bench/health_bench.sh "$agent" | tee "$out/health.txt"
echo "report: media benchmark (bench/media_bench.sh)"
# Judged by its output: the script ends with status 2 after printing its figures (its exit trap
# fails when no job is left to kill).
bash bench/media_bench.sh "$agent" | tee "$out/media.txt" || true
grep -q '^rss idle' "$out/media.txt" || { echo "report: the media benchmark gave no figures"; exit 1; }

echo "report: start-up and idle memory"
(cd "${YARDSTICK_DIR:-../shared/yardsticks/go-health}" && GOFLAGS=-mod=mod go build -o "$work/go-health" .)
python3 - "$agent" "$work" >"$out/startup.txt" <<'PY'
import os, socket, subprocess, sys, tempfile, time

agent, work = sys.argv[1], sys.argv[2]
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

def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

def measure(cmd, port, env):
    times, rss = [], []
    for _ in range(5):
        t = time.perf_counter()
        p = subprocess.Popen(cmd, env=env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ok = first_health(port, t + 30)
        times.append(time.perf_counter() - t)
        time.sleep(1.0)
        rss.append(rss_kb(p.pid))
        p.terminate()
        p.wait()
        if not ok:
            raise SystemExit("no /health answer from %s" % cmd[0])
    return min(times), min(rss)

def agent_env():
    d = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(d, "media"))
    return dict(os.environ, HALDO_DATA_DIR=os.path.join(d, "data"), HALDO_MEDIA_ROOT=os.path.join(d, "media"))

a_t, a_rss = measure([agent, "run"], 19422, agent_env)
g_t, g_rss = measure([os.path.join(work, "go-health"), "127.0.0.1:19423"], 19423, lambda: dict(os.environ))
print("startup agent %.1f ms go-health %.1f ms" % (a_t * 1e3, g_t * 1e3))
print("idle agent %d kB go-health %d kB" % (a_rss, g_rss))
PY
cat "$out/startup.txt"

# ---- the table
h=$out/health.txt m=$out/media.txt s=$out/startup.txt
field() { awk -v n="$2" -v k="$3" '$1 == n {print $k}' "$1"; }
a_rps=$(field "$h" agent 2) g_rps=$(field "$h" go-health 2)
a_p99=$(field "$h" agent 3) g_p99=$(field "$h" go-health 3)
a_rss_after=$(field "$h" agent 6) g_rss_after=$(field "$h" go-health 6)
scan=$(grep '^scan vs find' "$m" | awk '{print $6, $7, $8}')
list=$(grep '^list page vs ls' "$m" | awk '{print $6, $7, $8}')
scan_mem=$(sed -n 's/^rss idle \([0-9]*\) kB, peak during scan \([0-9]*\) kB (+\([0-9-]*\) kB.*/\1 \2 \3/p' "$m")
tree=$(sed -n 's/^tree: \([0-9]*\) files in \([0-9]*\) folders + \([0-9]*\) files in one folder.*/\1 \2 \3/p' "$m")
startup=$(sed -n 's/^startup agent \([0-9.]*\) ms go-health \([0-9.]*\) ms/\1 \2/p' "$s")
idle=$(sed -n 's/^idle agent \([0-9]*\) kB go-health \([0-9]*\) kB/\1 \2/p' "$s")

to_ms() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.2f", n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
commas() { awk -v n="$1" 'BEGIN { s = ""; while (length(n) > 3) { s = "," substr(n, length(n) - 2) s; n = substr(n, 1, length(n) - 3) } print n s }'; }
spaced() { sed 's/ms$/ ms/' <<<"$1"; }

read -r scan_a scan_y scan_r <<<"$scan"
read -r list_a list_y list_r <<<"$list"
read -r idle_scan peak_scan above_scan <<<"$scan_mem"
read -r tree_files tree_folders big_folder <<<"$tree"
read -r st_a st_g <<<"$startup"
read -r idle_a idle_g <<<"$idle"
p99_a=$(to_ms "$a_p99") p99_g=$(to_ms "$g_p99")

echo
echo "Measured $when on this machine: $cpu, $cores cores, $mem; agent $agent (${build_type:-unknown build type})."
echo
echo "| measure | agent | yardstick | ratio | goal |"
echo "|---|---:|---:|---:|---|"
printf '| /health requests/s (wrk, 64 connections, 10 s) | %.0f | %.0f (go-health) | %s | >= 1.5x |\n' \
  "$a_rps" "$g_rps" "$(ratio "$a_rps" "$g_rps")"
printf '| /health p99 latency | %s ms | %s ms (go-health) | %s | <= 1.0x |\n' "$p99_a" "$p99_g" "$(ratio "$p99_a" "$p99_g")"
printf '| resident memory after the /health run | %s | %s (go-health) | %s | < 0.33x |\n' \
  "$(mb "$a_rss_after")" "$(mb "$g_rss_after")" "$(ratio "$a_rss_after" "$g_rss_after")"
printf '| scan of %s files in %s folders + a folder of %s | %s | %s (find) | %.2fx | <= 1.0x |\n' \
  "$(commas "$tree_files")" "$(commas "$tree_folders")" "$(commas "$big_folder")" "$(spaced "$scan_a")" \
  "$(spaced "$scan_y")" "$scan_r"
printf '| one /media/list page of the %s-entry folder | %s | %s (ls -lU) | %.2fx | <= 1.0x |\n' \
  "$(commas "$big_folder")" "$(spaced "$list_a")" "$(spaced "$list_y")" "$list_r"
printf '| resident memory during a scan, above idle | +%s kB (peak %s) | | | <= +2048 kB |\n' \
  "$above_scan" "$(mb "$peak_scan")"
printf '| start-up to the first answered /health | %s ms | %s ms (go-health) | %s | |\n' "$st_a" "$st_g" \
  "$(ratio "$st_a" "$st_g")"
printf '| idle resident memory | %s | %s (go-health) | %s | |\n' "$(mb "$idle_a")" "$(mb "$idle_g")" \
  "$(ratio "$idle_a" "$idle_g")"
