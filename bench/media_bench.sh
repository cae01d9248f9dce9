#!/usr/bin/env bash
# Benchmarks the media library on the Linux build, in one run on one machine, and prints figures (not
# a test):
#   - a scan of a tree of 200,000 files in 2,000 folders plus one folder of 100,000 files, against
#     the yardstick `find ROOT -type f -printf '%s\n'` over the same tree (ratio; goal <= 1.0);
#   - one "/media/list" page of the 100,000-entry folder against `ls -lU` of it (goal: no slower);
#   - the agent's resident memory: idle, and its peak during the scan (goal: <= 2 MB above idle);
#   - listing memory: one /media/list page of a folder of 100,000 names of 250 bytes (pages at the
#     start, the middle and the end: peak resident memory above idle; goal <= 8 MB), then 16 such
#     requests at once (how many answered within the 10 s write limit).
# Page cache warm for every contender; each time is the best of several runs (scan and find taken in
# turns); CPU time (user + system) is shown too, as it depends less on other load on the machine.
# Prints a table, and every figure as a "media.<figure>=value" line for bench/report.sh.
#   bench/media_bench.sh [path/to/agent]     (default build/linux/agent)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
haldo_isolate bash "$0" "$@"
agent=${1:-build/linux/agent}
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
bench_work media-bench

python3 - "$agent" "$work" <<'PY'
import http.client, json, os, subprocess, sys, threading, time

agent, work = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join("tests", "e2e"))
import agentlib
from agentlib import proc_status, reset_peak
agentlib.use_agent(agent)
root = os.path.join(work, "media")
FOLDERS, PER_FOLDER, BIG = 2000, 100, 100000
RUNS = int(os.environ.get("BENCH_RUNS", "5"))

