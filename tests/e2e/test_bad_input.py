"""Bad input over the wire: malformed request lines and headers, headers over the limit, bodies of 10 MB to
the configuration endpoint, invalid UTF-8 and NUL bytes in paths and queries, JSON nested 100,000 deep.

Every such request gets a clear 4xx reply or a closed connection (a listing of a folder that cannot be
read keeps its own 500 "media directory unavailable"); after each one the agent still serves /health
and its files are exactly as they were: no change to state.json or config.json, nothing new in the
data folder but the log."""
import os
import unittest

import agentlib
from agentlib import request

HOST = b"Host: 127.0.0.1:19422\r\n"
TEN_MB = 10 * 1024 * 1024


def send_raw(data, timeout=15):
    """Sends `data`, shuts the sending side and returns what the agent answers."""
    return agentlib.raw(data, timeout=timeout, half_close=True)


def status_of(reply):
    """The status code of the first reply, or None for a connection closed without one."""
    if not reply:
        return None
    line = reply.split(b"\r\n", 1)[0]
    parts = line.split(b" ")
    if len(parts) < 2 or not parts[0].startswith(b"HTTP/1.") or not parts[1].isdigit():
        raise AssertionError("not an HTTP reply: %r" % reply[:200])
    return int(parts[1])


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


def get(target, extra=b""):
    return b"GET " + target + b" HTTP/1.1\r\n" + HOST + extra + b"\r\n"


def post_config(body, extra=b""):
    return (b"POST /integrations/qb/config HTTP/1.1\r\n" + HOST + b"Content-Type: application/json\r\n" +
            b"Content-Length: " + str(len(body)).encode() + b"\r\n" + extra + b"\r\n" + body)


def chunked(body, size=65536):
    out = []
    for i in range(0, len(body), size):
        piece = body[i:i + size]
        out.append(b"%x\r\n" % len(piece) + piece + b"\r\n")
    return b"".join(out) + b"0\r\n\r\n"


