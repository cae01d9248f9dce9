#!/usr/bin/env python3
"""Attacks through the media routes, from a hostile local program that can write under the media
root and pair the agent. Each shape prints figures: route timings, the agent's CPU time, threads and
peak resident memory, and a prober's /health and paired /host on fresh connections (3 s each).

Shapes (--only NAME,NAME):
  links       a link loop (loop -> .) and a link to the file system's root (sys -> /) under the media
              root; a rescan and listings through both
  deep        a chain of 1,500 nested folders; a rescan and a listing at the bottom
  names       20,000 files with long names of odd Unicode (and, on Linux, bytes that are not UTF-8,
              line feeds, quotes, backslashes); the listing must still be valid JSON
  rescanloop  8 clients post /media/rescan in a loop for 10 s over a 20,000-file tree
  listgone    40 clients at a time ask for a page of a 100,000-entry folder and reset their
              connection at once, for 8 s; what the agent did for them, and a companion's listing
"""
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402


def figures(t):
    return "cpu %.2f s, threads %d, rss %.1f MB" % (t.cpu_s(), t.threads(), t.rss_mb())


def q(path):
    return urllib.parse.quote(path, safe="")


def rescan_and_wait(t, limit=60):
    t0 = time.perf_counter()
    s, b, _ = A.http("POST", "/media/rescan")
    while time.perf_counter() - t0 < limit:
        s2, b2, _ = A.http("GET", "/stats")
        try:
            st = json.loads(b2)
        except ValueError:
            st = {}
        if not st.get("scan_in_progress", True):
            break
        time.sleep(0.2)
    s2, b2, _ = A.http("GET", "/stats")
    return "rescan %s, ended after %.1f s: %s" % (s, time.perf_counter() - t0, b2[:300].decode("utf-8", "replace").replace("\n", " "))


def listing(path, limit=50, timeout=30):
    s, b, took = A.http("GET", "/media/list?path=%s&limit=%d" % (q(path), limit), timeout=timeout)
    try:
        j = json.loads(b)
        brief = "valid JSON, total %s, %d entries" % (j.get("total", j.get("total_entries", "?")),
                                                     len(j.get("entries", j.get("items", []))))
    except ValueError as e:
        brief = "NOT JSON (%s): %r" % (e, b[:120])
    return "%s in %.2f s, %s" % (s, took, brief)


def media_path(t, rel):
    """The path the agent takes for `rel` under its root (relative, as the companion sends it)."""
    return rel


def shape_links(t):
    os.makedirs(os.path.join(t.media, "a"), exist_ok=True)
    open(os.path.join(t.media, "a", "x.mkv"), "wb").close()
    os.symlink(".", os.path.join(t.media, "loop"))
    os.symlink("/", os.path.join(t.media, "sys"))
    os.symlink("..", os.path.join(t.media, "a", "up"))
    print("  " + rescan_and_wait(t, 60))
    print("  %s" % figures(t))
    for p in ("loop", "loop/loop/loop/a", "sys", "sys/etc", "a/up/sys/etc"):
        print("  list %-18s %s" % (p, listing(p)))


