#!/usr/bin/env python3
"""Slow and idle clients must not shut out a new one.

Opens 1,000 idle keep-alive connections (each has made one request and then stays silent) and 200
slow clients that send the bytes of a request header one per second and never finish it. Meanwhile
a new client asks for /health every 200 ms; it must get its answer within 100 ms every time. The
slow clients must be closed by the agent's read-header time-out (5 s after they connected), while
the idle keep-alive connections stay open and still answer. Figures are printed; the exit status
is non-zero when a check fails.

  tests/load/slow_clients.py [--agent build/linux/agent] [--idle 1000] [--slow 200]

Runs in a network namespace of its own when it can (root), so 127.0.0.1:19422 is its own.
"""
import argparse
import os
import resource
import select
import socket
import statistics
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import agentlib  # noqa: E402
from agentlib import Agent, request  # noqa: E402
import loadlib  # noqa: E402

PORT = 19422
HEALTH = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:19422\r\n\r\n"
SLOW_HEADER = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:19422\r\nX-Slow: " + b"a" * 100
BUDGET_MS = 100
HEADER_TIMEOUT = 5.0


def read_reply(sock):
    """Reads one reply with a Content-Length body; returns (status, keep-alive)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the reply")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed in the body")
        body += chunk
    return status, headers.get("connection", "").lower() != "close"


def timed_health():
    """Milliseconds from the start of a new connection to the whole /health reply."""
    t = time.perf_counter()
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        s.sendall(HEALTH)
        status, _ = read_reply(s)
    ms = (time.perf_counter() - t) * 1000
    return status, ms


class SlowClients(threading.Thread):
    """Sends one header byte per second on each slow connection and notes when the agent closes it."""

    def __init__(self, count):
        super().__init__(daemon=True)
        self.socks = []
        self.opened = {}
        self.closed = {}
        self.sent = {}
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
            s.setblocking(False)
            self.opened[s] = time.monotonic()
            self.sent[s] = 0
            self.socks.append(s)
        self.stop = threading.Event()

    def send_byte(self, s):
        try:
            s.send(SLOW_HEADER[self.sent[s]:self.sent[s] + 1])
            self.sent[s] += 1
        except OSError:
            self.closed.setdefault(s, time.monotonic())

    def run(self):
        next_send = time.monotonic()
        while not self.stop.is_set():
            open_socks = [s for s in self.socks if s not in self.closed]
            if not open_socks:
                return
            now = time.monotonic()
            if now >= next_send:
                for s in open_socks:
                    self.send_byte(s)
                next_send += 1.0
            poller = select.poll()  # select() cannot take descriptors above 1023
            by_fd = {}
            for s in open_socks:
                poller.register(s, select.POLLIN | select.POLLHUP | select.POLLERR)
                by_fd[s.fileno()] = s
            wait_ms = 1000 * min(0.02, max(0.0, next_send - time.monotonic()))
            for fd, _ in poller.poll(wait_ms):
                s = by_fd[fd]
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    self.closed.setdefault(s, time.monotonic())

    def lifetimes(self):
        return [self.closed[s] - self.opened[s] for s in self.socks if s in self.closed]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--agent", default="build/linux/agent")
    p.add_argument("--idle", type=int, default=1000)
    p.add_argument("--slow", type=int, default=200)
    args = p.parse_args()
    agentlib.isolate()
    agentlib.use_agent(args.agent)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    data = tempfile.mkdtemp(prefix="haldo-slow-")
    a = Agent(data_dir=data)
    a.start(quiet=True)
    failures = []
    idle = []
    slow = None
    try:
        t = time.monotonic()
        for _ in range(args.idle):
            s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
            s.sendall(HEALTH)
            status, keep = read_reply(s)
            if status != 200 or not keep:
                failures.append("idle client setup: status %d, keep-alive %s" % (status, keep))
                break
            idle.append(s)
        print("slow: %d idle keep-alive connections open (%.1f s)" % (len(idle), time.monotonic() - t))

        slow = SlowClients(args.slow)
        slow.start()
        print("slow: %d slow clients sending one header byte per second" % len(slow.socks))

        samples = []
        deadline = time.monotonic() + HEADER_TIMEOUT - 0.5  # while every slow client is still open
        while time.monotonic() < deadline:
            status, ms = timed_health()
            if status != 200:
                failures.append("new client got status %d" % status)
            samples.append(ms)
            time.sleep(0.2)
        open_during = len(slow.socks) - len(slow.closed)
        print("slow: new client /health with %d idle and %d slow connections open: %d samples, median %.1f ms, "
              "max %.1f ms (budget %d ms)" % (len(idle), open_during, len(samples), statistics.median(samples),
                                             max(samples), BUDGET_MS))
        if max(samples) > BUDGET_MS:
            failures.append("a new client waited %.1f ms for /health (budget %d ms)" % (max(samples), BUDGET_MS))
        if open_during < len(slow.socks):
            failures.append("%d slow clients closed before the header time-out" % (len(slow.socks) - open_during))

        slow.join(HEADER_TIMEOUT + 10)
        slow.stop.set()
        lives = slow.lifetimes()
        if lives:
            print("slow: slow clients closed after %.2f .. %.2f s (read-header time-out %.0f s), %d of %d closed"
                  % (min(lives), max(lives), HEADER_TIMEOUT, len(lives), len(slow.socks)))
        if len(lives) != len(slow.socks):
            failures.append("%d slow clients still open %.0f s after they connected"
                            % (len(slow.socks) - len(lives), HEADER_TIMEOUT + 10))
        if lives and (min(lives) < HEADER_TIMEOUT - 0.3 or max(lives) > HEADER_TIMEOUT + 3):
            failures.append("slow clients closed after %.2f .. %.2f s, not at the %.0f s time-out"
                            % (min(lives), max(lives), HEADER_TIMEOUT))

        answered = 0
        for i, s in enumerate(idle[:: max(1, len(idle) // 50)]):
            try:
                s.sendall(HEALTH)
                status, _ = read_reply(s)
            except OSError as e:
                print("slow: idle connection %d: %r" % (i, e))
                continue
            answered += status == 200
        checked = len(idle[:: max(1, len(idle) // 50)])
        print("slow: %d of %d idle keep-alive connections sampled still answer" % (answered, checked))
        if answered != checked:
            failures.append("only %d of %d idle connections still answer" % (answered, checked))
        status, _, _ = request("GET", "/health")
        if status != 200:
            failures.append("/health afterwards: %d" % status)
    except (OSError, ConnectionError) as e:
        failures.append("client error: %r at %s" % (e, traceback.format_exc().strip().split("\n")[-3].strip()))
    finally:
        for s in idle:
            s.close()
        if slow:
            slow.stop.set()
            for s in slow.socks:
                s.close()
        code = loadlib.conclude("slow", a, data, failures)
    sys.exit(code)


if __name__ == "__main__":
    main()
