#!/usr/bin/env python3
"""Fifth round: replies just under the 16 KiB size that the server's byte budget starts counting at,
asked for on thousands of connections that never read them. Each connection has a tiny receive
window, pipelines its requests and never reads, so each holds one such reply in the agent (its
socket's send buffer full). Prints the agent's resident memory over time and the prober's figures.

Shapes (--only NAME,NAME):
  list16k     4,000 connections, each pipelining 20 /media/list pages of 16,280 bytes (a folder of
              150 files with long names, 46 to a page)
  list16k2    2,000 connections, the same
  listsmall   4,000 connections pipelining 20 pages of 2 entries (a reply under 1 KiB): the listing
              lane's own cost, without large replies
  health4000  4,000 connections pipelining 20 /health each (a reply of 250 bytes), for comparison
  health1000, health2000  1,000 or 2,000 connections, the same
  health4000long  health4000 held for 40 s
  cycle4000   health4000 held 10 s, closed and opened again, three times
  idle4000    4,000 connections that send nothing
  once4000    4,000 connections that send one /health each and never read its reply
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402

H = b"Host: 127.0.0.1:19422\r\n"


def make_library(t):
    for i in range(150):
        open(os.path.join(t.media, "%03d_%s.mkv" % (i, "n" * 100)), "w").close()


def flood(path, conns, depth=20, hold=16.0):
    def run(t):
        s0, body, _ = A.http("GET", path)
        print("  one reply: %s, %d bytes of body" % (s0, len(body)), flush=True)
        req = (b"GET %s HTTP/1.1\r\n" % path.encode() + H + b"\r\n") * depth if depth else b""
        socks = []
        failed = 0
        cpu0 = t.cpu_s()
        for _ in range(conns):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", A.PORT))
                s.setblocking(False)
                if req:
                    s.send(req)
                socks.append(s)
            except OSError:
                failed += 1
                s.close()
        print("  %d connections open (%d failed), rss %.1f MB, threads %d" % (len(socks), failed, t.rss_mb(),
                                                                            t.threads()), flush=True)
        end = time.monotonic() + hold
        while time.monotonic() < end:
            time.sleep(1)
            st, _, took = A.http("GET", "/health", timeout=6)
            st2, _, took2 = A.http("GET", "/host", timeout=6)
            print("    rss %.1f MB, hwm %.1f MB; /health %s in %.2f s, /host %s in %.2f s"
                  % (t.rss_mb(), t.hwm_mb(), st, took, st2, took2), flush=True)
        print("  agent cpu while held: %.1f s" % (t.cpu_s() - cpu0), flush=True)
        for s in socks:
            s.close()
        time.sleep(1)
        print("  after closing: rss %.1f MB" % t.rss_mb(), flush=True)
    return run


LIST = "/media/list?path=&limit=46"
SHAPES = {
    "list16k": flood(LIST, 4000),
    "list16k2": flood(LIST, 2000),
    "listsmall": flood("/media/list?path=&limit=2", 4000),
    "health4000": flood("/health", 4000),
    "health1000": flood("/health", 1000),
    "health2000": flood("/health", 2000),
    "health4000long": flood("/health", 4000, hold=40.0),
    "idle4000": flood("/health", 4000, depth=0),
    "once4000": flood("/health", 4000, depth=1),
}


def cycles(rounds, path, conns, hold):
    """The flood opened, held `hold` seconds and closed, `rounds` times over."""
    one = flood(path, conns, hold=hold)

    def run(t):
        for n in range(rounds):
            print("  round %d" % (n + 1), flush=True)
            one(t)
    return run


SHAPES["cycle4000"] = cycles(3, "/health", 4000, 10.0)


def prepare_run(name, t):
    SHAPES[name](t)


if __name__ == "__main__":
    args = A.base_args(__doc__).parse_args()
    real_start = A.Target.start

    def start(self, pair=True):
        make_library(self)
        real_start(self, pair)
        A.http("POST", "/media/rescan")
        time.sleep(1)
    A.Target.start = start
    A.run_shapes(args, SHAPES)
