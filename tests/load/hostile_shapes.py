#!/usr/bin/env python3
"""Hostile shapes of input against the built agent: how much memory each makes the agent hold, and
whether other clients are still answered meanwhile.

For each shape of the table, the agent's peak resident memory above its figure just before the shape
is taken (VmHWM, reset before each shape), while a prober on fresh connections asks for /health and,
paired, /host every 200 ms (each must answer within 3 s). The shapes: trailer floods, endless chunk
lines and chunk extensions, an endless trailer field, many small fields, 1 MiB bodies on 200 kept-alive
connections (which then stay open), pipelining floods whose replies are never read, slow readers,
idle connections past the connection cap, and 40 qBittorrent summaries outstanding against a peer
that accepts and never answers (with /host, /media/list and /pair/approve timed from another client),
then 200 such summaries whose clients send one byte more and leave; the connection cap filled with
request heads that never end (a byte a second, each reopened as soon as the agent closes it), and
bursts of connections that send /health and reset at once (a companion's /health is timed after). While the unread replies hold the
byte budget, another client's /pair/approve with a small body is timed. 400 connections declare 1 MiB bodies
and hold them open (head only, or all but the last byte, reopened when closed) while a companion lists the
2,000-entry folder in a loop.

Goals (a miss is a failure, exit status 1): no shape grows the agent by more than 64 MB at its peak;
the 200 kept-alive connections, once their 1 MiB bodies are answered, hold at most 32 MB ("held": the
resident memory above the figure before the shape, taken before the client closes them); /host, /media/list and
/pair/approve answer within 3 s with 40 stalled summaries outstanding, and /pair/approve also while
unread replies hold the byte budget; every listing gets 200 within 3 s while the 400 budget holders hold their
bodies open; /health answers within 3 s after the reset bursts; the prober's requests are all
answered in time, in every shape. The table is printed either way.

  tests/load/hostile_shapes.py [--agent build/linux/agent] [--short]
  tests/load/hostile_shapes.py --wine --agent build/windows/agent.exe [--short]
  tests/load/hostile_shapes.py ... --shape "15 KB heads"   (only the shapes whose name holds the text)

--short is the form the test command runs (well under a minute): smaller floods, shorter holds, the
same goals. With --wine, agent.exe runs under wine in a throw-away prefix (its memory is that of the
wine process that holds agent.exe). Runs in a network namespace of its own
when it can (root), so 127.0.0.1:19422 is its own.
"""
import argparse
import json
import urllib.parse
import os
import resource
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import agentlib  # noqa: E402
from agentlib import Agent, proc_status, request, reset_peak, wine_agent_pid  # noqa: E402
import loadlib  # noqa: E402

PORT = 19422
HOST = b"Host: 127.0.0.1:19422\r\n"
MB = 1024 * 1024
SHAPE_LIMIT_MB = 64
KEPT_BODIES_LIMIT_MB = 32
ANSWER_LIMIT_S = 3.0
CONNECTION_CAP = 4096  # the agent's cap (httpServerSettings::maxConnections)


def connect(timeout=10):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    return s


def send_quietly(s, data):
    """Sends what it can; the agent may refuse and close before it has read everything."""
    try:
        s.sendall(data)
        return True
    except OSError:
        return False


def drain(s, seconds):
    """Reads until the peer closes or `seconds` pass; returns the bytes read."""
    s.settimeout(seconds)
    out = []
    try:
        while True:
            c = s.recv(65536)
            if not c:
                break
            out.append(c)
    except OSError:
        pass
    return b"".join(out)


def stream_forever(s, head, filler, seconds):
    """Sends `head`, then `filler` again and again for `seconds` or until the agent closes."""
    if not send_quietly(s, head):
        return
    end = time.time() + seconds
    s.settimeout(1)
    while time.time() < end:
        if not send_quietly(s, filler):
            return


def in_threads(fn, args_list):
    threads = [threading.Thread(target=fn, args=a, daemon=True) for a in args_list]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


