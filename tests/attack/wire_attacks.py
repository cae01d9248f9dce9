#!/usr/bin/env python3
"""Attacks on the wire: shapes of connections rather than of routes. Each shape prints figures: the
agent's peak resident memory, CPU time and threads, and a prober's /health and paired /host on fresh
connections (each must answer within 3 s).

Shapes (--only NAME,NAME):
  overcap     more unfinished request heads than the connection cap (4,096): each connection sends
              the start of a head and then one byte a second, and is opened again at once when the
              agent closes it (at its 5 s read limit), for 15 s
  halfclose   a request followed by the end of the client's sending side (shutdown), as `nc -N` or
              an HTTP/1.0 tool does; is the reply still delivered, for routes answered inline and
              on workers
"""
import os
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402

CAP = 4096


def figures(t):
    return "cpu %.2f s, threads %d, rss %.1f MB" % (t.cpu_s(), t.threads(), t.rss_mb())


def shape_overcap(t, extra=300, seconds=15):
    sel = selectors.DefaultSelector()
    head = b"GET /health HTTP/1.1\r\n" + A.HOST + b"X-Slow: "
    opened = [0]
    closed_by_agent = [0]

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", A.PORT))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, {"sent": False})
        opened[0] += 1

    for _ in range(CAP + extra):
        open_one()
    end = time.monotonic() + seconds
    last_tick = 0.0
    while time.monotonic() < end:
        for key, ev in sel.select(timeout=0.2):
            s = key.fileobj
            if ev & selectors.EVENT_READ:
                try:
                    d = s.recv(4096)
                except OSError:
                    d = b""
                if not d:
                    sel.unregister(s)
                    s.close()
                    closed_by_agent[0] += 1
                    open_one()
                    continue
            if ev & selectors.EVENT_WRITE and not key.data["sent"]:
                try:
                    s.send(head)
                    key.data["sent"] = True
                    sel.modify(s, selectors.EVENT_READ, key.data)
                except OSError:
                    pass
        now = time.monotonic()
        if now - last_tick >= 1.0:
            last_tick = now
            for key in list(sel.get_map().values()):
                if key.data["sent"]:
                    try:
                        key.fileobj.send(b"a")
                    except OSError:
                        pass
    n = len(sel.get_map())
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    print("  %d connections opened in all, %d closed by the agent, %d open at the end; %s"
          % (opened[0], closed_by_agent[0], n, figures(t)))


def shape_halfclose(t):
    for path in ("/health", "/host", "/media/list?limit=5", "/stats"):
        for version in (b"1.1", b"1.0"):
            s = socket.create_connection(("127.0.0.1", A.PORT), timeout=5)
            s.sendall(b"GET " + path.encode() + b" HTTP/" + version + b"\r\n" + A.HOST + b"Connection: close\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            got = b""
            try:
                while True:
                    d = s.recv(65536)
                    if not d:
                        break
                    got += d
            except OSError as e:
                got += (" <%s>" % type(e).__name__).encode()
            s.close()
            statuses = [l.split(b" ")[1].decode() for l in got.split(b"\r\n") if l.startswith(b"HTTP/1.")]
            print("  %-20s HTTP/%s half-closed: status lines %s, %d bytes" % (path, version.decode(), statuses, len(got)))


def shape_pairing(t):
    """On an agent that is not paired yet: approval with no code outstanding, then 8 clients ask for
    new codes in a loop for 5 s (each replaces the last), then an approval."""
    import threading
    s, b, _ = A.http("POST", "/pair/approve")
    print("  approve with no code: %s %r" % (s, b[:80]))
    stop = time.monotonic() + 5
    counts = {}

    def loop():
        while time.monotonic() < stop:
            st, _, _ = A.http("POST", "/pair/start")
            counts[st] = counts.get(st, 0) + 1

    th = [threading.Thread(target=loop) for _ in range(8)]
    [x.start() for x in th]
    [x.join() for x in th]
    s, b, _ = A.http("POST", "/pair/approve")
    print("  %s codes asked; approve after: %s; %s" % (counts, s, figures(t)))


def shape_resetflood(t, seconds=8):
    """Bursts of 40 connections that send GET /health and reset at once (SO_LINGER 0), every 0.1 s for
    8 s; then a companion's /health."""
    import struct
    req = b"GET /health HTTP/1.1\r\n" + A.HOST + b"\r\n"
    stop = time.monotonic() + seconds
    sent = 0
    while time.monotonic() < stop:
        socks = []
        for _ in range(40):
            c = socket.create_connection(("127.0.0.1", A.PORT))
            c.sendall(req)
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            socks.append(c)
        for c in socks:
            c.close()
        sent += 40
        time.sleep(0.1)
    s, _, took = A.http("GET", "/health", timeout=60)
    print("  %d connections sent /health and reset; a companion's /health right after: %s in %.2f s; %s"
          % (sent, s, took, figures(t)))


SHAPES = {"pairing": shape_pairing, "resetflood": shape_resetflood, "resetflood2": lambda t: shape_resetflood(t, 2), "overcap": None, "halfclose": shape_halfclose}


def main():
    ap = A.base_args(__doc__)
    ap.add_argument("--extra", type=int, default=300, help="overcap: connections beyond the cap (may be negative)")
    ap.add_argument("--seconds", type=float, default=15)
    args = ap.parse_args()

    def run(name, t):
        if name == "overcap":
            shape_overcap(t, args.extra, args.seconds)
        else:
            SHAPES[name](t)

    A.run_shapes(args, SHAPES, run=run, pair=lambda name: name != "pairing")


if __name__ == "__main__":
    main()
