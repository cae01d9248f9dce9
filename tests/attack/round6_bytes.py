"""Sixth round: the ways bytes enter, aimed at memory, the I/O threads and the request log.

Shapes (each against an agent of its own, the prober timing /health and a paired /host meanwhile):
  badlines    a table of odd and malformed requests, one per fresh connection: the status each gets
              and how many log lines each adds (one whole line each is the promise)
  trailers    chunked bodies whose trailer section never ends, on 32 connections
  chunkext    a chunk-size line whose extension never ends, on 32 connections
  tinychunks  64 connections sending bodies as 1-byte chunks as fast as they can
  rotate      64 keep-alive clients with 1 KiB targets pushing the log through several rotations;
              counts the lines kept against the requests answered and checks each line is whole
  manyheaders 64 connections each sending 16 KiB of one-byte headers, over and over
  halfclose_approve  16, 256 and 1024 clients looping POST /pair/approve, each ending its sending
              (half-close) after the request; control_approve the same 1024 without the half-close
  halfclose_host / control_host  1024 clients looping GET /host, with and without the half-close
  halfclose_qb  16 and 64 half-closed /integrations/qb/test clients (settings that cannot connect)
  gone_approve  an unpaired agent with a code out; a client sends /pair/approve and closes or resets
              at once (HTTP/1.1, then HTTP/1.0): is the agent paired for it?

Run: python3 tests/attack/round6_bytes.py [--wine --agent build/windows/agent.exe] [--only a,b]"""
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attacklib import HOST, PORT, base_args, read_reply, run_shapes, set_qb  # noqa: E402


def conn(timeout=10):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def exchange(raw, timeout=6):
    """Sends raw bytes on a fresh connection, reads until close or time-out; the first status."""
    port = 0
    try:
        s = conn(timeout)
        port = s.getsockname()[1]
        s.sendall(raw)
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        got = b""
        while True:
            try:
                b = s.recv(65536)
            except socket.timeout:
                break
            except OSError:
                break
            if not b:
                break
            got += b
        s.close()
    except OSError as e:
        return type(e).__name__, b"", port
    m = re.match(rb"HTTP/1\.[01] (\d+)", got)
    return (m.group(1).decode() if m else ("none" if not got else got[:20])), got, port


def log_all(t):
    """Every line of agent.log and its rotations, oldest first."""
    out = []
    d = t.agent.log_path()
    for name in [d + ".%d" % i for i in range(5, 0, -1)] + [d]:
        try:
            with open(name, "rb") as f:
                out += [l for l in f.read().split(b"\n") if l]
        except FileNotFoundError:
            pass
    return out


def req(path="/health", method="GET", extra=b""):
    return method.encode() + b" " + path.encode() + b" HTTP/1.1\r\n" + HOST + extra + b"\r\n"