class Prober(threading.Thread):
    """Asks for /health and /host on fresh connections every 200 ms; notes failures and the slowest."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.asked = 0
        self.failed = []
        self.slowest = 0.0

    def run(self):
        while not self.stop.is_set():
            for path in ("/health", "/host"):
                t = time.perf_counter()
                try:
                    status, _, _ = request("GET", path, timeout=ANSWER_LIMIT_S)
                    took = time.perf_counter() - t
                    if status != 200:
                        self.failed.append("%s %d" % (path, status))
                    elif took > ANSWER_LIMIT_S:
                        self.failed.append("%s took %.1f s" % (path, took))
                    self.slowest = max(self.slowest, took)
                except Exception as e:  # noqa: BLE001 (a time-out or a reset is the finding)
                    self.failed.append("%s: %s" % (path, type(e).__name__))
                self.asked += 1
            self.stop.wait(0.2)


class StalledPeer(threading.Thread):
    """A TCP server that accepts and never answers: a qBittorrent Web UI that stalls."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        self.held = []

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(c)


# ---- the shapes; each takes the scale (1 or the short form's fraction) and returns notes


def trailer_flood(scale):
    """3 connections, each a chunked request whose trailer is `a:` lines, 40 MB of them (short: 8 MB)."""
    size = int(40 * MB * scale) if scale < 1 else 40 * MB
    head = b"POST /health HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n"
    block = b"a:\r\n" * 16384

    def one():
        s = connect()
        sent = 0
        ok = send_quietly(s, head)
        while ok and sent < size:
            ok = send_quietly(s, block)
            sent += len(block)
        if ok:
            send_quietly(s, b"\r\n")
        reply = drain(s, 3)
        s.close()
        replies.append(reply.split(b"\r\n", 1)[0].decode("latin-1", "replace"))

    replies = []
    in_threads(one, [()] * 3)
    return "replies: %s" % sorted(set(replies))


def endless_line(head, filler):
    def shape(scale):
        seconds = 5 * scale
        conns = [connect() for _ in range(4)]
        in_threads(lambda s: stream_forever(s, head, filler, seconds), [(s,) for s in conns])
        replies = set()
        for s in conns:
            replies.add(drain(s, 1).split(b"\r\n", 1)[0].decode("latin-1", "replace"))
            s.close()
        return "4 connections for %.1f s; replies: %s" % (seconds, sorted(replies))
    return shape


CHUNKED = b"POST /health HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n"
endless_extension = endless_line(CHUNKED + b"1;a=", b"b" * 65536)
endless_chunk_size = endless_line(CHUNKED, b"0" * 65536)
endless_trailer_field = endless_line(CHUNKED + b"0\r\nX: ", b"c" * 65536)


def many_small_fields(scale):
    """10 connections, each a request with 50,000 fields `a:b`."""
    req = b"GET /health HTTP/1.1\r\n" + HOST + b"a:b\r\n" * 50000 + b"\r\n"
    replies = []

    def one():
        s = connect()
        send_quietly(s, req)
        replies.append(drain(s, 3).split(b"\r\n", 1)[0].decode("latin-1", "replace"))
        s.close()

    in_threads(one, [()] * 10)
    return "replies: %s" % sorted(set(replies))


