#!/usr/bin/env python3
"""Fifth round: a few clients that keep the agent's shared worker lanes or its four I/O threads busy
with cheap-to-send requests, while the prober times /health and a paired /host on fresh connections
(each must answer within 3 s). Each shape runs its clients for 8 s, each client on one keep-alive
connection sending its next request as soon as the last reply is in (or pipelining, where named).
Prints the requests done, the replies by status, the agent's CPU and memory, and the prober's figures.

Shapes (--only NAME,NAME):
  config64    64 clients saving the qBittorrent settings over and over (config.json written each time)
  approve64   64 clients pairing over and over (state.json written each time)
  rescan64    64 clients asking for a rescan over and over (an empty library)
  list64      64 clients listing the media root (an empty folder) over and over
  health256   256 clients asking /health over and over
  bighead64   64 clients each sending requests with 15 KiB of header fields (parsed, then 404)
  pipe404x16  16 connections each pipelining 200 requests at a time with a 1,000-byte escaped path
"""
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402

SECONDS = 8.0


def request(method, path, body=b"", extra=b""):
    head = b"%s %s HTTP/1.1\r\nHost: 127.0.0.1:19422\r\n" % (method.encode(), path.encode())
    if body:
        head += b"Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
    return head + extra + b"\r\n" + body


def read_reply(f):
    status = A.read_reply(f)
    if not status:
        raise ConnectionError("closed")
    return status[9:12].decode()


def looping(req, conns, depth=1):
    """`conns` connections, each sending `depth` copies of `req` at once and reading their replies,
    over and over for SECONDS."""
    def run(t):
        counts = {}
        lock = threading.Lock()
        end = time.monotonic() + SECONDS

        def one():
            mine = {}
            s = None
            while time.monotonic() < end:
                try:
                    if s is None:
                        s = socket.create_connection(("127.0.0.1", A.PORT), timeout=15)
                        f = s.makefile("rb")
                    s.sendall(req * depth)
                    for _ in range(depth):
                        code = read_reply(f)
                        mine[code] = mine.get(code, 0) + 1
                except OSError as e:
                    mine[type(e).__name__] = mine.get(type(e).__name__, 0) + 1
                    s = None
            with lock:
                for k, v in mine.items():
                    counts[k] = counts.get(k, 0) + v

        cpu0 = t.cpu_s()
        threads = [threading.Thread(target=one) for _ in range(conns)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        print("  %d requests in %.0f s: %s; agent cpu %.1f s, threads %d, rss %.1f MB"
              % (sum(v for k, v in counts.items() if k.isdigit()), SECONDS, counts, t.cpu_s() - cpu0,
                 t.threads(), t.rss_mb()), flush=True)
    return run


CONFIG = json.dumps({"enabled": False, "base_url": "http://192.0.2.1:8080", "username": "u",
                     "password": "p"}).encode()
SHAPES = {
    "config64": looping(request("POST", "/integrations/qb/config", CONFIG), 64),
    "approve64": looping(request("POST", "/pair/start") + request("POST", "/pair/approve"), 64, depth=1),
    "rescan64": looping(request("POST", "/media/rescan"), 64),
    "list64": looping(request("GET", "/media/list?path=&limit=1000"), 64),
    "health256": looping(request("GET", "/health"), 256),
    "bighead64": looping(request("GET", "/nothing", extra=b"".join(
        b"X-F%d: %s\r\n" % (i, b"v" * 50) for i in range(260))), 64),
    "pipe404x16": looping(request("GET", "/T_" + "%FF" * 1000), 16, depth=200),
}

if __name__ == "__main__":
    A.run_shapes(A.base_args(__doc__).parse_args(), SHAPES)
