#!/usr/bin/env python3
"""Fifth round: the request log under many clients at once. Every request carries a tag of its own
in its path (and a long run of bytes the log must escape, so agent.log fills and rotates quickly);
after the agent has stopped, every line of agent.log and agent.log.1 .. .5 is read back and each
tag must appear in exactly one whole line. Prints lines missing, duplicated, torn (a line that is
not one request's line), the sizes of the log files and the prober's figures.

Shapes (--only NAME,NAME):
  rotate      64 keep-alive connections, ~30 MiB of request lines: about three rotations
  rotate256   256 connections, the same volume
  rotate5     64 connections, ~47 MiB: four rotations, every rotated file in use
  short       64 connections, 200 short requests each (lines of about 70 bytes, no rotation)
  short4      4 connections, 2,000 short requests each
  gone        64 connections that each send a request and reset at once (the line must still come)
"""
import os
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402

FILLER = "%FF" * 1000        # 1,000 bytes past the tag, each logged as \xff: about 4 KiB a line
LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (GET|POST) (/T(\d+)_(\d+)_)(\S*) 127\.0\.0\.1:\d+ "
                  r"(\d{3} \S+|- .*)$")


def client(cid, count, results, filler=None):
    """Sends `count` tagged requests on one keep-alive connection (a new one when it closes)."""
    sent = 0
    s = None
    while sent < count:
        try:
            if s is None:
                s = socket.create_connection(("127.0.0.1", A.PORT), timeout=15)
                f = s.makefile("rb")
            req = ("GET /T%d_%d_%s HTTP/1.1\r\nHost: 127.0.0.1:19422\r\n\r\n"
                   % (cid, sent, FILLER if filler is None else filler)).encode()
            s.sendall(req)
            sent += 1
            status = A.read_reply(f)
            results.append(status[9:12])
        except OSError as e:
            results.append(type(e).__name__)
            s = None
    if s:
        s.close()


def resetting(cid, count, results, filler=None):
    """Each request on a connection of its own, reset (RST) as soon as it is sent."""
    for n in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", A.PORT), timeout=5)
            s.sendall(("GET /T%d_%d_%s HTTP/1.1\r\nHost: 127.0.0.1:19422\r\n\r\n" % (cid, n, FILLER)).encode())
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            results.append(b"rst")
        except OSError as e:
            results.append(type(e).__name__)


def shorten(line):
    """The line with each run of escaped filler shown as its length, so a break in it shows."""
    return re.sub(r"(?:\\xff)+", lambda m: "<%d x \\xff>" % (len(m.group(0)) // 4), line)


def read_logs(t):
    folder = os.path.dirname(t.agent.log_path())
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def check(t, conns, per, files, filler):
    seen = {}
    torn = []
    other = 0
    for name, data in files.items():
        if data and not data.endswith(b"\n"):
            torn.append("%s: ends without a newline: %r" % (name, data[-60:]))
        for raw in data.split(b"\n"):
            if not raw:
                continue
            line = raw.decode("utf-8", "replace")
            m = LINE.match(line)
            if not m:
                if "/T" in line:
                    torn.append("%s: %d chars, %d request starts, %d line ends: %r" % (
                        name, len(line), len(re.findall(r"(GET|POST) /T", line)),
                        len(re.findall(r" 127\.0\.0\.1:\d+ \d{3} ", line)), shorten(line)))
                else:
                    other += 1
                continue
            key = (int(m.group(3)), int(m.group(4)))
            seen[key] = seen.get(key, 0) + 1
            if m.group(5) != filler.replace("%FF", "\\xff"):
                torn.append("%s: tag %s with a changed path (%d chars)" % (name, key, len(m.group(5))))
    want = {(c, n) for c in range(conns) for n in range(per)}
    missing = sorted(want - set(seen))
    dup = sorted(k for k, v in seen.items() if v > 1)
    sizes = ", ".join("%s %.2f MiB" % (n, len(d) / 1048576) for n, d in files.items())
    print("  log files: %s" % sizes)
    print("  requests %d, lines found %d, missing %d, duplicated %d, torn %d, other lines %d"
          % (len(want), sum(seen.values()), len(missing), len(dup), len(torn), other), flush=True)
    if missing:
        print("  missing (first):", missing[:8])
    if torn:
        for line in torn[:4]:
            print("  torn:", line)


def shape(conns, per, fn=client, filler=FILLER):
    def run(t):
        results = []
        start = time.monotonic()
        threads = [threading.Thread(target=fn, args=(c, per, results, filler)) for c in range(conns)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        took = time.monotonic() - start
        codes = {}
        for r in results:
            codes[r] = codes.get(r, 0) + 1
        print("  sent %d requests in %.1f s: %s; rss %.1f MB" % (len(results), took, codes, t.rss_mb()), flush=True)
        time.sleep(1.0)
        t.agent.interrupt(timeout=30)
        check(t, conns, per, read_logs(t), filler)
    return run


SHAPES = {
    "rotate": shape(64, 110),
    "rotate256": shape(256, 28),
    "rotate5": shape(64, 180),
    "gone": shape(64, 20, resetting),
    "short": shape(64, 200, filler="x"),
    "short4": shape(4, 2000, filler="x"),
}

if __name__ == "__main__":
    A.run_shapes(A.base_args(__doc__).parse_args(), SHAPES)