def kept_bodies(scale, keep):
    """200 kept-alive connections each send one 1 MiB body (POST /health: read whole, then 405) and
    stay open; the figure is taken while they are all still open."""
    body = b"x" * MB
    req = b"POST /health HTTP/1.1\r\n" + HOST + b"Content-Length: %d\r\n\r\n" % len(body) + body
    conns = [connect() for _ in range(200)]
    statuses = []

    def one(s):
        send_quietly(s, req)
        data = b""
        s.settimeout(10)
        try:
            while b"\r\n\r\n" not in data:
                c = s.recv(65536)
                if not c:
                    break
                data += c
        except OSError:
            pass
        statuses.append(data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/") else "none")

    in_threads(one, [(s,) for s in conns])
    time.sleep(0.5)
    keep.extend(conns)  # closed by the caller once the figure is taken
    return "statuses: %s" % sorted(set(statuses))


def pipelining_flood(scale):
    """50 connections each send 5,000 pipelined GET /health at once and read nothing for a while."""
    req = b"GET /health HTTP/1.1\r\n" + HOST + b"\r\n"
    conns = [connect() for _ in range(50)]

    def one(s):
        s.settimeout(2)
        send_quietly(s, req * 5000)

    in_threads(one, [(s,) for s in conns])
    time.sleep(3 * scale)
    for s in conns:
        s.close()
    return "50 x 5,000 requests, replies never read"


def slow_readers(scale, listing):
    """100 connections each pipeline 100 listings of the 2,000-entry folder and read 4 KB a second."""
    req = b"GET /media/list?path=" + listing.encode() + b"&limit=500 HTTP/1.1\r\n" + HOST + b"\r\n"
    conns = [connect() for _ in range(100)]
    for s in conns:
        send_quietly(s, req * 100)
    end = time.time() + 4 * scale
    got = 0
    while time.time() < end:
        for s in conns:
            s.settimeout(0.001)
            try:
                got += len(s.recv(4096))
            except OSError:
                pass
        time.sleep(1)
    for s in conns:
        s.close()
    return "read %d kB in all" % (got // 1024)


def unread_replies(scale, listing, timings):
    """Connections with small receive windows each ask for a page of about 1.3 MB (1,000 long names in a
    deep folder) and never read it: what the agent holds for replies nobody reads. Meanwhile another
    client's small POST (/pair/approve with a body) must be served: small bodies need no share of the
    byte budget those replies hold."""
    req = b"GET /media/list?path=" + urllib.parse.quote(listing).encode() + b"&limit=1000 HTTP/1.1\r\n" + HOST + b"\r\n"
    conns = []
    for _ in range(int(300 * scale)):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", agentlib.PORT))
        send_quietly(s, req)
        conns.append(s)
    time.sleep(4 * scale)
    t = time.perf_counter()
    try:
        status, _, _ = request("POST", "/pair/approve", json.dumps({"code": "000000"}), timeout=30)
    except Exception as e:  # noqa: BLE001
        status = type(e).__name__
    timings.append(("/pair/approve with unread replies held", status, time.perf_counter() - t))
    heads = {}
    for s in conns:
        s.setblocking(False)
        try:
            head = s.recv(12)[9:12].decode() or "closed"
        except OSError:
            head = "nothing yet"
        heads[head] = heads.get(head, 0) + 1
    for s in conns:
        s.close()
    return "%d asked; replies begun: %s" % (len(conns), heads)


def budget_holders(scale, listing, timings, conns=400):
    """400 connections each declare a 1 MiB body to POST /integrations/qb/config and hold it open, half
    with the head only, half with all but the last byte, each opened again when the agent closes it.
    Meanwhile a companion lists the 2,000-entry folder (a page of 500, a reply past 16 KiB) in a loop:
    every listing must get 200 within 3 s (bodies held open never refuse a reply)."""
    body_len = MB
    head = (b"POST /integrations/qb/config HTTP/1.1\r\n" + HOST +
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % body_len)
    payload = b"x" * (body_len - 1)
    stop = threading.Event()
    opened = [0]
    lock = threading.Lock()

    def holder(i):
        while not stop.is_set():
            try:
                s = connect(timeout=2)
            except OSError:
                time.sleep(0.2)
                continue
            try:
                s.sendall(head)
                if i % 2:
                    s.sendall(payload)
                with lock:
                    opened[0] += 1
                while not stop.is_set():
                    try:
                        if not s.recv(64):
                            break
                    except socket.timeout:
                        continue
            except OSError:
                pass
            finally:
                s.close()

    hs = [threading.Thread(target=holder, args=(i,), daemon=True) for i in range(conns)]
    for h in hs:
        h.start()
    time.sleep(2)
    path = "/media/list?path=%s&limit=500" % listing
    got = {}
    worst = None
    end = time.time() + 10 * scale
    while time.time() < end:
        t = time.perf_counter()
        try:
            status, _, _ = request("GET", path, timeout=15)
        except Exception as e:  # noqa: BLE001
            status = type(e).__name__
        took = time.perf_counter() - t
        got[status] = got.get(status, 0) + 1
        # The first refusal, or else the slowest listing, is the one the goal is checked against.
        if worst is None or (worst[0] == 200 and (status != 200 or took > worst[1])):
            worst = (status, took)
        time.sleep(0.1)
    stop.set()
    for h in hs:
        h.join(timeout=5)
    if worst:
        timings.append(("/media/list with %d budget holders" % conns, worst[0], worst[1]))
    return "%d bodies declared; companion's listings: %s" % (opened[0], got)


def idle_flood(scale, extra):
    """Connections that send nothing, `extra` past the connection cap."""
    conns = []
    for _ in range(CONNECTION_CAP + extra):
        try:
            conns.append(connect(timeout=3))
        except OSError:
            break
    time.sleep(1)
    closed = 0
    for s in conns:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    for s in conns:
        s.close()
    return "%d opened, %d of them closed by the agent" % (len(conns), closed)


def stalled_heads(scale, count):
    """`count` connections each send 15 KB of a request header (just under the limit) and stall there,
    so the agent holds every one of them with a full read buffer until its read limit."""
    head = b"GET /health HTTP/1.1\r\n" + HOST + b"X-Pad: " + b"p" * 15000
    conns = []
    for _ in range(count):
        try:
            s = connect(timeout=3)
        except OSError:
            break
        send_quietly(s, head)
        conns.append(s)
    time.sleep(1)
    for s in conns:
        s.close()
    return "%d connections" % len(conns)


def slow_heads_at_cap(scale, seconds):
    """The connection cap filled with unfinished heads that go on a byte a second; each one the agent
    closes is opened again at once, for `seconds`. The prober's whole requests must still be served."""
    import selectors
    sel = selectors.DefaultSelector()
    head = b"GET /health HTTP/1.1\r\n" + HOST + b"X-Slow: "
    counts = {"opened": 0, "closed": 0}

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", PORT))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sel.register(s, selectors.EVENT_WRITE, False)
        counts["opened"] += 1

    for _ in range(CONNECTION_CAP):
        open_one()
    end = time.time() + seconds
    tick = 0.0
    while time.time() < end:
        for key, ev in sel.select(timeout=0.2):
            s = key.fileobj
            if ev & selectors.EVENT_READ:
                try:
                    gone = s.recv(4096) == b""
                except OSError:
                    gone = True
                if gone:
                    sel.unregister(s)
                    s.close()
                    counts["closed"] += 1
                    open_one()
                    continue
            if ev & selectors.EVENT_WRITE and not key.data and send_quietly(s, head):
                sel.modify(s, selectors.EVENT_READ, True)
        if time.time() - tick >= 1.0:
            tick = time.time()
            for key in list(sel.get_map().values()):
                if key.data:
                    send_quietly(key.fileobj, b"a")
    left = len(sel.get_map())
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    return "%d opened, %d closed by the agent, %d open at the end" % (counts["opened"], counts["closed"], left)


def reset_bursts(scale, seconds, timings):
    """Bursts of 40 connections that send a whole /health and reset at once (SO_LINGER 0), every 0.1 s
    for `seconds`; then a companion's /health is timed."""
    import struct
    req = b"GET /health HTTP/1.1\r\n" + HOST + b"\r\n"
    end = time.time() + seconds
    sent = 0
    while time.time() < end:
        burst = []
        for _ in range(40):
            try:
                s = connect(timeout=3)
            except OSError:
                continue
            send_quietly(s, req)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            burst.append(s)
        for s in burst:
            s.close()
        sent += len(burst)
        time.sleep(0.1)
    t = time.perf_counter()
    try:
        status, _, _ = request("GET", "/health", timeout=60)
    except Exception as e:  # noqa: BLE001
        status = type(e).__name__
    timings.append(("/health after %d reset connections" % sent, status, time.perf_counter() - t))
    return "%d connections sent /health and reset" % sent


def stalled_summaries(scale, timings):
    """40 summaries outstanding against a peer that never answers; meanwhile another client times /host,
    /media/list and /pair/approve."""
    req = b"GET /integrations/qb/summary HTTP/1.1\r\n" + HOST + b"\r\n"
    conns = [connect(timeout=30) for _ in range(40)]
    for s in conns:
        send_quietly(s, req)
    time.sleep(1)
    request("POST", "/pair/start")
    for method, path in (("GET", "/host"), ("GET", "/media/list?limit=10"), ("POST", "/pair/approve")):
        t = time.perf_counter()
        try:
            status, _, _ = request(method, path, timeout=30)
        except Exception as e:  # noqa: BLE001
            status = type(e).__name__
        timings.append((path.split("?")[0], status, time.perf_counter() - t))
    for s in conns:
        s.close()
    return "; ".join("%s %s in %.3f s" % t for t in timings[-3:])


def abandoned_summaries(scale, timings):
    """200 summaries whose clients send one byte more and leave; then /host from another client."""
    req = b"GET /integrations/qb/summary HTTP/1.1\r\n" + HOST + b"\r\n"
    conns = [connect(timeout=30) for _ in range(200)]
    for s in conns:
        send_quietly(s, req)
    time.sleep(0.2)
    for s in conns:
        send_quietly(s, b"G")
    time.sleep(0.2)
    for s in conns:
        s.close()
    t = time.perf_counter()
    try:
        status, _, _ = request("GET", "/host", timeout=30)
    except Exception as e:  # noqa: BLE001
        status = type(e).__name__
    timings.append(("/host after 200 abandoned summaries", status, time.perf_counter() - t))
    return "/host %s in %.3f s" % (status, timings[-1][2])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--agent", default="build/linux/agent")
    p.add_argument("--short", action="store_true", help="the test command's form: smaller and shorter")
    p.add_argument("--wine", action="store_true", help="run agent.exe (--agent) under wine")
    p.add_argument("--shape", action="append", default=[],
                   help="run only the shapes whose name holds this text (may be given more than once)")
    p.add_argument("--os", default="posix", help=argparse.SUPPRESS)  # as ctest passes it
    p.add_argument("--source", default=None, help=argparse.SUPPRESS)
    args = p.parse_args()
    agentlib.isolate()
    prefix = None
    if args.wine:
        agentlib.ARGS = argparse.Namespace(agent=os.path.abspath(args.agent), os="windows", source=None)
        prefix = agentlib.WinePrefix()
    else:
        agentlib.use_agent(args.agent)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    scale = 0.4 if args.short else 1.0

    data = prefix.root if prefix else tempfile.mkdtemp(prefix="haldo-hostile-")
    media = prefix.media_dir() if prefix else os.path.join(data, "media")
    listing = "wide"
    wide = os.path.join(media, listing)
    os.makedirs(wide)
    for i in range(2000):
        open(os.path.join(wide, "movie-%05d-%s.mkv" % (i, "n" * 60)), "wb").close()
    # A deep folder of long names: a page of it is about 1.3 MB of JSON.
    deep = "/".join(["d" * 200] * (2 if prefix else 5))
    os.makedirs(os.path.join(media, deep))
    for i in range(1000):
        open(os.path.join(media, deep, "%04d-%s.mkv" % (i, "m" * (120 if prefix else 230))), "wb").close()
    peer = StalledPeer()
    peer.start()
    a = agentlib.fresh_agent(prefix) if prefix else Agent(data_dir=data)
    a.start(quiet=True)
    pid = wine_agent_pid(prefix.path, a.proc.pid) if prefix else a.proc.pid
    failures = []
    kept = []
    timings = []
    rows = []
    try:
        agentlib.pair()
        status, _, body = request("POST", "/integrations/qb/config", json.dumps(
            {"enabled": True, "base_url": "http://127.0.0.1:%d" % peer.port, "username": "u", "password": "p"}))
        if status != 200:
            failures.append("setting the stalled peer answered %d: %r" % (status, body[:200]))
        for path in ("/health", "/host", "/media/list?path=%s&limit=500" % listing):
            request("GET", path)
        time.sleep(0.5)
        idle = proc_status(pid, "VmRSS")
        print("hostile: idle resident memory %.1f MB, connection cap %d%s"
              % (idle / 1024, CONNECTION_CAP, " (short form)" if args.short else ""))

        shapes = [
            ("trailer flood, 3 x %d MB of empty fields" % (8 if args.short else 40), lambda: trailer_flood(scale)),
            ("endless chunk extension", lambda: endless_extension(scale)),
            ("endless chunk-size line", lambda: endless_chunk_size(scale)),
            ("endless trailer field", lambda: endless_trailer_field(scale)),
            ("50,000 small fields x 10", lambda: many_small_fields(scale)),
            ("200 kept-alive connections after 1 MiB bodies", lambda: kept_bodies(scale, kept)),
            ("pipelining flood, 50 x 5,000", lambda: pipelining_flood(scale)),
            ("slow readers, 100 x 100 listings", lambda: slow_readers(scale, listing)),
            ("unread large replies, %d x a 1.3 MB page" % int(300 * scale), lambda: unread_replies(scale, deep, timings)),
            ("400 budget holders, 1 MiB bodies declared, held open",
             lambda: budget_holders(scale, listing, timings)),
            ("idle connections, cap + %d" % (200 if args.short else 1000),
             lambda: idle_flood(scale, 200 if args.short else 1000)),
            ("unfinished 15 KB heads, cap - 100 connections",
             lambda: stalled_heads(scale, CONNECTION_CAP - 100)),
            ("slow heads filling the cap, reopened when closed",
             lambda: slow_heads_at_cap(scale, 8 if args.short else 15)),
            ("bursts of connections that send /health and reset",
             lambda: reset_bursts(scale, 3 if args.short else 8, timings)),
            ("40 stalled qBittorrent summaries", lambda: stalled_summaries(scale, timings)),
            ("200 abandoned summaries (one byte more, then gone)", lambda: abandoned_summaries(scale, timings)),
        ]
        if args.shape:
            shapes = [(n, f) for n, f in shapes if any(want in n for want in args.shape)]
        for name, shape in shapes:
            before = proc_status(pid, "VmRSS")
            reset_peak(pid)
            prober = Prober()
            prober.start()
            started = time.time()
            try:
                notes = shape()
            except Exception as e:  # noqa: BLE001
                notes = "the shape failed: %r" % e
                failures.append("%s: %s" % (name, notes))
            prober.stop.set()
            prober.join()
            peak = proc_status(pid, "VmHWM")
            grew = (peak - before) / 1024
            held = (proc_status(pid, "VmRSS") - before) / 1024  # with the kept connections still open
            for s in kept:
                s.close()
            kept.clear()
            alive = a.proc.poll() is None
            rows.append((name, grew, held, prober.asked, len(prober.failed), prober.slowest, time.time() - started,
                         notes))
            if grew > SHAPE_LIMIT_MB:
                failures.append("%s: the agent grew by %.1f MB (goal <= %d MB)" % (name, grew, SHAPE_LIMIT_MB))
            if name.startswith("200 kept-alive") and held > KEPT_BODIES_LIMIT_MB:
                failures.append("%s: they hold %.1f MB (goal <= %d MB)" % (name, held, KEPT_BODIES_LIMIT_MB))
            if prober.failed:
                failures.append("%s: %d of %d probes unanswered or late: %s"
                                % (name, len(prober.failed), prober.asked, prober.failed[:4]))
            if not alive:
                failures.append("%s: the agent ended" % name)
                break
            time.sleep(0.5)  # the agent closes what is left

        print("hostile: %-52s %8s %8s %12s %8s %6s  %s"
              % ("shape", "peak +MB", "held +MB", "probes ok", "slowest", "took", "notes"))
        for name, grew, held, asked, failed, slowest, took, notes in rows:
            print("hostile: %-52s %8.1f %8.1f %5d of %-5d %6.2fs %5.1fs  %s"
                  % (name, grew, held, asked - failed, asked, slowest, took, notes))
        for what, status, took in timings:
            print("hostile: %-40s %s in %.3f s" % (what, status, took))
            if status != 200 and not (what.startswith("/pair/approve") and status == 400) or took > ANSWER_LIMIT_S:
                failures.append("%s: %s in %.1f s (goal: an answer within %.0f s)" % (what, status, took, ANSWER_LIMIT_S))
        print("hostile: resident memory at the end %.1f MB" % (proc_status(pid, "VmRSS") / 1024))
    finally:
        for s in kept:
            s.close()
        # Under wine the prefix goes after the agent has ended (prefix.close removes it).
        code = loadlib.conclude("hostile", a, tempfile.mkdtemp() if prefix else data, failures)
        if prefix:
            prefix.close()
    sys.exit(code)


if __name__ == "__main__":
    main()
