#!/usr/bin/env bash
# Benchmarks the media library on the Linux build, in one run on one machine, and prints figures (not
# a test):
#   - a scan of a tree of 200,000 files in 2,000 folders plus one folder of 100,000 files, against
#     the yardstick `find ROOT -type f -printf '%s\n'` over the same tree (ratio; goal <= 1.0);
#   - one "/media/list" page of the 100,000-entry folder against `ls -lU` of it (goal: no slower);
#   - the agent's resident memory: idle, and its peak during the scan (goal: <= 2 MB above idle).
# Page cache warm for every contender; each time is the best of several runs (scan and find taken in
# turns); CPU time (user + system) is shown too, as it depends less on other load on the machine.
#   bench/media_bench.sh [path/to/agent]     (default build/linux/agent)
set -euo pipefail
cd "$(dirname "$0")/.."
agent=${1:-build/linux/agent}
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
work=$(mktemp -d /tmp/haldo-media-bench.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$agent" "$work" <<'PY'
import http.client, json, os, socket, subprocess, sys, time

agent, work = sys.argv[1], sys.argv[2]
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

def start_agent(env):  # the agent process, once it listens
    p = subprocess.Popen([agent, "run"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", 19422), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.05)
    return p

env = dict(os.environ, HALDO_DATA_DIR=os.path.join(work, "data"), HALDO_MEDIA_ROOT=root)
proc = start_agent(env)
conn = http.client.HTTPConnection("127.0.0.1", 19422, timeout=120)

def call(method, path):
    conn.request(method, path, headers={"Host": "127.0.0.1:19422"})
    r = conn.getresponse()
    return r.status, r.read()

def status_kb(field):
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])

def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t

call("POST", "/pair/start")
assert call("POST", "/pair/approve")[0] == 200
call("GET", "/stats")
time.sleep(0.3)
idle = status_kb("VmRSS")

def agent_cpu():  # user + system seconds of the agent so far
    with open("/proc/%d/stat" % proc.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def timed_cpu(cmd):  # wall and CPU seconds of one run of a command
    before = os.times()
    wall = timed(cmd)
    after = os.times()
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)

def scan_once():
    with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
        f.write("5")  # resets the peak resident size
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
    return wall, agent_cpu() - cpu, status_kb("VmHWM")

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
after = status_kb("VmRSS")
proc.terminate()
proc.wait()

# Listing memory: an agent whose media root holds the wide folder. Peak resident memory above the
# figure before each request (one at a time), for pages at the start, the middle and the end; then
# 16 requests at once, each of which must answer within the 10 s write limit.
env_wide = dict(env, HALDO_DATA_DIR=os.path.join(work, "data-wide"), HALDO_MEDIA_ROOT=os.path.dirname(wide))
proc = start_agent(env_wide)
conn = http.client.HTTPConnection("127.0.0.1", 19422, timeout=120)
call("POST", "/pair/start")
assert call("POST", "/pair/approve")[0] == 200
time.sleep(0.3)
wide_idle = status_kb("VmRSS")
wide_rows = []
for offset in (0, WIDE // 2, WIDE - 1000):
    before = status_kb("VmRSS")
    with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
        f.write("5")
    t = time.perf_counter()
    status, body = call("GET", "/media/list?path=wide&limit=1000&offset=%d" % offset)
    took = time.perf_counter() - t
    assert status == 200 and json.loads(body)["total_entries"] == WIDE
    wide_rows.append((offset, took, status_kb("VmHWM") - before))
import threading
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
with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
    f.write("5")
threads = [threading.Thread(target=one, args=(i,)) for i in range(16)]
for th in threads: th.start()
for th in threads: th.join()
burst_peak = status_kb("VmHWM")
proc.terminate()
proc.wait()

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
for offset, took, above in wide_rows:
    print("wide listing (%d entries of 250-byte names), page at offset %d: %.1f ms, peak +%d kB above before"
          " (goal <= +8192 kB)" % (WIDE, offset, took * 1e3, above))
print("wide listing, 16 requests at once: %d of 16 answered, slowest %.2f s (limit 10 s), peak %d kB (idle %d kB)"
      % (sum(1 for ok, _ in answers if ok), max(t for _, t in answers), burst_peak, wide_idle))
PY
