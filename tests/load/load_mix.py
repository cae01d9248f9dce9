#!/usr/bin/env python3
"""Drives the running agent with wrk for a while at many connections over a mix of endpoints, then
checks what the load must not break:

  - no failed and no non-2xx reply to any of these valid requests (wrk's socket errors included);
  - one log line per request: the request lines of the run (agent.log and the files it rotated to,
    agent.log.1 to .5) lie between the replies wrk received
    and the requests it sent (a request in flight when wrk stops may or may not have been served),
    and every one of them has status 200;
  - resident memory back within 10% of its value before the run, once the worker threads the run
    called up have ended (the pool lets an idle worker go after 30 s); the figure 5 s after the run
    is printed too. "Before" is taken after a warm-up burst of the same mix, as long and at the
    same number of connections: the I/O library keeps per-socket and per-strand records in pools sized
    by the most connections ever open, and the C library keeps one heap per thread it has seen at
    once (up to eight per core); those are paid once, by the first burst, and printed separately.
    What the check looks for is memory that a burst leaves behind each time.

The mix, in equal parts: /health, /media/list of a folder of 10,000 entries (a page of 50), /stats
and /host, on a paired agent. Figures are printed; the exit status is non-zero when a check fails.

  tests/load/load_mix.py [--agent build/linux/agent] [--seconds 30] [--connections 256] [--warmup SECONDS]

Runs in a network namespace of its own when it can (root), so 127.0.0.1:19422 is its own.
"""
import argparse
import http.client
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import agentlib  # noqa: E402
from agentlib import Agent, proc_status, request  # noqa: E402
import loadlib  # noqa: E402

FOLDER_ENTRIES = 10000
PATHS = ["/health", "/media/list?path=big&limit=50", "/stats", "/host"]

# Round-robin over PATHS; counts the requests sent, the replies and the non-2xx replies (with their
# statuses), summed over wrk's threads at the end. The log tells the paths apart.
LUA = r"""
local paths = {%(paths)s}
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
  sent, got, bad, statuses, counter = 0, 0, 0, "", 0
end
function request()
  counter = counter + 1
  sent = sent + 1
  return wrk.format("GET", paths[(counter %% #paths) + 1], {["Host"] = "127.0.0.1:19422"})
end
function response(status, headers, body)
  got = got + 1
  if status < 200 or status > 299 then
    bad = bad + 1
    if #statuses < 200 then statuses = statuses .. " " .. status end
  end
end
function done(summary, latency, requests)
  local s, g, b, st = 0, 0, 0, ""
  for _, t in ipairs(threads) do
    s = s + t:get("sent"); g = g + t:get("got"); b = b + t:get("bad"); st = st .. t:get("statuses")
  end
  io.write(string.format("MIX sent=%%d got=%%d bad=%%d statuses=%%s\n", s, g, b, st))
  io.write(string.format("ERRORS connect=%%d read=%%d write=%%d timeout=%%d status=%%d\n",
    summary.errors.connect, summary.errors.read, summary.errors.write, summary.errors.timeout,
    summary.errors.status))
  io.write(string.format("LATENCY p50=%%d p99=%%d max=%%d\n", latency:percentile(50), latency:percentile(99),
    latency.max))
end
"""


class Abort(Exception):
    pass


def threads(pid):
    return proc_status(pid, "Threads")


def rss_kb(pid):
    return proc_status(pid, "VmRSS")


def all_log_lines(agent):
    """Every line of the log, the rotated files (agent.log.5 ... agent.log.1) first, then agent.log."""
    lines = []
    for n in range(5, 0, -1):
        try:
            with open("%s.%d" % (agent.log_path(), n), "rb") as f:
                lines.extend(l for l in f.read().decode("utf-8", "replace").split("\n") if l)
        except FileNotFoundError:
            pass
    return lines + agent.log_lines()


