"""The qBittorrent endpoints end to end, against a real qbittorrent-nox started on loopback inside this
script's network namespace: settings saved with the password masked, a good login, a wrong password,
a base URL with trailing slashes, summaries with no torrents and with paused and running ones, a stopped
Web UI, and an https Web UI whose certificate no trusted root vouches for.

The peer is started through qbpeer.py (user "agent", password "secret pass&=1"); the tests that need
it are skipped when qbittorrent-nox or the shared helper qb-peer.sh is missing."""
import json
import os
import random
import shutil
import socket
import ssl
import string
import subprocess
import tempfile
import struct
import threading
import time
import unittest

import agentlib
from agentlib import header, request, wait_until
from qbpeer import QB_PASS, QB_USER, Peer, free_port, peer_tools, release_root

LOG_PREFIX = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


class HttpsWithUntrustedCertificate:
    """An https server on loopback with a self-signed certificate that answers every request "Ok."."""

    def __init__(self, folder):
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.handshakes = 0
        self.requests = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                conn.settimeout(10)
                self.handshakes += 1
                with self.ctx.wrap_socket(conn, server_side=True) as tls:
                    # A client may finish the handshake and only then judge the certificate and hang
                    # up: what counts is whether any request bytes arrive.
                    if tls.recv(65536):
                        self.requests += 1
                        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nOk.")
            except (OSError, ssl.SSLError):
                pass
            finally:
                conn.close()

    def close(self):
        self.sock.close()


