#!/usr/bin/env python3
"""Second round: one client starving another through what the server shares. Each shape prints what a
companion got meanwhile, the agent's peak resident memory over idle, CPU time and threads, and the
prober's /health and paired /host figures.

Shapes (--only NAME,NAME):
  budgethog    40 connections each send all but the last byte of a 1 MiB body to POST
               /integrations/qb/config and hold it (opened again when the agent closes them), for
               15 s; a companion lists a 2,000-entry folder (page of 500, a reply past 16 KiB) in a
               loop meanwhile: how many of its listings get 503
  budgetheads  the same, but the holders send only the head (Content-Length: 1048576) and no byte
               of the body
  budgethog400 the same with 400 holders for 10 s (what the waiting ones cost)
  budgethog1500, budgethog3000  the same with 1,500 or 3,000 holders
  configflood  64 clients POST /integrations/qb/config in a loop for 10 s (each a write of the
               settings file, on the lane that also answers /host)
  approveflood 64 clients POST /pair/start + /pair/approve in a loop for 10 s
"""
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402


def figures(t):
    return "cpu %.2f s, threads %d, rss %.1f MB" % (t.cpu_s(), t.threads(), t.rss_mb())


def companion_lists(stop, out, path="/media/list?path=&limit=500&offset=0"):
    while not stop.is_set():
        s, b, took = A.http("GET", path, timeout=15)
        out.append((s, took, len(b)))
        time.sleep(0.1)


def shape_budgethog(t, conns=40, seconds=15, send_body=True):
    for i in range(2000):
        open(os.path.join(t.media, "file_%05d_%s.mkv" % (i, "n" * 40)), "w").close()
    # let the library know the files (a listing reads the folder itself, but be sure)
    A.http("POST", "/media/rescan")
    time.sleep(2)
    s, b, took = A.http("GET", "/media/list?path=&limit=500&offset=0")
    print("  a listing alone: %s, %d bytes in %.2f s" % (s, len(b), took))
    body_len = 1024 * 1024
    head = (b"POST /integrations/qb/config HTTP/1.1\r\n" + A.HOST +
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % body_len)
    payload = b"x" * (body_len - 1) if send_body else b""
    stop = threading.Event()
    opened = [0]
    replies = {}
    lock = threading.Lock()

    def holder():
        while not stop.is_set():
            try:
                c = socket.create_connection(("127.0.0.1", A.PORT), timeout=10)
                c.sendall(head)
                c.sendall(payload)
                with lock:
                    opened[0] += 1
                d = c.recv(40)  # the agent's answer when it gives up on us
                key = d[9:12].decode() or "closed"
            except OSError as e:
                key = type(e).__name__
            with lock:
                replies[key] = replies.get(key, 0) + 1
            try:
                c.close()
            except Exception:  # noqa: BLE001
                pass

    hs = [threading.Thread(target=holder, daemon=True) for _ in range(conns)]
    for h in hs:
        h.start()
    time.sleep(1)
    out = []
    cstop = threading.Event()
    comp = threading.Thread(target=companion_lists, args=(cstop, out))
    comp.start()
    time.sleep(seconds)
    cstop.set()
    comp.join()
    stop.set()
    counts = {}
    for s, _, _ in out:
        counts[s] = counts.get(s, 0) + 1
    print("  holders: %d bodies sent, agent's answers %s" % (opened[0], replies))
    print("  companion's listings meanwhile: %s; slowest %.2f s" % (counts, max((x[1] for x in out), default=0)))
    print("  " + figures(t))
    for h in hs:
        h.join(timeout=12)
    time.sleep(3)
    print("  3 s after the holders stopped: " + figures(t))


def loop_clients(fn, clients=64, seconds=10):
    stop = threading.Event()
    counts = {}
    lock = threading.Lock()

    def one():
        while not stop.is_set():
            s = fn()
            with lock:
                counts[s] = counts.get(s, 0) + 1

    th = [threading.Thread(target=one) for _ in range(clients)]
    for x in th:
        x.start()
    time.sleep(seconds)
    stop.set()
    for x in th:
        x.join()
    print("  answers: %s; %s" % (counts, figures(t_holder[0])))


t_holder = [None]


def shape_configflood(t):
    t_holder[0] = t
    body = json.dumps({"enabled": True, "base_url": "http://127.0.0.1:9", "username": "u", "password": "p"})
    loop_clients(lambda: A.http("POST", "/integrations/qb/config", body)[0])


def shape_approveflood(t):
    t_holder[0] = t

    def one():
        A.http("POST", "/pair/start")
        return A.http("POST", "/pair/approve")[0]
    loop_clients(one)


SHAPES = {"budgethog": shape_budgethog,
          "budgetheads": lambda t: shape_budgethog(t, send_body=False), "budgethog400": lambda t: shape_budgethog(t, conns=400, seconds=10),
          "budgethog1500": lambda t: shape_budgethog(t, conns=1500, seconds=10),
          "budgethog3000": lambda t: shape_budgethog(t, conns=3000, seconds=10), "configflood": shape_configflood, "approveflood": shape_approveflood}


def main():
    A.run_shapes(A.base_args(__doc__).parse_args(), SHAPES, settle=0.5)


if __name__ == "__main__":
    main()