BADLINES = [
    ("plain", req()),
    ("http10", b"GET /health HTTP/1.0\r\n\r\n"),
    ("http09", b"GET /health\r\n\r\n"),
    ("http2pri", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"),
    ("lf_only", b"GET /health HTTP/1.1\n" + b"Host: 127.0.0.1:19422\n\n"),
    ("absolute", b"GET http://127.0.0.1:19422/health HTTP/1.1\r\n" + HOST + b"\r\n"),
    ("star", b"OPTIONS * HTTP/1.1\r\n" + HOST + b"\r\n"),
    ("connect", b"CONNECT 127.0.0.1:19422 HTTP/1.1\r\n" + HOST + b"\r\n"),
    ("nohost", b"GET /health HTTP/1.1\r\n\r\n"),
    ("twohosts", b"GET /health HTTP/1.1\r\n" + HOST + HOST + b"\r\n"),
    ("evilhost", b"GET /health HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
    ("cl_and_te", req("/pair/approve", "POST", b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + b"0\r\n\r\n"),
    ("two_cl", req("/pair/approve", "POST", b"Content-Length: 2\r\nContent-Length: 3\r\n") + b"{}x"),
    ("cl_plus", req("/pair/approve", "POST", b"Content-Length: +2\r\n") + b"{}"),
    ("cl_list", req("/pair/approve", "POST", b"Content-Length: 2, 2\r\n") + b"{}"),
    ("cl_huge", req("/pair/approve", "POST", b"Content-Length: 99999999999999999999999\r\n") + b"{}"),
    ("te_gzip", req("/pair/approve", "POST", b"Transfer-Encoding: gzip, chunked\r\n") + b"0\r\n\r\n"),
    ("te_twice", req("/pair/approve", "POST", b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + b"0\r\n\r\n"),
    ("chunk_overflow", req("/pair/approve", "POST", b"Transfer-Encoding: chunked\r\n") + b"10000000000000002\r\n{}\r\n0\r\n\r\n"),
    ("chunk_zeros", req("/pair/approve", "POST", b"Transfer-Encoding: chunked\r\n") + b"0" * 5000 + b"2\r\n{}\r\n0\r\n\r\n"),
    ("obs_fold", b"GET /health HTTP/1.1\r\n" + HOST + b"X-A: a\r\n b\r\n\r\n"),
    ("space_colon", b"GET /health HTTP/1.1\r\n" + HOST + b"X-A : a\r\n\r\n"),
    ("nul_in_hdr", b"GET /health HTTP/1.1\r\n" + HOST + b"X-A: a\x00b\r\n\r\n"),
    ("nul_in_path", b"GET /hea\x00lth HTTP/1.1\r\n" + HOST + b"\r\n"),
    ("bytes_path", b"GET /\xff\xfe\x1b[31m\xe2\x80\xae HTTP/1.1\r\n" + HOST + b"\r\n"),
    ("enc_crlf", req("/x%0d%0aGET%20/pair/approve%20127.0.0.1%20200%201ms")),
    ("long_path", req("/" + "a" * 15000)),
    ("long_method", b"G" * 15000 + b" / HTTP/1.1\r\n" + HOST + b"\r\n"),
    ("too_long", req("/" + "a" * 17000)),
    ("body_413", req("/pair/approve", "POST", b"Content-Length: 2000000\r\n") + b"x" * 100),
    ("half_head", b"GET /health HTTP/1.1\r\n" + HOST),
    ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 40),
    ("pipelined3", req() * 3),
    ("pipe_bad2nd", req() + b"BAD\r\n\r\n" + req()),
    ("expect", req("/pair/approve", "POST", b"Content-Length: 2\r\nExpect: 100-continue\r\n") + b"{}"),
    ("upgrade", req("/health", "GET", b"Connection: Upgrade\r\nUpgrade: websocket\r\n")),
]


def badlines(t):
    before = len(log_all(t))
    for name, raw in BADLINES:
        status, got, port = exchange(raw)
        time.sleep(0.15)
        now = log_all(t)
        added = [l for l in now[before:] if (b" 127.0.0.1:%d " % port) in l]
        before = len(now)
        replies = re.findall(rb"HTTP/1\.[01] (\d{3})", got)
        replies = ",".join(r.decode() for r in replies) or "-"
        shown = [l[:90].decode("utf-8", "replace") for l in added]
        print("  %-15s status %-6s replies %-12s log lines %d %s" % (name, status, replies, len(added), shown[:3]),
              flush=True)


def flood(n, body_fn, seconds):
    """n connections each run body_fn(sock, stop) until `seconds` pass; returns the bytes they sent."""
    stop = threading.Event()
    sent = [0]
    lock = threading.Lock()

    def one():
        while not stop.is_set():
            try:
                s = conn(5)
                got = body_fn(s, stop)
                with lock:
                    sent[0] += got
                s.close()
            except OSError:
                time.sleep(0.05)

    ts = [threading.Thread(target=one, daemon=True) for _ in range(n)]
    for th in ts:
        th.start()
    time.sleep(seconds)
    stop.set()
    for th in ts:
        th.join(timeout=10)
    return sent[0]


def sender(head, piece, limit=64 << 20):
    def body(s, stop):
        n = 0
        try:
            s.sendall(head)
            while not stop.is_set() and n < limit:
                s.sendall(piece)
                n += len(piece)
        except OSError:
            pass
        return n
    return body


def report_flood(t, name, sent, seconds):
    print("  %s: sent %.1f MB in %.0f s; rss now %.1f MB, threads %d, cpu %.1f s" %
          (name, sent / 1e6, seconds, t.rss_mb(), t.threads(), t.cpu_s()), flush=True)


def trailers(t):
    head = req("/pair/approve", "POST", b"Transfer-Encoding: chunked\r\n").replace(b"\r\n\r\n", b"\r\n\r\n") + b"2\r\n{}\r\n0\r\n"
    sent = flood(32, sender(head, b"X-T: " + b"t" * 58 + b"\r\n"), 8)
    report_flood(t, "trailers", sent, 8)


def chunkext(t):
    head = req("/pair/approve", "POST", b"Transfer-Encoding: chunked\r\n") + b"2;ext="
    sent = flood(32, sender(head, b"e" * 65536), 8)
    report_flood(t, "chunkext", sent, 8)


def tinychunks(t):
    head = req("/pair/approve", "POST", b"Transfer-Encoding: chunked\r\n")
    sent = flood(64, sender(head, b"1\r\nx\r\n" * 4096, limit=900 << 10), 10)
    report_flood(t, "tinychunks", sent, 10)


def manyheaders(t):
    def body(s, stop):
        n = 0
        try:
            while not stop.is_set():
                s.sendall(b"GET /health HTTP/1.1\r\n" + HOST + b"a:\r\n" * 4000 + b"\r\n")
                n += 16000
                s.recv(65536)
        except OSError:
            pass
        return n
    sent = flood(64, body, 8)
    report_flood(t, "manyheaders", sent, 8)


LINE = re.compile(rb"^\S+ \S+ (GET|POST|[A-Z]+) \S+ \S+ (\d{3} \S+|- \S+ no reply: .*)$")


def rotate(t):
    target = "/r6/" + "q" * 1000
    answered = [0]
    lock = threading.Lock()
    stop = threading.Event()
    marks = set()

    def one(k):
        i = 0
        while not stop.is_set():
            try:
                s = conn(10)
                f = s.makefile("rb")
                for _ in range(200):
                    if stop.is_set():
                        break
                    s.sendall(req("%s/%d/%d" % (target, k, i)))
                    i += 1
                    if not read_reply(f).startswith(b"HTTP/1.1"):
                        break
                    with lock:
                        answered[0] += 1
                        marks.add((k, i - 1))
                s.close()
            except OSError:
                time.sleep(0.05)

    ts = [threading.Thread(target=one, args=(k,), daemon=True) for k in range(64)]
    for th in ts:
        th.start()
    deadline = time.time() + 40
    while time.time() < deadline and answered[0] < 75000:
        time.sleep(0.5)
    stop.set()
    for th in ts:
        th.join(timeout=15)
    time.sleep(1.5)
    lines = log_all(t)
    mine = [l for l in lines if b" /r6/" in l]
    seen = set()
    dup = 0
    bad = 0
    for l in mine:
        m = re.search(rb" /r6/q+/(\d+)/(\d+) ", l)
        if not m or not LINE.match(l):
            bad += 1
            continue
        key = (int(m.group(1)), int(m.group(2)))
        if key in seen:
            dup += 1
        seen.add(key)
    sizes = []
    p = t.agent.log_path()
    for name in [p] + [p + ".%d" % i for i in range(1, 7)]:
        if os.path.exists(name):
            sizes.append("%s=%.2fMB" % (os.path.basename(name), os.path.getsize(name) / 1048576))
    # Lines older than the oldest kept file are rotated away by design: per client, count only the
    # answers after that client's oldest kept line.
    oldest = {}
    for k, i in seen:
        oldest[k] = min(oldest.get(k, i), i)
    lost = sum(1 for k, i in marks if k in oldest and i > oldest[k] and (k, i) not in seen)
    print("  rotate: answered %d, logged %d (whole %d, torn/odd %d, dup %d), answered but not logged %d" %
          (answered[0], len(mine), len(seen), bad, dup, lost), flush=True)
    print("  files:", " ".join(sizes), flush=True)
    # Answered requests older than what the kept files can hold are rotated away by design; the
    # lines of the newest five-plus files must hold every answer after the oldest kept line.
    if mine:
        first = None
        for l in mine:
            m = re.search(rb" /r6/q+/(\d+)/(\d+) ", l)
            if m:
                first = (int(m.group(1)), int(m.group(2)))
                break
        print("  oldest kept line:", first, flush=True)
    for l in mine:
        if not LINE.match(l):
            print("  odd line:", l[:160], flush=True)
            break


def halfclose(n, path="/pair/approve", body=b"{}", seconds=10, half=True, method="POST"):
    """n clients, each in a loop: a request, the end of its sending (half-close), read the reply."""
    raw = req(path, method, b"Content-Length: %d\r\n" % len(body) if method == "POST" else b"") + body
    statuses = {}
    lock = threading.Lock()

    def one(s, stop):
        s.sendall(raw)
        if half:
            s.shutdown(socket.SHUT_WR)
        got = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += b
            if not half and re.search(rb"HTTP/1\.1 [2-5]\d\d [^\r]*\r\n(.|\r|\n)*?\r\n\r\n", got):
                break
        last = re.findall(rb"HTTP/1\.[01] (\d{3})", got)
        key = ",".join(x.decode() for x in last) or "-"
        with lock:
            statuses[key] = statuses.get(key, 0) + 1
        return 1
    return flood(n, one, seconds), statuses


def halfclose_approve(t):
    for n in (16, 256, 1024):
        done, statuses = halfclose(n, seconds=8)
        print("  %d half-closed /pair/approve clients: %d answered in 8 s, replies %s" % (n, done, statuses),
              flush=True)


def halfclose_host(t):
    """Half-closed GET /host clients: a request that waited for a worker is asked whether its client
    is still there, with the same interim replies."""
    done, statuses = halfclose(1024, "/host", b"", seconds=8, method="GET")
    print("  1024 half-closed /host clients: %d answered in 8 s, replies %s" % (done, statuses), flush=True)


def control_host(t):
    """The same number of GET /host clients without the half-close."""
    done, statuses = halfclose(1024, "/host", b"", seconds=8, half=False, method="GET")
    print("  1024 plain /host clients: %d answered in 8 s, replies %s" % (done, statuses), flush=True)


def control_approve(t):
    """The same number of /pair/approve clients, without the half-close: what the probe costs."""
    done, statuses = halfclose(1024, seconds=8, half=False)
    print("  1024 plain /pair/approve clients: %d answered in 8 s, replies %s" % (done, statuses), flush=True)


def halfclose_qb(t):
    set_qb("http://192.0.2.1:8080")  # no one answers there: each test waits its login limit
    for n in (16, 64):
        done, statuses = halfclose(n, "/integrations/qb/test", b"", seconds=8)
        print("  %d half-closed /integrations/qb/test clients: %d answered in 8 s, replies %s" % (n, done, statuses),
              flush=True)


def gone_approve(t):
    """An unpaired agent with a code outstanding; a client sends /pair/approve and closes at once
    (HTTP/1.1 and HTTP/1.0, FIN and reset): is the agent paired for it?"""
    import json as _json
    import struct
    from attacklib import http
    for version, reset in (("1.1", False), ("1.1", True), ("1.0", True), ("1.0", False)):
        http("POST", "/pair/start")
        s = conn()
        if reset:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.sendall(("POST /pair/approve HTTP/%s\r\nHost: 127.0.0.1:19422\r\nContent-Length: 2\r\n\r\n{}" %
                   version).encode())
        s.close()
        time.sleep(0.5)
        _, body, _ = http("GET", "/pair/info")
        try:
            paired = _json.loads(body).get("paired")
        except ValueError:
            paired = body[:80]
        print("  HTTP/%s client gone by %s before its reply: paired %s" % (version, "reset" if reset else "close",
                                                                          paired), flush=True)
        if paired is True:
            break  # the agent is paired now: the later cases would show nothing


SHAPES = {"halfclose_host": halfclose_host, "control_host": control_host, "gone_approve": gone_approve, "halfclose_approve": halfclose_approve, "control_approve": control_approve, "halfclose_qb": halfclose_qb, "badlines": badlines, "trailers": trailers, "chunkext": chunkext, "tinychunks": tinychunks,
          "rotate": rotate, "manyheaders": manyheaders}

if __name__ == "__main__":
    run_shapes(base_args(__doc__).parse_args(), SHAPES, pair=lambda name: name != "gone_approve")