def shape_deep(t):
    fd = os.open(t.media, os.O_RDONLY)
    for i in range(1500):
        os.mkdir("d", dir_fd=fd)
        nfd = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    os.close(os.open("bottom.mkv", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
    os.close(fd)
    print("  " + rescan_and_wait(t, 60))
    for depth in (100, 1000, 1500):
        print("  list depth %4d: %s" % (depth, listing("/".join(["d"] * depth))))
    print("  %s" % figures(t))


ODD = ["\u202e\u0645\u0631\u062d\u0628\u0627", "e\u0301\u0301\u0301\u0301", "\U0001F600\U0001F4A9", "\u3042" * 3,
       "\ufeff\u200b\u200d", "con", "a.", "\ud7ff", "\ufffe"]


def shape_names(t):
    d = os.path.join(t.media, "odd")
    os.makedirs(d)
    made = 0
    for i in range(20000):
        stem = ODD[i % len(ODD)]
        name = ("%05d-" % i + stem * 40)
        b = name.encode("utf-8")[:240]
        while True:
            try:
                b.decode("utf-8")
                break
            except UnicodeDecodeError:
                b = b[:-1]
        raw = b + b".mkv"
        if not t.prefix and i % 7 == 0:
            raw = b"%05d-\xff\xfe\x80bad\n\"q\\" % i + b".mkv"
        try:
            os.close(os.open(os.path.join(d.encode(), raw), os.O_CREAT | os.O_WRONLY))
            made += 1
        except OSError:
            pass
    print("  made %d files" % made)
    t.hwm_reset()
    print("  list odd: %s" % listing("odd", 1000))
    print("  " + rescan_and_wait(t, 60))
    print("  %s" % figures(t))


def make_tree(root, folders, per):
    for i in range(folders):
        d = os.path.join(root, "f%04d" % i)
        os.makedirs(d)
        for j in range(per):
            os.close(os.open(os.path.join(d, "movie-%05d.mkv" % j), os.O_CREAT | os.O_WRONLY))


def shape_rescanloop(t):
    make_tree(t.media, 200, 100)
    stop = time.monotonic() + 10
    counts = {}

    def loop():
        while time.monotonic() < stop:
            s, _, _ = A.http("POST", "/media/rescan")
            counts[s] = counts.get(s, 0) + 1

    th = [threading.Thread(target=loop) for _ in range(8)]
    [x.start() for x in th]
    worst = 0.0
    while time.monotonic() < stop:
        s, _, took = A.http("GET", "/host")
        worst = max(worst, took)
        time.sleep(0.2)
    [x.join() for x in th]
    print("  rescan posts: %s; slowest /host meanwhile %.2f s; %s" % (counts, worst, figures(t)))


def shape_listgone(t):
    d = os.path.join(t.media, "wide")
    os.makedirs(d)
    for i in range(100000):
        os.close(os.open(os.path.join(d, "movie-%06d-%s.mkv" % (i, "n" * 40)), os.O_CREAT | os.O_WRONLY))
    s, _, took = A.http("GET", "/media/list?path=wide&limit=100", timeout=30)
    print("  one page of the 100,000-entry folder alone: %s in %.2f s" % (s, took))
    t.hwm_reset()
    before = len(t.log_lines())
    cpu0 = t.cpu_s()
    req = b"GET /media/list?path=wide&limit=100&offset=99000 HTTP/1.1\r\n" + A.HOST + b"\r\n"
    stop = time.monotonic() + 8
    sent = 0
    while time.monotonic() < stop:
        socks = []
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", A.PORT))
            s.sendall(req)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            socks.append(s)
        for s in socks:
            s.close()
        sent += 40
        time.sleep(0.1)
    s, _, took = A.http("GET", "/media/list?path=wide&limit=100", timeout=30)
    time.sleep(3)
    lines = [l for l in t.log_lines()[before:] if "/media/list" in l]
    print("  %d listings asked and left at once; a companion's page right after: %s in %.2f s; "
          "log: %d listing lines, %d built and undelivered, %d dropped before a worker; cpu used %.1f s; %s"
          % (sent, s, took, len(lines), sum(1 for l in lines if "no reply" in l and "left before" not in l),
             sum(1 for l in lines if "left before" in l), t.cpu_s() - cpu0, figures(t)))
    print("  sample:", [l[20:160] for l in lines[:2]], [l[20:160] for l in lines if "no reply" in l][:2])


def shape_listhog(t, hogs=40):
    """40 clients list the last page of a 100,000-entry folder in a loop for 10 s; a companion lists a
    small folder meanwhile: how long its pages take."""
    d = os.path.join(t.media, "wide")
    os.makedirs(d)
    for i in range(100000):
        os.close(os.open(os.path.join(d, "movie-%06d-%s.mkv" % (i, "n" * 40)), os.O_CREAT | os.O_WRONLY))
    os.makedirs(os.path.join(t.media, "small"))
    open(os.path.join(t.media, "small", "a.mkv"), "wb").close()
    stop = time.monotonic() + 10
    done = {}

    def hog():
        while time.monotonic() < stop:
            s, _, _ = A.http("GET", "/media/list?path=wide&limit=100&offset=99900", timeout=30)
            done[s] = done.get(s, 0) + 1

    th = [threading.Thread(target=hog) for _ in range(hogs)]
    [x.start() for x in th]
    times = []
    while time.monotonic() < stop:
        s, _, took = A.http("GET", "/media/list?path=small&limit=10", timeout=30)
        times.append((s, took))
        time.sleep(0.3)
    [x.join() for x in th]
    tt = sorted(x[1] for x in times)
    print("  hog listings: %s; the companion's %d small listings: median %.2f s, slowest %.2f s, statuses %s; %s"
          % (done, len(tt), tt[len(tt) // 2], tt[-1], sorted(set(str(x[0]) for x in times)), figures(t)))


SHAPES = {"listhog": shape_listhog, "listhog100": lambda t: shape_listhog(t, 100), "links": shape_links, "deep": shape_deep, "names": shape_names, "rescanloop": shape_rescanloop,
          "listgone": shape_listgone}


def main():
    A.run_shapes(A.base_args(__doc__).parse_args(), SHAPES)


if __name__ == "__main__":
    main()
