#!/usr/bin/env python3
"""Fifth round: work done for clients that are gone. A folder of 100,000 files; 40 clients each ask
for a page of all of it and close their connection at once (a FIN the agent can see), then 40 that
reset instead. Prints the agent's CPU time in the 10 s after the clients have gone, against one
client that waits for its page, and the log lines the requests got.

  tests/attack/round5_gone.py [--agent build/linux/agent]
  tests/attack/round5_gone.py --wine --agent build/windows/agent.exe
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402

FILES = 100000
PATH = "/media/list?path=big&limit=100000"


def make_folder(t):
    big = os.path.join(t.media, "big")
    os.makedirs(big, exist_ok=True)
    for i in range(FILES):
        open(os.path.join(big, "file_%06d_%s.mkv" % (i, "x" * 40)), "w").close()


def burst(t, how, n=40):
    cpu0 = t.cpu_s()
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", A.PORT), timeout=5)
        s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:19422\r\n\r\n" % PATH.encode())
        if how == "rst":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    time.sleep(10)
    return t.cpu_s() - cpu0


def run(t):
    cpu0 = t.cpu_s()
    st, body, took = A.http("GET", PATH, timeout=30)
    print("  one waiting client: %s, %.1f MB in %.2f s, agent cpu %.2f s" % (st, len(body) / 1e6, took,
                                                                          t.cpu_s() - cpu0), flush=True)
    before = len(t.log_lines())
    for how in ("fin", "rst"):
        cpu = burst(t, how)
        lines = t.log_lines()
        mine = [l for l in lines[before:] if "/media/list" in l]
        before = len(lines)
        kinds = {}
        for l in mine:
            k = " ".join(l.split(" ")[5:6]) + (" no reply" if "no reply" in l else "")
            kinds[k] = kinds.get(k, 0) + 1
        print("  40 clients gone at once (%s): agent cpu %.2f s in the next 10 s; log lines %d: %s"
              % (how, cpu, len(mine), kinds), flush=True)
        if mine:
            print("    e.g.", mine[-1][20:220])


if __name__ == "__main__":
    args = A.base_args(__doc__).parse_args()
    real_start = A.Target.start

    def start(self, pair=True):
        make_folder(self)
        real_start(self, pair)
    A.Target.start = start
    A.run_shapes(args, {"gone": run})
