#!/usr/bin/env python3
"""Attacks through the qBittorrent routes, from a hostile local program that can pair the agent and
set its Web UI settings (any program on this computer can). Each shape prints figures: how long the
routes took, what the fake Web UI saw, the agent's CPU time, threads and resident memory, and a
prober's /health and paired /host on fresh connections (each must answer within 3 s).

Shapes (--only NAME,NAME):
  selfloop    the Web UI address points back at the agent's own /integrations/qb/test, so each login
              the agent makes is itself a test that logs in again: one outer request, then the chain
              of requests the agent keeps making to itself after its client has its answer
  gone10      200 summaries sent as HTTP/1.0 whose clients close at once, against a Web UI that
              answers each login only after 2 s: how many logins the Web UI still gets after every
              client has gone, and how long a companion's own summary waits behind them
  gone11      the same with HTTP/1.1 clients (the agent can tell that these have gone)
  midgone     20 summaries whose clients reset their connection 0.5 s into a login that the Web UI
              answers after 1 s: whether the agent still makes the two reads of each summary
  trickle     a Web UI that answers the login's head at once and then one byte of body every 0.2 s:
              how long /integrations/qb/test and /integrations/qb/summary take, and what the Web UI
              still receives after they have answered

  tests/attack/qb_peer_attacks.py [--agent build/linux/agent] [--only selfloop]
  tests/attack/qb_peer_attacks.py --wine --agent build/windows/agent.exe
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402


class FakeWebUI(threading.Thread):
    """A Web UI on a port of its own. Each request is noted (time, first line) and answered by
    `answer(conn, request_line)`, which may sleep or trickle."""

    def __init__(self, answer):
        super().__init__(daemon=True)
        self.answer = answer
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4096)
        self.port = self.sock.getsockname()[1]
        self.seen = []  # (monotonic time, request line)
        self.lock = threading.Lock()

    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def serve(self, c):
        c.settimeout(30)
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    d = c.recv(65536)
                    if not d:
                        return
                    buf += d
                head, buf = buf.split(b"\r\n\r\n", 1)
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                length = 0
                for h in head.split(b"\r\n")[1:]:
                    k, _, v = h.partition(b":")
                    if k.strip().lower() == b"content-length":
                        length = int(v.strip())
                while len(buf) < length:
                    d = c.recv(65536)
                    if not d:
                        return
                    buf += d
                buf = buf[length:]
                with self.lock:
                    self.seen.append((time.monotonic(), line))
                if not self.answer(c, line):
                    return
        except OSError:
            return
        finally:
            c.close()

    def count_after(self, t, what=""):
        with self.lock:
            return sum(1 for when, line in self.seen if when > t and what in line)


def ok_reply(body=b"{}", cookie=False):
    extra = b"Set-Cookie: SID=abc; path=/\r\n" if cookie else b""
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n%s" % (len(body), extra, body)


def slow_login(delay):
    """Logins answered "Ok." after `delay` seconds; the reads at once."""
    def answer(c, line):
        if "auth/login" in line:
            time.sleep(delay)
            c.sendall(ok_reply(b"Ok.", cookie=True))
        elif "transfer/info" in line:
            c.sendall(ok_reply(b'{"dl_info_speed":1,"up_info_speed":2}'))
        else:
            c.sendall(ok_reply(b"[]"))
        return True
    return answer


def trickle(c, line):
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
    for _ in range(1000):
        c.sendall(b" ")
        time.sleep(0.2)
    return False


def send_and_close(req, reset=False, after=0.0):
    s = socket.create_connection(("127.0.0.1", A.PORT), timeout=10)
    s.sendall(req)
    if after:
        time.sleep(after)
    if reset:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def figures(t):
    return "cpu %.2f s, threads %d, rss %.1f MB" % (t.cpu_s(), t.threads(), t.rss_mb())


def shape_selfloop(t):
    url = "http://127.0.0.1:%d/integrations/qb/test?x=" % A.PORT
    print("  settings:", A.set_qb(url)[0], url)
    before = len(t.log_lines())
    cpu0 = t.cpu_s()
    status, body, took = A.http("POST", "/integrations/qb/test", timeout=30)
    print("  outer test: %s in %.2f s: %s" % (status, took, body[:140]))
    answered = time.monotonic()
    counts = []
    for second in (5, 10, 20):
        time.sleep(second - (time.monotonic() - answered))
        lines = t.log_lines()[before:]
        counts.append((second, sum(1 for l in lines if "POST /integrations/qb/test" in l)))
    print("  test requests the agent logged (most made by itself) at +5/+10/+20 s after the outer "
          "answer: %s; %s, cpu used %.2f s" % (counts, figures(t), t.cpu_s() - cpu0))
    s2, b2, took2 = A.http("GET", "/integrations/qb/summary", timeout=30)
    print("  a companion's summary meanwhile: %s in %.2f s" % (s2, took2))
    # ten outer requests whose clients leave at once
    before = len(t.log_lines())
    for _ in range(10):
        send_and_close(b"POST /integrations/qb/test HTTP/1.1\r\n" + A.HOST + b"Content-Length: 0\r\n\r\n")
    time.sleep(20)
    lines = t.log_lines()[before:]
    print("  10 outer tests, clients gone at once: %d test requests logged in the next 20 s; %s"
          % (sum(1 for l in lines if "POST /integrations/qb/test" in l), figures(t)))
    A.set_qb("http://127.0.0.1:9")


def gone(t, version):
    ui = FakeWebUI(slow_login(2.0))
    ui.start()
    A.set_qb(ui.url())
    req = b"GET /integrations/qb/summary HTTP/%s\r\n" % version + A.HOST + b"\r\n"
    for _ in range(200):
        send_and_close(req)
    left = time.monotonic()
    time.sleep(1)
    s, b, took = A.http("GET", "/integrations/qb/summary", timeout=30)
    print("  a companion's summary after 200 gone HTTP/%s clients: %s in %.2f s" % (version.decode(), s, took))
    time.sleep(12)
    print("  logins the Web UI got after every client had gone: %d in 13 s (reads: %d); %s"
          % (ui.count_after(left, "auth/login"), ui.count_after(left, "transfer/info"), figures(t)))
    lines = t.log_lines()
    print("  log: %d summaries answered 200, %d dropped (client left)"
          % (sum(1 for l in lines if "GET /integrations/qb/summary" in l and " 200 " in l),
             sum(1 for l in lines if "GET /integrations/qb/summary" in l and "left" in l)))
    time.sleep(1)


def shape_midgone(t):
    ui = FakeWebUI(slow_login(1.0))
    ui.start()
    A.set_qb(ui.url())
    req = b"GET /integrations/qb/summary HTTP/1.1\r\n" + A.HOST + b"\r\n"
    threads = [threading.Thread(target=send_and_close, args=(req, True, 0.5)) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    left = time.monotonic()
    time.sleep(4)
    print("  8 summaries, clients reset 0.5 s into a 1 s login: the Web UI got %d reads "
          "(transfer/info %d, torrents/info %d) after they had all gone"
          % (ui.count_after(left) - ui.count_after(left, "auth/login"), ui.count_after(left, "transfer/info"),
             ui.count_after(left, "torrents/info")))


def shape_trickle(t):
    ui = FakeWebUI(trickle)
    ui.start()
    A.set_qb(ui.url())
    for method, path in (("POST", "/integrations/qb/test"), ("GET", "/integrations/qb/summary")):
        s, b, took = A.http(method, path, timeout=30)
        print("  %s against a trickling Web UI: %s in %.2f s: %s" % (path, s, took, b[:120]))
    print("  %s" % figures(t))


def shape_selfloop_long(t):
    url = "http://127.0.0.1:%d/integrations/qb/test?x=" % A.PORT
    A.set_qb(url)
    send_and_close(b"POST /integrations/qb/test HTTP/1.1\r\n" + A.HOST + b"Content-Length: 0\r\n\r\n")
    t0 = time.monotonic()
    before = len(t.log_lines())
    for _ in range(6):
        time.sleep(15)
        lines = t.log_lines()[before:]
        print("  +%3.0f s: %d test requests logged, %s" % (time.monotonic() - t0,
              sum(1 for l in lines if "POST /integrations/qb/test" in l), figures(t)), flush=True)
    A.set_qb("http://127.0.0.1:9")
    time.sleep(12)
    lines = t.log_lines()[before:]
    print("  settings changed, 12 s later: %d test requests logged in all, %s"
          % (sum(1 for l in lines if "POST /integrations/qb/test" in l), figures(t)))


def shape_bigurl(t, fill="a"):
    """Settings whose address is nearly the whole 1 MiB body: each failed summary's reply and log line
    carries it; then summaries whose clients have 4 KB receive windows and never read. The peak is
    printed for each step (above the figure before the shape)."""
    base = t.rss_mb()
    url = "http://127.0.0.1:9/" + fill * (1000000 // len(fill.encode()))
    t.hwm_reset()
    s, b, _ = A.set_qb(url)
    print("  settings with a %d-byte address: %s; peak +%.1f MB" % (len(url), s, t.hwm_mb() - base))
    t.hwm_reset()
    s, b, took = A.http("GET", "/integrations/qb/summary")
    print("  one summary: %s, %d bytes in %.2f s; peak +%.1f MB" % (s, len(b), took, t.hwm_mb() - base))
    for n in (40, 100):
        log = os.path.getsize(t.agent.log_path())
        t.hwm_reset()
        socks = []
        for _ in range(n):
            c = socket.socket()
            c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            c.connect(("127.0.0.1", A.PORT))
            c.sendall(b"GET /integrations/qb/summary HTTP/1.1\r\n" + A.HOST + b"\r\n")
            socks.append(c)
        time.sleep(4)
        heads = {}
        for c in socks:
            c.setblocking(False)
            try:
                h = c.recv(12)[9:12].decode() or "closed"
            except OSError:
                h = "nothing"
            heads[h] = heads.get(h, 0) + 1
        print("  %d unread summaries: replies begun %s; peak +%.1f MB; %s; log grew %.1f MB"
              % (n, heads, t.hwm_mb() - base, figures(t), (os.path.getsize(t.agent.log_path()) - log) / 1e6))
        for c in socks:
            c.close()
        time.sleep(1)
    A.set_qb("http://127.0.0.1:9")


SHAPES = {
    "selfloop_long": shape_selfloop_long,
    "bigurl": shape_bigurl,
    # the same with a character that the reply or the log may write longer than it came
    "bigurl_lt": lambda t: shape_bigurl(t, "<"),
    "bigurl_ctl": lambda t: shape_bigurl(t, "\u0001"),
    "bigurl_u": lambda t: shape_bigurl(t, "\u00e9"),
    "selfloop": shape_selfloop,
    "gone10": lambda t: gone(t, b"1.0"),
    "gone11": lambda t: gone(t, b"1.1"),
    "midgone": shape_midgone,
    "trickle": shape_trickle,
}


def main():
    A.run_shapes(A.base_args(__doc__).parse_args(), SHAPES)


if __name__ == "__main__":
    main()
