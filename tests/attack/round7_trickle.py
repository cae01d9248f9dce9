#!/usr/bin/env python3
"""The asynchronous WinHTTP client against a Web UI that trickles its reply head, one byte every
0.2 s for up to 150 s per connection (a head WinHTTP never finishes and whose reads never time out).

  trickle20  20 tests, each after settings of its own (so none is shared), clients leaving after
             0.5 s; then one test whose reply is waited for (how long it took and what it said);
             then, at +10, +30, +60 and +90 s, how many of the agent's connections the Web UI
             still feeds, and the agent's threads. The agent closes each request handle at its 5 s
             deadline; a connection still fed after that is a request WinHTTP goes on with.

    python3 tests/attack/round7_trickle.py --wine --agent build/windows/agent.exe
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402
from qb_peer_attacks import FakeWebUI  # noqa: E402

LOCK = threading.Lock()


def shape_trickle(t, tests=20):
    open_now = [0]
    opened = [0]

    def answer(c, line):
        with LOCK:
            open_now[0] += 1
            opened[0] += 1
        try:
            c.sendall(b"HTTP/1.1 200 OK\r\nX-A: ")
            end = time.monotonic() + 150
            while time.monotonic() < end:
                c.sendall(b"a")
                time.sleep(0.2)
        except OSError:
            pass
        with LOCK:
            open_now[0] -= 1
        return False

    ui = FakeWebUI(answer)
    ui.start()
    th0 = t.threads()
    for i in range(tests):
        A.http("POST", "/integrations/qb/config", json.dumps(
            {"enabled": True, "base_url": ui.url(), "username": "u%d" % i, "password": "p"}))
        A.http("POST", "/integrations/qb/test", timeout=0.5)
    A.http("POST", "/integrations/qb/config", json.dumps(
        {"enabled": True, "base_url": ui.url(), "username": "last", "password": "p"}))
    s, b, took = A.http("POST", "/integrations/qb/test", timeout=30)
    print("  a waited-for test: %s in %.2f s: %s" % (s, took, b[:160]), flush=True)
    start = time.monotonic()
    for wait in (10, 30, 60, 90):
        time.sleep(max(0, wait - (time.monotonic() - start)))
        print("  +%ds: connections the Web UI still feeds %d of %d; agent threads %d (before %d); rss %.1f MB"
              % (wait, open_now[0], opened[0], t.threads(), th0, t.rss_mb()), flush=True)


SHAPES = {"trickle20": shape_trickle}


def main():
    A.run_shapes(A.base_args(__doc__).parse_args(), SHAPES, settle=0.5)


if __name__ == "__main__":
    main()