class Forwarder:
    """A TCP forwarder on a loopback port of its own to the agent's port: an address that reaches the
    agent under another name, as a host name that resolves to this computer would."""

    def __init__(self, to_port):
        self.to_port = to_port
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                up = socket.create_connection(("127.0.0.1", self.to_port), timeout=30)
            except OSError:
                conn.close()
                continue
            for a, b in ((conn, up), (up, conn)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(a, b):
        try:
            while True:
                d = a.recv(65536)
                if not d:
                    break
                b.sendall(d)
        except OSError:
            pass
        finally:
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.sock.close()


class SlowLoginWebUI:
    """A Web UI whose login answers "Ok." after `delay` seconds and whose reads answer at once; it
    counts what it gets."""

    def __init__(self, delay):
        self.delay = delay
        self.seen = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(256)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    def count(self, what):
        with self.lock:
            return sum(1 for line in self.seen if what in line)

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        conn.settimeout(30)
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    d = conn.recv(65536)
                    if not d:
                        return
                    buf += d
                head, buf = buf.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                length = 0
                for h in lines[1:]:
                    k, _, v = h.partition(":")
                    if k.strip().lower() == "content-length":
                        length = int(v.strip())
                while len(buf) < length:
                    d = conn.recv(65536)
                    if not d:
                        return
                    buf += d
                buf = buf[length:]
                with self.lock:
                    self.seen.append(lines[0])
                if "auth/login" in lines[0]:
                    time.sleep(self.delay)
                    body, extra = b"Ok.", b"Set-Cookie: SID=abc; path=/\r\n"
                elif "transfer/info" in lines[0]:
                    body, extra = b'{"dl_info_speed":3072,"up_info_speed":1024}', b""
                else:
                    body, extra = b'[{"state":"pausedDL"},{"state":"uploading"}]', b""
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n%s" % (len(body), extra, body))
        except OSError:
            return
        finally:
            conn.close()

    def close(self):
        self.sock.close()


PAUSED = ("pausedDL", "pausedUP", "stoppedDL", "stoppedUP")


def add_four_torrents(test, peer, maker):
    """Four torrents on `peer`: two paused (one without its data, one with it) and two running (one
    seeding its data, one with nothing to download from); waits until their states have settled."""
    # Under the profile folder: a release's qbittorrent-nox runs in its own root, where only the
    # profile is seen at the same path.
    data = os.path.join(peer.root, "profile", "data")
    os.makedirs(data)
    made, hashes = [], []
    for i, size in enumerate((3000, 5000, 7000, 9000)):
        name = os.path.join(data, "file%d.bin" % i)
        with open(name, "wb") as f:
            f.write(os.urandom(size))
        torrent = name + ".torrent"
        p = subprocess.run(["python3", maker, name, torrent], check=True, capture_output=True)
        made.append(torrent)
        hashes.append(p.stdout.decode().strip())
    empty = os.path.join(peer.root, "profile", "empty")
    peer.add_torrent(made[0], empty, paused=True)   # pausedDL (4.x) / stoppedDL (5.x)
    peer.add_torrent(made[1], data, paused=True)    # pausedUP / stoppedUP once its data is checked
    peer.add_torrent(made[2], data, paused=False)   # seeding
    peer.add_torrent(made[3], empty, paused=False)  # stalled download
    test.assertTrue(wait_until(lambda: len(peer.states()) == 4, timeout=30), peer.states())
    peer.recheck(hashes[1])

    def settled():
        states = peer.states()
        return (sum(1 for s in states if s in ("pausedDL", "stoppedDL")) == 1
                and sum(1 for s in states if s in ("pausedUP", "stoppedUP")) == 1
                and not any(s.startswith("checking") for s in states))
    test.assertTrue(wait_until(settled, timeout=60), peer.states())


class PeerTestCase(agentlib.PrefixTestCase):
    """A fresh paired agent and, where qbittorrent-nox and the shared helpers are there, one real peer
    logged in once (its options from peer_options), for the whole class."""

    @classmethod
    def peer_options(cls):
        return {}

    @classmethod
    def setUpClass(cls):
        cls.tools = peer_tools()
        cls.peer = None
        options = cls.peer_options() if cls.tools else {}
        super().setUpClass()
        cls.agent = agentlib.fresh_agent(cls.prefix)
        cls.agent.start()
        agentlib.pair()
        if cls.tools:
            cls.peer = Peer(cls.tools[0], **options)
            cls.peer.login()

    @classmethod
    def tearDownClass(cls):
        if cls.peer:
            cls.peer.close()
        cls.agent.kill()
        super().tearDownClass()


class QBTest(PeerTestCase):

    def need_peer(self):
        if not self.peer:
            self.skipTest("qbittorrent-nox or the shared peer helper (qb-peer.sh) is not installed")

    # ---- helpers

    def set_config(self, base_url, password=QB_PASS, enabled=True, user=QB_USER):
        body = json.dumps({"enabled": enabled, "base_url": base_url, "username": user, "password": password})
        status, headers, reply = request("POST", "/integrations/qb/config", body)
        self.assertEqual(status, 200, reply)
        self.assertEqual(header(headers, "Content-Type"), "application/json")
        doc = json.loads(reply)
        self.assertEqual(doc["password"], "***")
        return doc

    def qb_test(self):
        status, _, body = request("POST", "/integrations/qb/test", timeout=60)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def qb_summary(self):
        status, _, body = request("GET", "/integrations/qb/summary", timeout=60)
        return status, json.loads(body)

    def config_file(self):
        with open(os.path.join(self.agent.data_dir, "config.json"), "rb") as f:
            return json.loads(f.read())["qbittorrent"]

    # ---- tests

    def test_config_saved_with_password_masked(self):
        doc = self.set_config("  http://127.0.0.1:8080/ ", password="s3cret-in-body")
        self.assertEqual(doc, {"enabled": True, "base_url": "http://127.0.0.1:8080/", "username": QB_USER,
                               "password": "***"})
        self.assertEqual(self.config_file(), {"enabled": True, "base_url": "http://127.0.0.1:8080/",
                                              "username": QB_USER, "password": "s3cret-in-body"})
        status, _, body = request("POST", "/integrations/qb/config",
                                  json.dumps({"enabled": True, "base_url": "127.0.0.1:8080", "username": "u",
                                              "password": "p"}))
        self.assertEqual((status, body), (400, b'{\n  "error": "BAD_CONFIG"\n}\n'))
        self.assertEqual(self.config_file()["base_url"], "http://127.0.0.1:8080/")
        self.assertNotIn("s3cret-in-body", self.agent.log_text())

    def test_good_login(self):
        self.need_peer()
        self.set_config(self.peer.base_url())
        self.assertEqual(self.qb_test(), {"ok": True})

    def test_base_url_with_trailing_slashes(self):
        self.need_peer()
        self.set_config(self.peer.base_url() + "///")
        self.assertEqual(self.qb_test(), {"ok": True})
        status, doc = self.qb_summary()
        self.assertEqual(status, 200, doc)

    def test_wrong_password(self):
        self.need_peer()
        self.set_config(self.peer.base_url(), password="not the password")
        self.assertEqual(self.qb_test(), {"detail": "qbittorrent auth failed", "error": "AUTH_FAILED", "ok": False})
        # Right after a failed login the same settings are not tried again: the summary answers that failure.
        status, doc = self.qb_summary()
        self.assertEqual((status, doc["error"]), (400, "AUTH_FAILED"), doc)
        self.assertTrue(doc["detail"].startswith("qbittorrent auth failed (not tried again yet: "), doc)
        self.assertTrue(wait_until(lambda: "qbittorrent summary failed: AUTH_FAILED (qbittorrent auth failed (not tried"
                                   in self.agent.log_text()))
        log = self.agent.log_text()
        self.assertRegex(log, LOG_PREFIX + r"qbittorrent test failed: AUTH_FAILED \(qbittorrent auth failed\)\n")
        self.assertNotIn("not the password", log)

    def test_summary_without_and_with_torrents(self):
        self.need_peer()
        self.set_config(self.peer.base_url())
        status, doc = self.qb_summary()
        self.assertEqual(status, 200, doc)
        self.assertEqual(list(doc), ["dl_kbps", "ul_kbps", "active", "paused", "total"])
        self.assertEqual((doc["active"], doc["paused"], doc["total"]), (0, 0, 0))
        self.assertGreaterEqual(doc["dl_kbps"], 0)
        self.assertGreaterEqual(doc["ul_kbps"], 0)

        add_four_torrents(self, self.peer, self.tools[1])

        status, doc = self.qb_summary()
        self.assertEqual(status, 200, doc)
        states = self.peer.states()
        self.assertEqual((doc["total"], doc["paused"], doc["active"]), (4, 2, 2), states)
        self.assertEqual(sum(1 for s in states if s in PAUSED), 2)

    def test_stopped_peer(self):
        self.need_peer()
        other = Peer(self.tools[0])
        try:
            self.set_config(other.base_url())
            self.assertEqual(self.qb_test(), {"ok": True})
            other.stop()
            self.assertTrue(wait_until(lambda: not agentlib.listening(other.port), timeout=15))
            doc = self.qb_test()
            self.assertEqual((doc["ok"], doc["error"]), (False, "CONNECTION_FAILED"), doc)
            self.assertIn("127.0.0.1:%d" % other.port, doc["detail"])
            status, doc = self.qb_summary()
            self.assertEqual((status, doc["error"]), (400, "CONNECTION_FAILED"), doc)
        finally:
            other.close()

    def test_password_in_base_url_never_shown(self):
        port = free_port()
        doc = self.set_config("http://agent:url-secret@127.0.0.1:%d" % port)
        self.assertEqual(doc["base_url"], "http://agent:***@127.0.0.1:%d" % port)
        result = self.qb_test()
        self.assertEqual(result["error"], "CONNECTION_FAILED", result)
        self.assertIn("agent:***@127.0.0.1", result["detail"])
        self.assertTrue(wait_until(lambda: "qbittorrent test failed: CONNECTION_FAILED" in self.agent.log_text()))
        for text in (json.dumps(result), self.agent.log_text()):
            self.assertNotIn("url-secret", text)

    def test_https_certificate_is_checked(self):
        if not shutil.which("openssl"):
            self.skipTest("openssl is not installed")
        folder = tempfile.mkdtemp(prefix="haldo-tls-")
        server = HttpsWithUntrustedCertificate(folder)
        try:
            self.set_config("https://127.0.0.1:%d" % server.port)
            doc = self.qb_test()
            self.assertEqual((doc["ok"], doc["error"]), (False, "CONNECTION_FAILED"), doc)
            self.assertIn("https://127.0.0.1:%d" % server.port, doc["detail"])
            self.assertGreaterEqual(server.handshakes, 1)
            self.assertEqual(server.requests, 0, "a request went to a server whose certificate is not trusted")
        finally:
            server.close()
            shutil.rmtree(folder, ignore_errors=True)

    def test_oversized_settings_are_refused(self):
        self.set_config("http://127.0.0.1:8080/")
        huge = "http://127.0.0.1:9/" + "a" * 1000000
        for settings in ({"enabled": True, "base_url": huge, "username": "u", "password": "p"},
                         {"enabled": False, "base_url": huge},
                         {"enabled": True, "base_url": "http://h:1", "username": "u", "password": "p" * 5000}):
            status, _, body = request("POST", "/integrations/qb/config", json.dumps(settings))
            self.assertEqual((status, body), (400, b'{\n  "error": "BAD_CONFIG"\n}\n'))
        self.assertEqual(self.config_file()["base_url"], "http://127.0.0.1:8080/")
        self.assertLess(os.path.getsize(self.agent.log_path()), 100000)

    def test_the_agents_own_address_is_refused(self):
        self.set_config("http://127.0.0.1:8080/")
        for url in ("http://127.0.0.1:%d/integrations/qb/test?x=" % agentlib.PORT,
                    "http://localhost:%d/" % agentlib.PORT, "http://127.1:%d/" % agentlib.PORT,
                    "http://0x7f000001:%d/" % agentlib.PORT, "http://[::ffff:127.0.0.1]:%d/" % agentlib.PORT):
            status, _, body = request("POST", "/integrations/qb/config",
                                      json.dumps({"enabled": True, "base_url": url, "username": "u", "password": "p"}))
            self.assertEqual((status, body), (400, b'{\n  "error": "BAD_CONFIG"\n}\n'), url)
        self.assertEqual(self.config_file()["base_url"], "http://127.0.0.1:8080/")

    def test_a_login_that_lands_on_the_agent_is_refused_at_once(self):
        fwd = Forwarder(agentlib.PORT)
        try:
            self.set_config("http://127.0.0.1:%d/integrations/qb/test?x=" % fwd.port, user="u", password="p")
            before = len(self.agent.log_lines())
            doc = self.qb_test()
            self.assertEqual(doc, {"detail": "qbittorrent auth failed", "error": "AUTH_FAILED", "ok": False})
            time.sleep(3)
            tests = [l for l in self.agent.log_lines()[before:] if "POST /integrations/qb/test" in l]
            # the outer test, and the agent's own login refused with no request of its own
            self.assertEqual(len(tests), 2, tests)
            self.assertTrue(any(" 508 " in l for l in tests), tests)
        finally:
            fwd.close()
            self.set_config("http://127.0.0.1:8080/")

    def test_concurrent_summaries_share_one_login(self):
        ui = SlowLoginWebUI(1.0)
        try:
            self.set_config(ui.base_url(), user="u", password="p")
            replies = [None] * 10
            def one(i):
                replies[i] = request("GET", "/integrations/qb/summary", timeout=60)
            threads = [threading.Thread(target=one, args=(i,)) for i in range(10)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for status, _, body in replies:
                self.assertEqual(status, 200, body)
                self.assertEqual(json.loads(body), {"dl_kbps": 3, "ul_kbps": 1, "active": 1, "paused": 1, "total": 2})
            self.assertEqual((ui.count("auth/login"), ui.count("transfer/info"), ui.count("torrents/info")), (1, 1, 1))

            # A summary whose client resets during the login: the reads are not made.
            s = socket.create_connection(("127.0.0.1", agentlib.PORT), timeout=10)
            s.sendall(b"GET /integrations/qb/summary HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % agentlib.PORT)
            self.assertTrue(wait_until(lambda: ui.count("auth/login") == 2, timeout=10))
            time.sleep(0.3)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            time.sleep(2.5)
            self.assertEqual((ui.count("auth/login"), ui.count("transfer/info")), (2, 1))
        finally:
            ui.close()

    def test_disabled_settings(self):
        self.set_config("http://127.0.0.1:1", enabled=False)
        self.assertEqual(self.qb_test(), {"detail": "qbittorrent disabled", "error": "BAD_CONFIG", "ok": False})
        status, doc = self.qb_summary()
        self.assertEqual((status, doc), (400, {"detail": "qbittorrent disabled", "error": "BAD_CONFIG"}))
        self.assertTrue(wait_until(lambda: "qbittorrent summary failed: BAD_CONFIG (qbittorrent disabled)"
                                   in self.agent.log_text()))
        self.assertIn("qbittorrent test failed: BAD_CONFIG (qbittorrent disabled)\n", self.agent.log_text())


def random_key():
    """An API key of the form qBittorrent makes: "qbt_" and 28 letters or digits."""
    return "qbt_" + "".join(random.choice(string.ascii_letters + string.digits) for _ in range(28))


class ReleaseTests:
    """The integration against one qBittorrent version users run (VERSION: "4.5" is this machine's own
    Debian 12 build, "5.1" and "5.3" the releases qb-release.sh makes): a login and a summary with
    stopped and running torrents, a wrong password that is tried once however often a companion asks
    (against qBittorrent's own ban after 5 failures), a ban made by another program named in the reply,
    and an API key (taken by 5.2 and later, refused with a reason by the others)."""

    VERSION = None
    qb_root = ""
    takes_keys = False
    api_key = ""

    @classmethod
    def peer_options(cls):
        cls.qb_root = release_root(cls.VERSION)
        cls.takes_keys = cls.VERSION >= "5.2"
        cls.api_key = random_key()
        # qBittorrent's own default: an address is banned after 5 failed logins in a row.
        return {"qb_root": cls.qb_root, "api_key": cls.api_key if cls.takes_keys else "", "max_auth_fail": 5}

    def setUp(self):
        if not self.peer:
            self.skipTest("qbittorrent-nox or the shared peer helper (qb-peer.sh) is not installed")

    def set_config(self, password=QB_PASS, peer=None, **extra):
        settings = {"enabled": True, "base_url": (peer or self.peer).base_url(), "username": QB_USER,
                    "password": password}
        settings.update(extra)
        status, _, reply = request("POST", "/integrations/qb/config", json.dumps(settings))
        self.assertEqual(status, 200, reply)
        return json.loads(reply)

    def qb_test(self):
        status, _, body = request("POST", "/integrations/qb/test", timeout=60)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def qb_summary(self):
        status, _, body = request("GET", "/integrations/qb/summary", timeout=60)
        return status, json.loads(body)

    def test_1_the_version_is_the_one_named(self):
        s, _, body = self.peer._call("GET", "/api/v2/app/version", headers={"Cookie": self.peer.sid})
        self.assertEqual(s, 200, body)
        self.assertTrue(body.decode().startswith("v" + self.VERSION + "."), body)

    def test_2_login_and_summary_with_stopped_and_running_torrents(self):
        self.set_config()
        self.assertEqual(self.qb_test(), {"ok": True})
        add_four_torrents(self, self.peer, self.tools[1])
        status, doc = self.qb_summary()
        self.assertEqual(status, 200, doc)
        states = self.peer.states()
        self.assertEqual((doc["total"], doc["paused"], doc["active"]), (4, 2, 2), states)
        # 5.0 on names them "stopped", earlier versions "paused": the agent counts both.
        self.assertEqual(sorted(s for s in states if s in PAUSED),
                         ["stoppedDL", "stoppedUP"] if self.VERSION >= "5.0" else ["pausedDL", "pausedUP"])

    def test_3_a_wrong_password_is_tried_once_however_often_asked(self):
        self.set_config(password="not the password")
        doc = self.qb_test()
        self.assertEqual(doc, {"detail": "qbittorrent auth failed", "error": "AUTH_FAILED", "ok": False})
        # A companion polling a dozen times: the remembered failure each time, and no login.
        for i in range(12):
            if i % 2:
                doc = self.qb_test()
            else:
                status, doc = self.qb_summary()
                self.assertEqual(status, 400, doc)
            self.assertEqual(doc["error"], "AUTH_FAILED", doc)
            self.assertTrue(doc["detail"].startswith("qbittorrent auth failed (not tried again yet: "), doc)
        # qBittorrent bans after 5 failures; it saw one, so this computer is not banned: another program
        # logs in, and the right password saved works at once.
        self.assertIn(self.peer.try_login()[0], (200, 204))
        self.set_config()
        self.assertEqual(self.qb_test(), {"ok": True})
        status, doc = self.qb_summary()
        self.assertEqual(status, 200, doc)

    def test_3b_saving_the_wrong_password_again_never_gets_the_computer_banned(self):
        # qBittorrent's own count (5, its default) is not cleared by saving the settings again.
        other = Peer(self.tools[0], self.qb_root, max_auth_fail=5)
        try:
            for _ in range(8):
                self.set_config(password="not the password", peer=other)
                doc = self.qb_test()
                self.assertEqual(doc["error"], "AUTH_FAILED", doc)
            self.assertIn("4 logins in a row to this Web UI failed", doc["detail"])
            # Not banned: the right password logs in (and clears qBittorrent's count).
            self.assertIn(other.try_login()[0], (200, 204))
        finally:
            other.close()

    def test_4_a_ban_made_by_another_program_is_named(self):
        banning = Peer(self.tools[0], self.qb_root, max_auth_fail=2, ban_seconds=600)
        try:
            for _ in range(2):
                self.assertNotIn(banning.try_login("wrong")[0], (204,))
            status, body = banning.try_login()
            self.assertEqual(status, 403, body)
            self.assertIn(b"banned", body)
            self.set_config(peer=banning)
            doc = self.qb_test()
            self.assertEqual((doc["ok"], doc["error"]), (False, "AUTH_FAILED"), doc)
            self.assertTrue(doc["detail"].startswith(
                "qbittorrent auth failed: qBittorrent has banned this computer's address after too many failed "
                "logins"), doc)
            status, doc = self.qb_summary()
            self.assertEqual((status, doc["error"]), (400, "AUTH_FAILED"), doc)
            self.assertIn("banned this computer's address", doc["detail"])
            self.assertTrue(wait_until(lambda: "qbittorrent test failed: AUTH_FAILED (qbittorrent auth failed: "
                                       "qBittorrent has banned" in self.agent.log_text()))
        finally:
            banning.close()

    def test_5_an_api_key(self):
        # Only the key: no user name or password stored, the key never shown or logged.
        doc = self.set_config(password="", username="", api_key=self.api_key)
        self.assertEqual((doc["password"], doc["api_key"]), ("***", "***"), doc)
        with open(os.path.join(self.agent.data_dir, "config.json"), "rb") as f:
            self.assertEqual(json.loads(f.read())["qbittorrent"]["api_key"], self.api_key)
        doc = self.qb_test()
        status, summary = self.qb_summary()
        if self.takes_keys:
            self.assertEqual(doc, {"ok": True})
            self.assertEqual(status, 200, summary)
            self.assertEqual(list(summary), ["dl_kbps", "ul_kbps", "active", "paused", "total"])
        else:
            self.assertEqual((doc["ok"], doc["error"]), (False, "AUTH_FAILED"), doc)
            self.assertIn("the Web UI refused the API key (status 403; keys need qBittorrent 5.2 or later", doc["detail"])
            self.assertEqual((status, summary["error"]), (400, "AUTH_FAILED"), summary)
        # A wrong key is refused with a reason; removing the key brings the login back.
        self.set_config(password="", username="", api_key=random_key())
        doc = self.qb_test()
        self.assertEqual((doc["ok"], doc["error"]), (False, "AUTH_FAILED"), doc)
        self.assertIn("the Web UI refused the API key", doc["detail"])
        doc = self.set_config(api_key="")
        self.assertNotIn("api_key", doc)
        self.assertEqual(self.qb_test(), {"ok": True})
        self.assertNotIn(self.api_key[4:], self.agent.log_text())


class Release45Test(ReleaseTests, PeerTestCase):
    VERSION = "4.5"


class Release51Test(ReleaseTests, PeerTestCase):
    VERSION = "5.1"


class Release53Test(ReleaseTests, PeerTestCase):
    VERSION = "5.3"


if __name__ == "__main__":
    agentlib.main()
