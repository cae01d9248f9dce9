#!/usr/bin/env bash
# The agent's resident memory during a qBittorrent summary over a very large torrent list (a figure,
# not a test): a stand-in Web UI on loopback answers the torrent list with 50,000 torrents of about
# 2 KB each (about 100 MB of JSON), the agent counts it, and the script prints the agent's resident
# memory idle and its peak while the summary runs (goal: a few MB above idle, whatever the count).
# Runs in a network namespace of its own, so it does not meet another agent on the port.
#   bench/qb_summary_bench.sh [path/to/agent] [torrents]     (default build/linux/agent, 50000)
set -euo pipefail
cd "$(dirname "$0")/.."
agent=${1:-build/linux/agent}
count=${2:-50000}
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
if [ -z "${HALDO_BENCH_NS:-}" ]; then
  exec env HALDO_BENCH_NS=1 unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$agent" "$count"
fi
work=$(mktemp -d /tmp/haldo-qb-bench.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

python3 - "$agent" "$work" "$count" <<'PY'
import http.client, http.server, json, os, socket, subprocess, sys, threading, time

agent, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])

one = {"added_on": 1700000000, "amount_left": 0, "category": "", "content_path": "/data/" + "c" * 60,
       "dlspeed": 0, "hash": "0" * 40, "magnet_uri": "magnet:?xt=urn:btih:" + "0" * 40 + "&tr=" + "t" * 900,
       "name": "n" * 80, "progress": 1, "ratio": 1.5, "save_path": "/data/", "size": 123456789,
       "tags": "", "tracker": "http://tracker.example/announce", "upspeed": 0}
parts = []
for i in range(count):
    t = dict(one, state="pausedUP" if i % 3 == 0 else "stalledDL", name="torrent %d" % i)
    parts.append(json.dumps(t, separators=(",", ":")))
torrents = ("[" + ",".join(parts) + "]").encode()
del parts
paused = (count + 2) // 3
print("torrent list: %d torrents, %.1f MB" % (count, len(torrents) / 1e6))


class WebUI(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, body, extra=()):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(b"Ok.", [("Set-Cookie", "SID=bench; path=/")])

    def do_GET(self):
        if self.path.startswith("/api/v2/transfer/info"):
            self.reply(b'{"dl_info_speed":2048,"up_info_speed":1024}')
        else:
            self.reply(torrents)


webui = http.server.ThreadingHTTPServer(("127.0.0.1", 0), WebUI)
threading.Thread(target=webui.serve_forever, daemon=True).start()

env = dict(os.environ, HALDO_DATA_DIR=os.path.join(work, "data"), HALDO_MEDIA_ROOT=os.path.join(work, "media"))
os.makedirs(env["HALDO_MEDIA_ROOT"])
proc = subprocess.Popen([agent, "run"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(400):
    try:
        socket.create_connection(("127.0.0.1", 19422), timeout=0.2).close()
        break
    except OSError:
        time.sleep(0.05)


def call(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", 19422, timeout=60)
    headers = {"Host": "127.0.0.1:19422"}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    return r.status, r.read()


def rss_kb():
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


try:
    call("POST", "/pair/start")
    call("POST", "/pair/approve")
    config = {"enabled": True, "base_url": "http://127.0.0.1:%d" % webui.server_address[1],
              "username": "agent", "password": "secret"}
    status, _ = call("POST", "/integrations/qb/config", json.dumps(config))
    assert status == 200, status
    time.sleep(0.5)
    start = rss_kb()
    call("GET", "/integrations/qb/summary")  # the first call loads the HTTP library
    time.sleep(0.5)
    idle = rss_kb()
    peak = [idle]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kb())
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    t = time.time()
    status, body = call("GET", "/integrations/qb/summary")
    took = time.time() - t
    done.set()
    sampler.join()
    summary = json.loads(body)
    print("summary: status %d in %.2f s: %s" % (status, took, json.dumps(summary)))
    if status == 200 and (summary.get("total"), summary.get("paused")) != (count, paused):
        print("WRONG COUNT: expected total %d, paused %d" % (count, paused))
    print("resident memory: %d kB before the first summary, %d kB after it (HTTP library loaded)" % (start, idle))
    print("resident memory during the summary: idle %d kB, peak %d kB, +%d kB above idle"
          % (idle, peak[0], peak[0] - idle))
finally:
    proc.terminate()
    proc.wait(timeout=30)
PY
