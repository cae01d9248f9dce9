"""An odd or hostile Web UI of our own on loopback, against the logins answered 204, the logout after
each login, the API key and the base_url checks. Each shape prints what the agent answered, how long
it took, and what the fake Web UI received (heads whole), with the prober's /health and /host figures.

  logouthang   login 204 with a session cookie; the logout is read and never answered
  logouttrickle the same, the logout's reply head trickled a byte every 0.3 s without end
  cookieflood  login 204 with 3,000 Set-Cookie lines of 1 KiB (3 MiB of head): what the agent's
               next requests carry as Cookie, and its memory
  keysquat     an API key saved; a program on the Web UI's port (qBittorrent not running) receives
               the key at the next summary, as qb_squat.py shows for the password
  keyheaders   an API key saved; every head the agent sends, to see where the key goes (logouts,
               other paths) and that no other header carries it
  selfnames    base_url spellings that reach the agent's own port through names the check does not
               know: another name of this computer in the hosts file ("runsc" here) and full-width
               digits (IDN): saved or refused, and what the test then answers

    python3 tests/attack/qb_oddwebui.py --agent build/linux/agent [--only logouthang,keysquat]

Bounded: each shape makes at most 6 requests of the agent, each with a 20 s time-out. Re-runs itself
in a private network namespace."""
import json
import socket
import threading
import time

import attacklib
from attacklib import http

KEY = "qbt_" + "A1b2C3d4E5f6G7h8I9j0K1l2M3n4"


class WebUI(threading.Thread):
    """Answers each request head with `answer(conn, head)` (False: close). Keeps every head."""

    def __init__(self, answer, port=0):
        super().__init__(daemon=True)
        self.answer = answer
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.heads = []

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
                body, buf = buf[:length], buf[length:]
                self.heads.append((time.monotonic(), head, body))
                if not self.answer(c, head):
                    return
        except OSError:
            return
        finally:
            c.close()


def reply(status=b"200 OK", body=b"", extra=b""):
    return b"HTTP/1.1 %s\r\nContent-Length: %d\r\n%s\r\n%s" % (status, len(body), extra, body)


def reads(c, head):
    if b"auth/logout" in head:
        return False
    if b"auth/login" in head:
        c.sendall(reply(b"204 No Content", extra=b"Set-Cookie: SID=s1; path=/\r\n"))
    elif b"transfer/info" in head:
        c.sendall(reply(body=b'{"dl_info_speed":1,"up_info_speed":2}'))
    elif b"torrents/info" in head:
        c.sendall(reply(body=b'[{"state":"stoppedDL"}]'))
    else:
        c.sendall(reply(body=b"v5.3.0"))
    return True


def save(url, **extra):
    cfg = {"enabled": True, "base_url": url, "username": "u", "password": "p"}
    cfg.update(extra)
    return http("POST", "/integrations/qb/config", json.dumps(cfg))


def timed(method, path):
    s, b, took = http(method, path, timeout=20)
    print("  %s %s: %s in %.2f s %s" % (method, path, s, took, b[:200]), flush=True)
    return s, b


def hang_logout(trickle):
    def answer(c, head):
        if b"auth/logout" in head:
            if trickle:
                c.sendall(b"HTTP/1.1 200 OK\r\n")
                for _ in range(200):
                    c.sendall(b"X")
                    time.sleep(0.3)
            else:
                time.sleep(25)
            return False
        return reads(c, head)
    return answer


def logouthang(t, trickle=False):
    ui = WebUI(hang_logout(trickle))
    ui.start()
    save(ui.url())
    timed("POST", "/integrations/qb/test")
    timed("GET", "/integrations/qb/summary")
    print("  heads received:", [h.split(b"\r\n", 1)[0] for _, h, _ in ui.heads])


def cookieflood(t):
    def answer(c, head):
        if b"auth/login" in head:
            cookies = b"".join(b"Set-Cookie: C%d=%s; path=/\r\n" % (i, b"v" * 1024) for i in range(3000))
            c.sendall(reply(b"204 No Content", extra=cookies))
            return True
        return reads(c, head)
    ui = WebUI(answer)
    ui.start()
    save(ui.url())
    timed("GET", "/integrations/qb/summary")
    timed("GET", "/integrations/qb/summary")
    for _, h, _ in ui.heads:
        cookie = [x for x in h.split(b"\r\n") if x.lower().startswith(b"cookie:")]
        print("  %s: head %d bytes, Cookie %d bytes" % (h.split(b"\r\n", 1)[0], len(h),
                                                    len(cookie[0]) if cookie else 0))
    print("  rss now %.1f MB" % t.rss_mb())


def keysquat(t):
    s, b, _ = save("http://127.0.0.1:18080", api_key=KEY)
    print("  key saved:", s, b[:160])
    ui = WebUI(lambda c, head: c.sendall(reply(b"403 Forbidden")) and False, port=18080)
    ui.start()
    timed("GET", "/integrations/qb/summary")
    timed("POST", "/integrations/qb/test")
    got = b"".join(h for _, h, _ in ui.heads)
    print("  the squatter received:", got.decode("latin-1", "replace").replace("\r\n", " | ")[:400])
    print("RESULT:", "the API key went to the squatter" if KEY.encode() in got else "held")


def keyheaders(t):
    ui = WebUI(reads)
    ui.start()
    save(ui.url(), api_key=KEY)
    timed("POST", "/integrations/qb/test")
    timed("GET", "/integrations/qb/summary")
    for _, h, body in ui.heads:
        print("  ", h.decode("latin-1").replace("\r\n", " | "), "| body", body[:80])
    log = "\n".join(t.log_lines())
    print("  key in agent.log:", KEY in log, "; key in config.json reply or log: see above")


def selfnames(t):
    for url in ("http://runsc:19422", "http://vm:19422", "http://%EF%BC%91%EF%BC%92%EF%BC%97.0.0.1:19422",
                "http://\uff11\uff12\uff17.0.0.1:19422", "http://127.0.0.1:19422"):
        s, b, _ = save(url)
        print("  save %r: %s %s" % (url, s, b[:100]), flush=True)
        if s == 200:
            timed("POST", "/integrations/qb/test")
    lines = [x for x in t.log_lines() if "api/v2/auth/login" in x]
    print("  the agent's own login requests in agent.log:", len(lines), lines[:2])


def main():
    args = attacklib.base_args(__doc__.splitlines()[0]).parse_args()
    shapes = {"logouthang": logouthang, "logouttrickle": lambda t: logouthang(t, True),
              "cookieflood": cookieflood, "keysquat": keysquat, "keyheaders": keyheaders, "selfnames": selfnames}
    attacklib.run_shapes(args, shapes)


if __name__ == "__main__":
    main()