def settle_workers(pid, count):
    """Idle workers end after the pool's idle limit (30 s): waits for the thread count to come back."""
    start = time.time()
    while threads(pid) > count and time.time() - start < 60:
        time.sleep(1)
    time.sleep(1)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--agent", default="build/linux/agent")
    p.add_argument("--seconds", type=int, default=30)
    p.add_argument("--connections", type=int, default=256)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--warmup", type=int, default=None, help="seconds of the warm-up burst (default: --seconds)")
    p.add_argument("--log-prefill-mb", type=float, default=0,
                   help="start with agent.log this large (lines of an earlier run), so a short run rotates it")
    args = p.parse_args()
    if args.warmup is None:
        args.warmup = args.seconds
    agentlib.isolate()
    agentlib.use_agent(args.agent)

    data = tempfile.mkdtemp(prefix="haldo-load-")
    big = os.path.join(data, "media", "big")
    os.makedirs(big)
    for i in range(FOLDER_ENTRIES):
        with open(os.path.join(big, "movie-%05d.mkv" % i), "wb") as f:
            f.truncate(i)
    if args.log_prefill_mb:
        os.makedirs(os.path.join(data, "logs"))
        with open(os.path.join(data, "logs", "agent.log"), "w") as f:
            line = "2026/01/01 00:00:00 GET /earlier 127.0.0.1:1 200 1ms\n"
            f.write(line * int(args.log_prefill_mb * 1024 * 1024 / len(line)))
    a = Agent(data_dir=data)
    a.start(quiet=True)
    failures = []
    try:
        agentlib.pair()
        for path in PATHS:  # one of each before the "before" figure, so code and caches are in
            status, _, body = request("GET", path)
            if status != 200:
                failures.append("warm-up %s answered %d: %r" % (path, status, body[:200]))
        time.sleep(1)
        cold = rss_kb(a.proc.pid)
        threads_cold = threads(a.proc.pid)
        script = os.path.join(data, "mix.lua")
        with open(script, "w") as f:
            f.write(LUA % {"paths": ", ".join('"%s"' % x for x in PATHS)})
        subprocess.run(["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.warmup,
                        "--timeout", "10s", "-s", script, "http://127.0.0.1:19422"],
                       capture_output=True, text=True, timeout=args.warmup + 120)
        settle_workers(a.proc.pid, threads_cold)
        before = rss_kb(a.proc.pid)
        threads_before = threads(a.proc.pid)
        print("load: resident memory %d kB before the %d s warm-up burst, %d kB after it (%+.1f%%, paid once)"
              % (cold, args.warmup, before, 100.0 * (before - cold) / cold))
        # The run's lines are those after this one, in whichever files the log has rotated them to.
        marker = "/load-mix-start-%d" % os.getpid()
        conn = http.client.HTTPConnection("127.0.0.1", agentlib.PORT, timeout=10)
        conn.request("GET", marker)
        conn.getresponse().read()
        conn.close()
        started = time.time()
        out = subprocess.run(["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.seconds,
                              "--timeout", "10s", "-s", script, "http://127.0.0.1:19422"],
                             capture_output=True, text=True, timeout=args.seconds + 120)
        took = time.time() - started
        peak = proc_status(a.proc.pid, "VmHWM")
        time.sleep(5)  # connections closed, workers idle
        soon = rss_kb(a.proc.pid)
        settle = time.time()
        settle_workers(a.proc.pid, threads_before)
        after = rss_kb(a.proc.pid)
        text = out.stdout

        mix = re.search(r"^MIX sent=(\d+) got=(\d+) bad=(\d+) statuses=(.*)$", text, re.M)
        errors = re.search(r"^ERRORS connect=(\d+) read=(\d+) write=(\d+) timeout=(\d+) status=(\d+)$", text, re.M)
        latency = re.search(r"^LATENCY p50=(\d+) p99=(\d+) max=(\d+)$", text, re.M)
        rps = re.search(r"^Requests/sec:\s+(\S+)", text, re.M)
        if not mix or not errors or not latency or out.returncode != 0:
            failures.append("wrk did not finish as expected (exit %d):\n%s\n%s" % (out.returncode, text, out.stderr))
            raise Abort()

        print("load: %d s, %d connections, %d wrk threads, %s requests/s; latency p50 %.1f ms, p99 %.1f ms, max %.1f ms"
              % (args.seconds, args.connections, args.threads, rps.group(1) if rps else "?",
                 int(latency.group(1)) / 1e3, int(latency.group(2)) / 1e3, int(latency.group(3)) / 1e3))
        sent, got, bad = int(mix.group(1)), int(mix.group(2)), int(mix.group(3))
        print("load: requests sent %d, replies %d, non-2xx %d" % (sent, got, bad))
        if bad:
            failures.append("%d non-2xx replies (statuses:%s)" % (bad, mix.group(4)[:200]))
        names = ("connect", "read", "write", "timeout", "status")
        socket_errors = {n: int(v) for n, v in zip(names, errors.groups()) if int(v)}
        if socket_errors:
            failures.append("wrk errors: %s" % socket_errors)

        logged = all_log_lines(a)
        starts = [i for i, l in enumerate(logged) if (" GET %s " % marker) in l]
        if not starts:
            failures.append("the run's first log line is no longer in the six log files: the count cannot be made")
            raise Abort()
        lines = logged[starts[-1] + 1:]
        is_request = [bool(re.search(r" GET /\S* 127\.0\.0\.1:\d+ \d{3} \S+$", l)) for l in lines]
        request_lines = [l for l, r in zip(lines, is_request) if r]
        # Requests that wrk abandoned when the run ended: dropped while they waited for a worker, or
        # answered after the client had gone. At most one per request that got no reply.
        abandoned = [l for l, r in zip(lines, is_request) if not r and re.search(
            r" GET /\S* 127\.0\.0\.1:\d+ (dropped: .*|- \S+ no reply: .*)$", l)]
        other = [l for l, r in zip(lines, is_request) if not r and l not in abandoned]
        not_ok = [l for l in request_lines if not re.search(r" 200 \S+$", l)]
        for path in PATHS:
            n = sum(1 for l in request_lines if (" GET %s " % path.split("?")[0]) in l)
            print("load: %-12s %7d log lines" % (path.split("?")[0], n))
        print("load: log lines %d for %d replies and %d requests sent (%d abandoned by the client, %d other lines)"
              % (len(request_lines), got, sent, len(abandoned), len(other)))
        if not got <= len(request_lines) <= sent:
            failures.append("log lines %d not between replies %d and requests sent %d" % (len(request_lines), got, sent))
        if len(request_lines) + len(abandoned) > sent or len(abandoned) > sent - got:
            failures.append("%d abandoned-request lines for %d requests without a reply" % (len(abandoned), sent - got))
        if not_ok:
            failures.append("%d logged requests without status 200, e.g. %r" % (len(not_ok), not_ok[:3]))
        if other:
            failures.append("unexpected log lines: %r" % other[:5])

        print("load: resident memory before %d kB (%d threads), peak %d kB, 5 s after %d kB, once the idle workers "
              "ended (%d threads, %.0f s later) %d kB (%+.1f%%)"
              % (before, threads_before, peak, soon, threads(a.proc.pid), time.time() - settle, after,
                 100.0 * (after - before) / before))
        if after > before * 1.10:
            failures.append("resident memory %d kB not back within 10%% of %d kB" % (after, before))
        print("load: wall time of the run %.1f s" % took)
    except Abort:
        pass
    finally:
        code = loadlib.conclude("load", a, data, failures)
    sys.exit(code)


if __name__ == "__main__":
    main()