t = time.time()
for d in range(FOLDERS):
    folder = os.path.join(root, "tree", "d%02d" % (d // 100), "f%04d" % d)
    os.makedirs(folder)
    for i in range(PER_FOLDER):
        with open(os.path.join(folder, "clip%03d.mkv" % i), "wb") as f:
            f.truncate(1000 + i)
big = os.path.join(root, "big")
os.makedirs(big)
for i in range(BIG):
    with open(os.path.join(big, "movie-%06d.mkv" % i), "wb") as f:
        f.truncate(i)
print("tree: %d files in %d folders + %d files in one folder, built in %.1f s"
      % (FOLDERS * PER_FOLDER, FOLDERS, BIG, time.time() - t))
# A folder of 100,000 long names (250 bytes each) for the listing's memory, outside the scanned tree.
wide = os.path.join(work, "wide-root", "wide")
os.makedirs(wide)
WIDE = 100000
for i in range(WIDE):
    open(os.path.join(wide, "%06d-" % i + "x" * 236 + ".mkv"), "wb").close()

def start_agent(data, media_root):  # an agent of this data folder and media root, once it listens
    a = agentlib.Agent(data_dir=os.path.join(work, data))
    a.start(env={"HALDO_MEDIA_ROOT": media_root}, quiet=True)
    return a, a.proc.pid

a, pid = start_agent("data", root)
conn = http.client.HTTPConnection("127.0.0.1", 19422, timeout=120)

def call(method, path):
    conn.request(method, path, headers={"Host": "127.0.0.1:19422"})
    r = conn.getresponse()
    return r.status, r.read()

def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t

call("POST", "/pair/start")
assert call("POST", "/pair/approve")[0] == 200
call("GET", "/stats")
time.sleep(0.3)
idle = proc_status(pid, "VmRSS")

def agent_cpu():  # user + system seconds of the agent so far
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def timed_cpu(cmd):  # wall and CPU seconds of one run of a command
    before = os.times()
    wall = timed(cmd)
    after = os.times()
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)

def scan_once():
    reset_peak(pid)
    cpu = agent_cpu()
    t = time.perf_counter()
    assert json.loads(call("POST", "/media/rescan")[1])["started"]
    while True:
        stats = json.loads(call("GET", "/stats")[1])
        if not stats["scan_in_progress"]:
            break
        time.sleep(0.005)
    wall = time.perf_counter() - t
    assert stats["last_error"] == "", stats
    assert stats["files_total"] == FOLDERS * PER_FOLDER + BIG, stats
    return wall, agent_cpu() - cpu, proc_status(pid, "VmHWM")

find_cmd = ["find", root, "-type", "f", "-printf", "%s\n"]
timed(find_cmd)  # warm the cache
scan_walls, scan_cpus, peaks, find_walls, find_cpus = [], [], [], [], []
for _ in range(RUNS):  # alternate, so that both meet the same load on the machine
    wall, cpu, peak = scan_once()
    scan_walls.append(wall); scan_cpus.append(cpu); peaks.append(peak)
    wall, cpu = timed_cpu(find_cmd)
    find_walls.append(wall); find_cpus.append(cpu)
scan_time, find_time = min(scan_walls), min(find_walls)

ls_cmd = ["ls", "-lU", big]
timed(ls_cmd)
ls_time = min(timed(ls_cmd) for _ in range(5))
list_times = []
for _ in range(5):
    t = time.perf_counter()
    status, body = call("GET", "/media/list?path=big&limit=200")
    list_times.append(time.perf_counter() - t)
    assert status == 200
    assert json.loads(body)["total_entries"] == BIG
list_time = min(list_times)
after = proc_status(pid, "VmRSS")
a.interrupt()

# Listing memory: an agent whose media root holds the wide folder. Peak resident memory above the
# figure before each request and above idle (one at a time), for pages at the start, the middle and
# the end (a page the agent gave up on at its write time limit is reported, not fatal); then
# 16 requests at once, each of which must answer within the 10 s write limit.
a, pid = start_agent("data-wide", os.path.dirname(wide))
conn = http.client.HTTPConnection("127.0.0.1", 19422, timeout=120)
call("POST", "/pair/start")
assert call("POST", "/pair/approve")[0] == 200
time.sleep(0.3)
wide_idle = proc_status(pid, "VmRSS")
wide_rows = []
for offset in (0, WIDE // 2, WIDE - 1000):
    before = proc_status(pid, "VmRSS")
    reset_peak(pid)
    t = time.perf_counter()
    try:
        status, body = call("GET", "/media/list?path=wide&limit=1000&offset=%d" % offset)
        assert status == 200 and json.loads(body)["total_entries"] == WIDE, (status, body[:200])
        answered = True
    except (OSError, http.client.HTTPException):  # no reply: the write time limit passed
        answered = False
        conn = http.client.HTTPConnection("127.0.0.1", 19422, timeout=120)
    took = time.perf_counter() - t
    hwm = proc_status(pid, "VmHWM")
    wide_rows.append((offset, took, hwm - before, hwm - wide_idle, answered))
answers = []
def one(i):
    c = http.client.HTTPConnection("127.0.0.1", 19422, timeout=30)
    t = time.perf_counter()
    try:
        c.request("GET", "/media/list?path=wide&limit=1000&offset=%d" % (i * 6000), headers={"Host": "127.0.0.1:19422"})
        r = c.getresponse()
        ok = r.status == 200 and len(json.loads(r.read())["entries"]) > 0
    except Exception:
        ok = False
    answers.append((ok, time.perf_counter() - t))
reset_peak(pid)
threads = [threading.Thread(target=one, args=(i,)) for i in range(16)]
for th in threads: th.start()
for th in threads: th.join()
burst_peak = proc_status(pid, "VmHWM")
a.interrupt()

peak = max(peaks)
print("%-28s %10s %10s %8s  %s" % ("measure", "agent", "yardstick", "ratio", "goal"))
print("%-28s %9.1fms %9.1fms %8.2f  %s" % ("scan vs find -printf %s", scan_time * 1e3, find_time * 1e3,
                                          scan_time / find_time, "<= 1.0"))
print("%-28s %9.1fms %9.1fms %8.2f  %s" % ("  CPU (user+system)", min(scan_cpus) * 1e3, min(find_cpus) * 1e3,
                                          min(scan_cpus) / min(find_cpus), ""))
print("%-28s %9.1fms %9.1fms %8.2f  %s" % ("list page vs ls -lU", list_time * 1e3, ls_time * 1e3,
                                          list_time / ls_time, "<= 1.0"))
print("rss idle %d kB, peak during scan %d kB (+%d kB; goal <= +2048 kB), after listing %d kB"
      % (idle, peak, peak - idle, after))
for offset, took, above, above_idle, answered in wide_rows:
    print("wide listing (%d entries of 250-byte names), page at offset %d: %s after %.1f ms, peak +%d kB above"
          " before, +%d kB above idle (goal <= +8192 kB)"
          % (WIDE, offset, "answered" if answered else "NO REPLY", took * 1e3, above, above_idle))
in_time = sum(1 for ok, took in answers if ok and took <= 10)
slowest = max(t for _, t in answers)
print("wide listing, 16 requests at once: %d of 16 answered within 10 s, slowest %.2f s, peak %d kB (idle %d kB)"
      % (in_time, slowest, burst_peak, wide_idle))

# The figures for bench/report.sh.
values = {
    "tree_files": FOLDERS * PER_FOLDER, "tree_folders": FOLDERS, "big_folder": BIG,
    "scan_ms": "%.1f" % (scan_time * 1e3), "find_ms": "%.1f" % (find_time * 1e3),
    "scan_cpu_ms": "%.1f" % (min(scan_cpus) * 1e3), "find_cpu_ms": "%.1f" % (min(find_cpus) * 1e3),
    "list_ms": "%.2f" % (list_time * 1e3), "ls_ms": "%.2f" % (ls_time * 1e3),
    "rss_idle_kb": idle, "scan_peak_kb": peak, "scan_above_idle_kb": peak - idle, "rss_after_list_kb": after,
    "wide_entries": WIDE, "wide_rss_idle_kb": wide_idle,
    # The worst of the pages: time, peak above the figure before the request, and above idle.
    "wide_page_ms": "%.1f" % (max(r[1] for r in wide_rows) * 1e3),
    "wide_page_above_before_kb": max(r[2] for r in wide_rows),
    "wide_page_above_idle_kb": max(r[3] for r in wide_rows),
    "wide_pages": len(wide_rows), "wide_pages_answered": sum(1 for r in wide_rows if r[4]),
    "wide_burst_requests": len(answers), "wide_burst_in_time": in_time, "wide_burst_slowest_s": "%.2f" % slowest,
    "wide_burst_peak_kb": burst_peak,
}
for k, v in values.items():
    print("media.%s=%s" % (k, v))
PY
