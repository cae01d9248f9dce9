"""A real qbittorrent-nox on loopback for the end-to-end tests (test_qb.py, test_companion.py): started by
the shared helper qb-peer.sh with the account QB_USER / QB_PASS, and a small Web API client of its own.

Three versions can be run: Debian 12's own 4.5.2 (qbittorrent-nox on this machine), and 5.1 and 5.3 from
the folders the shared helper qb-release.sh makes once (scripts/setup.sh makes both, before any test runs:
making one needs the package mirror, which the tests' network namespaces do not reach)."""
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


def shared_peers_dir():
    """The shared peers folder (qb-peer.sh, qb-release.sh, mktorrent.py), or None."""
    here = os.path.dirname(os.path.abspath(__file__))
    for base in (os.path.join(agentlib.ARGS.source or "", "..", "shared", "peers"),
                 os.path.join(here, "..", "..", "..", "shared", "peers"),
                 "/work/shared/peers"):
        if os.path.isfile(os.path.join(base, "qb-peer.sh")):
            return os.path.abspath(base)
    return None


# The versions the tests run, by the suite qb-release.sh makes them from ("" for this machine's own).
RELEASES = {"4.5": "", "5.1": "trixie", "5.3": "sid"}


def release_root(version):
    """The QB_ROOT folder for a version ("" for this machine's own 4.5), or raises with the reason."""
    suite = RELEASES[version]
    if not suite:
        return ""
    base = shared_peers_dir()
    if not base:
        raise RuntimeError("the shared peer helpers (qb-release.sh) are not there")
    # Prints the folder at once when it was made before (scripts/setup.sh makes both); making it here
    # would need the package mirror.
    p = subprocess.run(["bash", os.path.join(base, "qb-release.sh"), suite], capture_output=True, timeout=600,
                       stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        raise RuntimeError("qb-release.sh %s failed (%d): %s" % (suite, p.returncode,
                                                                 p.stderr.decode(errors="replace")))
    return p.stdout.decode().strip()


def peer_tools():
    """(qb-peer.sh, mktorrent.py), or None when a real peer cannot be started here."""
    base = shared_peers_dir()
    if not shutil.which("qbittorrent-nox") or not base or not os.path.isfile(os.path.join(base, "mktorrent.py")):
        return None
    return os.path.join(base, "qb-peer.sh"), os.path.join(base, "mktorrent.py")


class Peer:
    """One throw-away qbittorrent-nox on 127.0.0.1, with a small Web API client of its own."""

    def __init__(self, script, qb_root="", api_key="", max_auth_fail=0, ban_seconds=3600):
        """qb_root: a folder made by qb-release.sh ("" for this machine's own version); api_key: a key
        of the Web UI's (5.2 on); max_auth_fail: failed logins before qBittorrent bans the address (0:
        never, qBittorrent's own default is 5)."""
        self.root = tempfile.mkdtemp(prefix="haldo-qb-")
        self.port = free_port()
        env = dict(os.environ, QB_ROOT=qb_root, QB_MAX_AUTH_FAIL=str(max_auth_fail), QB_BAN_SECONDS=str(ban_seconds))
        if api_key:
            env["QB_API_KEY"] = api_key
        p = subprocess.run(["bash", script, str(self.port), os.path.join(self.root, "profile")],
                           capture_output=True, timeout=90, stdin=subprocess.DEVNULL, env=env)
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

    def try_login(self, password=QB_PASS):
        """(status, body) of a login from this test, as another program on this computer would make."""
        body = urllib.parse.urlencode({"username": QB_USER, "password": password})
        s, h, b = self._call("POST", "/api/v2/auth/login", body, {"Content-Type": "application/x-www-form-urlencoded"})
        if s in (200, 204) and header(h, "Set-Cookie"):
            self.sid = header(h, "Set-Cookie").split(";")[0]
        return s, b

    def login(self):
        # Up to 5.1: 200 "Ok." and the cookie SID; 5.2 on: 204 and the cookie QBT_SID_<port>.
        s, b = self.try_login()
        assert (s, b) in ((200, b"Ok."), (204, b"")), (s, b)

    def add_torrent(self, torrent, save_path, paused):
        boundary = uuid.uuid4().hex
        parts = []
        # "paused" up to 4.6, "stopped" from 5.0 on; each version ignores the other's name.
        flag = "true" if paused else "false"
        for name, value in (("paused", flag), ("stopped", flag), ("savepath", save_path)):
            parts.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                          % (boundary, name, value)).encode())
        with open(torrent, "rb") as f:
            parts.append(("--%s\r\nContent-Disposition: form-data; name=\"torrents\"; filename=\"t.torrent\"\r\n"
                          "Content-Type: application/x-bittorrent\r\n\r\n" % boundary).encode() + f.read() + b"\r\n")
        parts.append(("--%s--\r\n" % boundary).encode())
        s, _, b = self._call("POST", "/api/v2/torrents/add", b"".join(parts),
                             {"Content-Type": "multipart/form-data; boundary=" + boundary, "Cookie": self.sid})
        # "Ok." up to 5.1; 5.2 on answers what it added, as JSON.
        assert s == 200 and (b == b"Ok." or json.loads(b).get("success_count") == 1), (s, b)

    def recheck(self, infohash):
        body = urllib.parse.urlencode({"hashes": infohash})
        s, _, b = self._call("POST", "/api/v2/torrents/recheck", body,
                             {"Content-Type": "application/x-www-form-urlencoded", "Cookie": self.sid})
        assert s == 200, (s, b)

    def states(self):
        s, _, b = self._call("GET", "/api/v2/torrents/info?filter=all", headers={"Cookie": self.sid})
        assert s == 200, (s, b)
        return sorted(t["state"] for t in json.loads(b))
