#!/usr/bin/env python3
"""Second round on the qBittorrent routes: a Web UI that answers fast but without end, huge or
sideways. Each shape prints how long /integrations/qb/test and /integrations/qb/summary took and what
they answered, how many bytes the fake Web UI pushed into the agent, the agent's peak resident
memory over idle, CPU time and threads, and the prober's /health and paired /host figures.

Shapes (--only NAME,NAME):
  endless      the login's reply has no length and a body sent at full speed until the agent closes
  hugelen      the login's reply says Content-Length: 10^12 and sends at full speed
  chunkless    the login's reply is chunked, 64 KiB chunks at full speed, never a last chunk
  headless     the login's reply head never ends: header lines at full speed
  headless300  one test against a Web UI whose head never ends and that stops at 300 MB: the agent's
               memory second by second, and after
  headtrickle  10 tests (each after settings of its own) whose clients leave after 1 s, against a
               Web UI that sends a header line every 0.5 s for a minute: logins still open after
  headtrickle_same  6 tests with the same settings, 5 s apart (each after the last one's deadline)
  bigread      the login succeeds; transfer/info and torrents/info answer 200 MB at full speed
  deeparray    the login succeeds; both reads answer [[[...1...]]] 400,000 deep (800 KB)
  deepobject   the same with {"a":{"a":...}} 150,000 deep
  wide1, wide8, wide32  1, 8 or 32 summaries at once, each after settings with a user name of its
               own, against a Web UI whose torrent list is 1 MB of empty objects
  redirect     the login is answered 302 to the agent's own /integrations/qb/test
  redirself    the login is answered 302 to the same login, forever
  manygone     40 summaries against the endless Web UI, each client resetting after 0.3 s
"""
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402
from qb_peer_attacks import FakeWebUI, ok_reply  # noqa: E402

PUSHED = [0]
LOCK = threading.Lock()
BLOCK = b"x" * 65536


def push_forever(c, head, chunk=BLOCK, seconds=20, most=None):
    """Sends `head`, then `chunk` over and over for up to `seconds` (or `most` bytes), counting the
    bytes taken."""
    n = 0
    try:
        c.sendall(head)
        end = time.monotonic() + seconds
        while time.monotonic() < end and (most is None or n < most):
            c.sendall(chunk)
            n += len(chunk)
    except OSError:
        pass
    with LOCK:
        PUSHED[0] += n
    return False