class BadInputTest(agentlib.PrefixTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.agent = agentlib.fresh_agent(cls.prefix)
        cls.media = agentlib.media_dir(cls.agent)
        agentlib.make_files(cls.media, {"Movies/film.mkv": 1})
        cls.agent.start()
        agentlib.pair()

    @classmethod
    def tearDownClass(cls):
        cls.agent.kill()
        super().tearDownClass()

    def snapshot(self):
        """Every file of the data folder but the log, with its bytes."""
        out = {}
        for folder, _, names in os.walk(self.agent.data_dir):
            for n in names:
                path = os.path.join(folder, n)
                if os.path.relpath(path, self.agent.data_dir) == os.path.join("logs", "agent.log"):
                    continue
                with open(path, "rb") as f:
                    out[os.path.relpath(path, self.agent.data_dir)] = f.read()
        return out

    def assert_still_serving(self, before, what):
        status, _, _ = request("GET", "/health", timeout=30)
        self.assertEqual(status, 200, "%s: /health afterwards" % what)
        self.assertEqual(self.snapshot(), before, "%s: the data folder changed" % what)

    def check_cases(self, cases, allowed=()):
        """Each case is (name, bytes) or (name, bytes, statuses also allowed); it must get a 4xx (or one of
        the allowed statuses) or a closed connection."""
        for case in cases:
            name, data = case[:2]
            ok = tuple(allowed) + (tuple(case[2]) if len(case) > 2 else ())
            with self.subTest(name):
                before = self.snapshot()
                reply = send_raw(data)
                status = status_of(reply)
                if status is not None and status not in ok:
                    self.assertTrue(400 <= status < 500, "%s: answered %r" % (name, reply[:300]))
                self.assert_still_serving(before, name)

    def test_malformed_request_lines(self):
        self.check_cases([
            ("garbage", b"GARBAGE\r\n\r\n"),
            ("method alone", b"GET\r\n\r\n"),
            ("no version", b"GET /health\r\n\r\n"),
            ("unknown version", b"GET /health HTTP/9.9\r\n" + HOST + b"\r\n"),
            ("words after the version", b"GET /health HTTP/1.1 extra\r\n" + HOST + b"\r\n"),
            ("two spaces", b"GET  /health HTTP/1.1\r\n" + HOST + b"\r\n"),
            ("NUL in the method", b"G\x00T /health HTTP/1.1\r\n" + HOST + b"\r\n"),
            ("binary", bytes(range(256)) * 4 + b"\r\n\r\n"),
            ("target without a slash", get(b"health")),
            ("bad percent escape", get(b"/%zz")),
            ("bare line feeds", b"GET /health HTTP/1.1\n" + HOST.replace(b"\r\n", b"\n") + b"\n"),
            ("space in the target", b"GET /hea lth HTTP/1.1\r\n" + HOST + b"\r\n"),
        ])

    def test_malformed_headers(self):
        self.check_cases([
            ("no colon", b"GET /health HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"),
            ("space before the colon", b"GET /health HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n"),
            # A folded line may be taken as a space (RFC 7230, 3.2.4), which the parser does.
            ("folded line", get(b"/health", b"X-A: 1\r\n  folded\r\n"), (200,)),
            ("NUL in a value", get(b"/health", b"X-A: a\x00b\r\n")),
            ("control byte in a name", get(b"/health", b"X\x01A: 1\r\n")),
            ("length not a number", post_config(b"{}", b"").replace(b"Content-Length: 2", b"Content-Length: abc")),
            ("negative length", post_config(b"{}").replace(b"Content-Length: 2", b"Content-Length: -1")),
            ("two lengths", post_config(b"{}", b"Content-Length: 5\r\n")),
            ("bad chunk size", b"POST /integrations/qb/config HTTP/1.1\r\n" + HOST +
             b"Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"),
            ("unknown transfer coding", b"POST /integrations/qb/config HTTP/1.1\r\n" + HOST +
             b"Transfer-Encoding: gzip\r\n\r\n{}", (501,)),
            ("body shorter than its length", post_config(b"{}").replace(b"Content-Length: 2", b"Content-Length: 900")),
        ])

    def test_headers_over_the_limit(self):
        # A field value of 65,534 bytes or more is past what the HTTP parser can hold at all; the header
        # limit refuses it, and anything much smaller, before the parser is asked to keep it.
        for size in (20 * 1024, 65534, 65535, 200 * 1024):
            with self.subTest("one header value of %d bytes" % size):
                reply = send_raw(get(b"/health", b"X-A: " + b"a" * size + b"\r\n"))
                self.assertEqual(status_of(reply), 431, reply[:300])
                self.assert_still_serving(self.snapshot(), "a header value of %d bytes" % size)
        self.check_cases([
            ("one header of 1.5 MB", get(b"/health", b"X-Big: " + b"a" * (1536 * 1024) + b"\r\n")),
            ("20,000 headers", get(b"/health", b"".join(b"X-H%d: %s\r\n" % (i, b"v" * 90) for i in range(20000)))),
            ("a target of 1.5 MB", get(b"/" + b"a" * (1536 * 1024))),
        ])

    def test_transfer_codings_the_server_does_not_implement(self):
        # Taken as "no body", the rest of the bytes would be read as a second request that no client sent.
        hidden = b"GET /smuggled HTTP/1.1\r\n" + HOST + b"\r\n"
        for coding in (b"xchunked", b"gzip", b"gzip, chunked", b"chunked, identity", b"identity"):
            with self.subTest(coding):
                before = self.snapshot()
                reply = send_raw(b"POST /health HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: " + coding + b"\r\n\r\n" +
                                 hidden)
                self.assertEqual(status_of(reply), 501, reply[:300])
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, reply)
                self.assertIn(b"Connection: close", reply)
                self.assert_still_serving(before, coding)
        self.assertNotIn("/smuggled", self.agent.log_text())

    def test_ten_megabyte_bodies_to_the_config_endpoint(self):
        big = b'{"enabled": false, "base_url": "' + b"x" * (TEN_MB - 40) + b'"}'
        self.check_cases([
            ("10 MB with a length", post_config(big)),
            ("10 MB chunked", b"POST /integrations/qb/config HTTP/1.1\r\n" + HOST +
             b"Transfer-Encoding: chunked\r\n\r\n" + chunked(big)),
            ("10 MB of white space", post_config(b" " * TEN_MB + b"{}")),
        ])

    def test_invalid_utf8_and_nul_in_paths_and_queries(self):
        self.check_cases([
            ("invalid UTF-8 in the path", get(b"/health%FF%FE")),
            ("NUL in the path", get(b"/health%00")),
            ("raw NUL in the target", get(b"/health\x00")),
            ("raw bytes above 127 in the target", get(b"/h\xffealth")),
            ("invalid UTF-8 in a path to redirect", get(b"//health%C3%28"), (301,)),
            ("NUL in a listing path that climbs", get(b"/media/list?path=Movies%00/../..")),
            ("raw NUL in the query", get(b"/media/list?path=\x00")),
            ("invalid UTF-8 in the configuration", post_config(b'{"enabled": false, "base_url": "\xff\xfe\x00"}')),
        ])
        # A folder that cannot be read is the listing's own 500: the NUL must not cut the path short and
        # list another folder instead.
        self.check_cases([
            ("invalid UTF-8 as the listing path", get(b"/media/list?path=%FF%FE")),
            ("NUL in the listing path", get(b"/media/list?path=%00")),
            ("NUL after a real folder", get(b"/media/list?path=Movies%00x")),
            ("NUL in the middle of a real folder", get(b"/media/list?path=Mov%00ies")),
        ], allowed=(500,))
        reply = send_raw(get(b"/media/list?path=Movies%00x"))
        self.assertEqual((status_of(reply), body_of(reply)), (500, b"media directory unavailable\n"), reply[:300])

    def test_invalid_utf8_in_a_json_string_is_a_bad_request(self):
        # Read as U+FFFD, the password kept would not be the one sent: the whole body is refused instead,
        # in a value or in a key, and the settings stay as they were.
        for name, bad in (("a raw 0xFF", b"\xff"), ("an overlong slash", b"\xc0\xaf"),
                          ("a surrogate", b"\xed\xa0\x80"), ("a cut sequence", b"\xe2\x82"),
                          ("Latin-1 text", b"pass\xe9")):
            for where in ("password", "key"):
                with self.subTest(name, where=where):
                    password = b"p" + bad + b"w" if where == "password" else b"pw"
                    key = b"password" + (bad if where == "key" else b"")
                    body = (b'{"enabled": true, "base_url": "http://127.0.0.1:8080", "username": "admin", "' + key +
                            b'": "' + password + b'"}')
                    before = self.snapshot()
                    reply = send_raw(post_config(body))
                    self.assertEqual((status_of(reply), body_of(reply)), (400, b"bad request\n"), reply[:300])
                    self.assert_still_serving(before, name)
        # The same body in valid UTF-8 is taken, with the password byte for byte.
        reply = send_raw(post_config(b'{"enabled": false, "base_url": "", "username": "", "password": "p\xc3\xa9w"}'))
        self.assertEqual(status_of(reply), 200, reply[:300])

    def test_json_nested_100000_deep(self):
        arrays = b"[" * 100000 + b"]" * 100000
        objects = b'{"a":' * 100000 + b"1" + b"}" * 100000
        self.check_cases([
            ("arrays", post_config(arrays)),
            ("objects", post_config(objects)),
            ("arrays under a key", post_config(b'{"enabled": ' + arrays + b"}")),
            ("unclosed", post_config(b"[" * 100000)),
        ])
        reply = send_raw(post_config(arrays))
        self.assertEqual((status_of(reply), body_of(reply)), (400, b"bad request\n"))


if __name__ == "__main__":
    agentlib.main()
