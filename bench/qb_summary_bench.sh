#!/usr/bin/env bash
# The agent's resident memory during a qBittorrent summary over a very large torrent list (a figure,
# not a test): a stand-in Web UI on loopback answers the torrent list with 50,000 torrents of about
# 2 KB each (about 100 MB of JSON), the agent counts it, and the script prints the agent's resident
# memory idle and its peak while the summary runs (goal: a few MB above idle, whatever the count).
# Prints every figure also as a "qb.<figure>=value" line. Runs in a network namespace of its own when
# it can (root), so it does not meet another agent on the port.
#   bench/qb_summary_bench.sh [path/to/agent] [torrents]     (default build/linux/agent, 50000)
set -euo pipefail
cd "$(dirname "$0")/.."
agent=${1:-build/linux/agent}
count=${2:-50000}
[ -x "$agent" ] || { echo "agent not built: $agent"; exit 1; }
. bench/lib.sh
haldo_isolate bash "$0" "$agent" "$count"
bench_work qb-bench

python3 - "$agent" "$work" "$count" <<'PY'
import http.client, http.server, json, os, sys, threading, time

agent, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, os.path.join("tests", "e2e"))
import agentlib
agentlib.use_agent(agent)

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

a = agentlib.Agent(data_dir=os.path.join(work, "data"))
os.makedirs(os.path.join(a.data_dir, "media"))
a.start(quiet=True)


def call(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", 19422, timeout=60)
    headers = {"Host": "127.0.0.1:19422"}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    return r.status, r.read()


def rss_kb():
    return agentlib.proc_status(a.proc.pid, "VmRSS")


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
    for k, v in (("torrents", count), ("status", status), ("seconds", "%.2f" % took),
                 ("count_right", int(status == 200 and (summary.get("total"), summary.get("paused")) == (count, paused))),
                 ("rss_first_kb", start), ("rss_idle_kb", idle), ("rss_peak_kb", peak[0]),
                 ("rss_above_idle_kb", peak[0] - idle)):
        print("qb.%s=%s" % (k, v))
finally:
    a.interrupt()
PY