def endless(c, line):
    return push_forever(c, b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")


def hugelen(c, line):
    return push_forever(c, b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n")


def chunkless(c, line):
    return push_forever(c, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                        b"10000\r\n" + BLOCK + b"\r\n")


def headless(c, line):
    return push_forever(c, b"HTTP/1.1 200 OK\r\n", b"X-A: " + b"a" * 1000 + b"\r\n")


def shape_headless_capped(t, most=300 * 1000 * 1000):
    """One test against a Web UI whose reply head never ends, the Web UI stopping at `most` bytes:
    the agent's memory as it goes and after."""
    ui = web_ui(lambda c, line: push_forever(c, b"HTTP/1.1 200 OK\r\n", b"X-A: " + b"a" * 1000 + b"\r\n",
                                             most=most))
    A.set_qb(ui.url())
    PUSHED[0] = 0
    done = []
    th = threading.Thread(target=lambda: done.append(A.http("POST", "/integrations/qb/test", timeout=30)))
    th.start()
    for i in range(12):
        time.sleep(1)
        print("  +%2ds: rss %.1f MB (peak %.1f MB); answered: %s; the Web UI has pushed %.1f MB so far (counted at its end)"
              % (i + 1, t.rss_mb(), t.hwm_mb(), done[0][:1] if done else "not yet", PUSHED[0] / 1e6), flush=True)
    th.join()
    print("  answer: %s in %.2f s: %s" % (done[0][0], done[0][2], done[0][1][:140]))


def shape_headtrickle(t, tests=10, own_settings=True):
    """`tests` tests whose clients leave after 1 s, against a Web UI that sends one header line every
    0.5 s and never ends the head: how many of the agent's connections to it are still open, and its
    threads, while the clients are long gone."""
    open_now = [0]

    def answer(c, line):
        with LOCK:
            open_now[0] += 1
        try:
            c.sendall(b"HTTP/1.1 200 OK\r\n")
            for _ in range(120):
                c.sendall(b"X-A: a\r\n")
                time.sleep(0.5)
        except OSError:
            pass
        with LOCK:
            open_now[0] -= 1
        return False

    ui = web_ui(answer)
    A.set_qb(ui.url())
    th0 = t.threads()
    for i in range(tests):
        if own_settings:
            A.http("POST", "/integrations/qb/config", json.dumps(
                {"enabled": True, "base_url": ui.url(), "username": "u%d" % i, "password": "p"}))
        A.http("POST", "/integrations/qb/test", timeout=1)
        if not own_settings:
            time.sleep(5)  # past the first login's deadline, so the next test cannot share it
    left = time.monotonic()
    for wait in (5, 15, 30):
        time.sleep(wait - (time.monotonic() - left))
        print("  +%ds after the last client left: the agent's logins still reading a head: %d; threads %d (before %d); %s"
              % (wait, open_now[0], t.threads(), th0, figures(t)), flush=True)


def bigread(c, line):
    if "auth/login" in line:
        c.sendall(ok_reply(b"Ok.", cookie=True))
        return True
    if "transfer/info" in line:
        return push_forever(c, b"HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n{\"dl_info_speed\":1,\"a\":\"")
    return push_forever(c, b"HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n[", b"{}," * 20000)


def deepjson(opener, closer, depth=400000):
    """The login succeeds; both reads answer JSON nested `depth` deep, within the 1 MiB limit."""
    body = opener * depth + b"1" + closer * depth

    def answer(c, line):
        if "auth/login" in line:
            c.sendall(ok_reply(b"Ok.", cookie=True))
        else:
            c.sendall(ok_reply(body))
        return True
    return answer


def wide(c, line):
    """The login succeeds after 1 s; transfer/info is small, torrents/info is 1 MB of empty objects."""
    if "auth/login" in line:
        time.sleep(1)
        c.sendall(ok_reply(b"Ok.", cookie=True))
    elif "transfer/info" in line:
        c.sendall(ok_reply(b'{"dl_info_speed":1,"up_info_speed":2}'))
    else:
        c.sendall(ok_reply(b"[" + b"{}," * 349000 + b"{}]"))
    return True


def shape_wide(t, kinds=8):
    """`kinds` summaries at once, each after settings with another user name, so none shares another's
    run: what eight 1 MB lists of torrents cost at once."""
    ui = web_ui(wide)
    out = []

    def one(i):
        out.append(A.http("GET", "/integrations/qb/summary", timeout=30)[:1])

    th = []
    for i in range(kinds):
        A.http("POST", "/integrations/qb/config", json.dumps(
            {"enabled": True, "base_url": ui.url(), "username": "u%d" % i, "password": "p"}))
        x = threading.Thread(target=one, args=(i,))
        x.start()
        th.append(x)
        time.sleep(0.05)
    for x in th:
        x.join()
    print("  %d summaries with settings of their own: %s; logins %d; %s"
          % (kinds, out, ui.count_after(0, "auth/login"), figures(t)))


def redirect_to(location):
    def answer(c, line):
        c.sendall(b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % location.encode())
        return True
    return answer


def figures(t):
    return "cpu %.2f s, threads %d, rss %.1f MB" % (t.cpu_s(), t.threads(), t.rss_mb())


def both_routes(t, ui):
    A.set_qb(ui.url())
    for method, path in (("POST", "/integrations/qb/test"), ("GET", "/integrations/qb/summary")):
        PUSHED[0] = 0
        s, b, took = A.http(method, path, timeout=30)
        print("  %s: %s in %.2f s: %s" % (path, s, took, b[:150]))
        time.sleep(0.5)
        print("    the Web UI pushed %.1f MB; requests it saw %d; %s" % (PUSHED[0] / 1e6, len(ui.seen), figures(t)),
              flush=True)


def web_ui(answer):
    ui = FakeWebUI(answer)
    ui.start()
    return ui


def shape_redirect(t):
    ui = web_ui(redirect_to("http://127.0.0.1:%d/integrations/qb/test" % A.PORT))
    before = len(t.log_lines())
    both_routes(t, ui)
    time.sleep(3)
    lines = t.log_lines()[before:]
    print("  test requests the agent logged: %d" % sum(1 for l in lines if "POST /integrations/qb/test" in l))


def shape_redirself(t):
    ui = web_ui(None)
    ui.answer = redirect_to(ui.url() + "/api/v2/auth/login")
    both_routes(t, ui)


def shape_manygone(t):
    ui = web_ui(endless)
    A.set_qb(ui.url())
    req = b"GET /integrations/qb/summary HTTP/1.1\r\n" + A.HOST + b"\r\n"

    def one():
        s = socket.create_connection(("127.0.0.1", A.PORT), timeout=10)
        s.sendall(req)
        time.sleep(0.3)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()

    PUSHED[0] = 0
    th = [threading.Thread(target=one) for _ in range(40)]
    for x in th:
        x.start()
    for x in th:
        x.join()
    gone_at = time.monotonic()
    for i in range(8):
        time.sleep(1)
        print("  +%ds after the clients left: logins seen %d, %s" % (i + 1, ui.count_after(0, "auth/login"), figures(t)),
              flush=True)
    print("  the Web UI pushed %.1f MB; logins begun after every client had gone: %d"
          % (PUSHED[0] / 1e6, ui.count_after(gone_at, "auth/login")))


SHAPES = {
    "endless": lambda t: both_routes(t, web_ui(endless)),
    "hugelen": lambda t: both_routes(t, web_ui(hugelen)),
    "chunkless": lambda t: both_routes(t, web_ui(chunkless)),
    "headless": lambda t: both_routes(t, web_ui(headless)),
    "headless300": shape_headless_capped,
    "headtrickle": shape_headtrickle,
    "headtrickle_same": lambda t: shape_headtrickle(t, 6, own_settings=False),
    "bigread": lambda t: both_routes(t, web_ui(bigread)),
    "deeparray": lambda t: both_routes(t, web_ui(deepjson(b"[", b"]"))),
    "deepobject": lambda t: both_routes(t, web_ui(deepjson(b'{"a":', b"}", 150000))),
    "wide1": lambda t: shape_wide(t, 1),
    "wide8": shape_wide,
    "wide32": lambda t: shape_wide(t, 32),
    "redirect": shape_redirect,
    "redirself": shape_redirself,
    "manygone": shape_manygone,
}


def main():
    A.run_shapes(A.base_args(__doc__).parse_args(), SHAPES, settle=0.5)


if __name__ == "__main__":
    main()
