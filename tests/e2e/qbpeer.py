"""A real qbittorrent-nox on loopback for the end-to-end tests (test_qb.py, test_companion.py): started by
the shared helper qb-peer.sh with the account QB_USER / QB_PASS, and a small Web API client of its own."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import urllib.parse
import uuid

import agentlib
from agentlib import header, wait_until

QB_USER = "agent"
QB_PASS = "secret pass&=1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peer_tools():
    """(qb-peer.sh, mktorrent.py), or None when a real peer cannot be started here."""
    if not shutil.which("qbittorrent-nox"):
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    for base in (os.path.join(agentlib.ARGS.source, "..", "shared", "peers"),
                 os.path.join(here, "..", "..", "..", "shared", "peers"),
                 "/work/shared/peers"):
        script, maker = os.path.join(base, "qb-peer.sh"), os.path.join(base, "mktorrent.py")
        if os.path.isfile(script) and os.path.isfile(maker):
            return os.path.abspath(script), os.path.abspath(maker)
    return None


class Peer:
    """One throw-away qbittorrent-nox on 127.0.0.1, with a small Web API client of its own."""

    def __init__(self, script):
        self.root = tempfile.mkdtemp(prefix="haldo-qb-")
        self.port = free_port()
        p = subprocess.run(["bash", script, str(self.port), os.path.join(self.root, "profile")],
                           capture_output=True, timeout=90, stdin=subprocess.DEVNULL)
        if p.returncode != 0:
            shutil.rmtree(self.root, ignore_errors=True)
            raise RuntimeError("qb-peer.sh failed (%d): %s" % (p.returncode, p.stderr.decode(errors="replace")))
        self.pid = int(p.stdout.split()[-1])
        self.sid = None

    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    def stop(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if not wait_until(lambda: not os.path.exists("/proc/%d" % self.pid) or self._zombie(), timeout=15):
                os.kill(self.pid, signal.SIGKILL)
            self.pid = None

    def _zombie(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().split(")")[-1].split()[0] == "Z"
        except OSError:
            return True

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def _call(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            c.close()

    def login(self):
        body = urllib.parse.urlencode({"username": QB_USER, "password": QB_PASS})
        s, h, b = self._call("POST", "/api/v2/auth/login", body, {"Content-Type": "application/x-www-form-urlencoded"})
        assert s == 200 and b == b"Ok.", (s, b)
        self.sid = header(h, "Set-Cookie").split(";")[0]

    def add_torrent(self, torrent, save_path, paused):
        boundary = uuid.uuid4().hex
        parts = []
        for name, value in (("paused", "true" if paused else "false"), ("savepath", save_path)):
            parts.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                          % (boundary, name, value)).encode())
        with open(torrent, "rb") as f:
            parts.append(("--%s\r\nContent-Disposition: form-data; name=\"torrents\"; filename=\"t.torrent\"\r\n"
                          "Content-Type: application/x-bittorrent\r\n\r\n" % boundary).encode() + f.read() + b"\r\n")
        parts.append(("--%s--\r\n" % boundary).encode())
        s, _, b = self._call("POST", "/api/v2/torrents/add", b"".join(parts),
                             {"Content-Type": "multipart/form-data; boundary=" + boundary, "Cookie": self.sid})
        assert s == 200 and b == b"Ok.", (s, b)

    def recheck(self, infohash):
        body = urllib.parse.urlencode({"hashes": infohash})
        s, _, b = self._call("POST", "/api/v2/torrents/recheck", body,
                             {"Content-Type": "application/x-www-form-urlencoded", "Cookie": self.sid})
        assert s == 200, (s, b)

    def states(self):
        s, _, b = self._call("GET", "/api/v2/torrents/info?filter=all", headers={"Cookie": self.sid})
        assert s == 200, (s, b)
        return sorted(t["state"] for t in json.loads(b))
