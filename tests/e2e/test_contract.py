"""The API document docs/api/openapi.yaml: it is valid OpenAPI 3.1 (when openapi-spec-validator is
installed; otherwise the check says it is skipped), the reply check of contract.py refuses replies the
document does not describe, and every route of a running agent, paired and not, answers as described
(agentlib's request helper checks each reply)."""
import json
import unittest

import agentlib
import contract
from agentlib import request

JSON = ("Content-Type", "application/json")
TEXT = ("Content-Type", "text/plain; charset=utf-8")
NOSNIFF = ("X-Content-Type-Options", "nosniff")
HEALTH = {"name": "HALDOAgent", "version": "v6", "hostname": "pc", "pid": 7, "started_at": "2026-12-14T10:00:00Z",
          "uptime_sec": 3, "service_mode": False, "time_utc": "2026-12-14T10:00:03Z"}


def body(doc):
    return (json.dumps(doc, indent=2) + "\n").encode()


def without(doc, key):
    return {k: v for k, v in doc.items() if k != key}


class DocumentTest(unittest.TestCase):
    def test_document_is_valid_openapi_3_1(self):
        document = contract.load_document()
        self.assertEqual(document["openapi"][:4], "3.1.")
        reason = contract.check_openapi(document)
        if reason:
            self.skipTest("OpenAPI 3.1 check SKIPPED, not passed: " + reason)

    def test_every_route_has_one_operation_with_an_example(self):
        routes = {"/health": "get", "/pair/start": "post", "/pair/status": "get", "/pair/approve": "post",
                  "/pair/info": "get", "/media/list": "get", "/media/rescan": "post", "/stats": "get",
                  "/host": "get", "/integrations/qb/config": "post", "/integrations/qb/test": "post",
                  "/integrations/qb/summary": "get"}
        paths = contract.load_document()["paths"]
        self.assertEqual(set(paths), set(routes))
        c = contract.contract()
        for path, method in routes.items():
            item = paths[path]
            self.assertEqual([m for m in contract.METHODS if m in item], [method], path)
            ok = c.resolve(item[method]["responses"]["200"])["content"]["application/json"]
            self.assertTrue("example" in ok or "examples" in ok, path)
            examples = [ok["example"]] if "example" in ok else [e["value"] for e in ok["examples"].values()]
            for e in examples:  # the examples themselves follow the schema
                c.check(method.upper(), path, 200, [JSON], body(e))


class ReplyCheckTest(unittest.TestCase):
    """A table of replies: the ones the document describes pass, deliberately wrong ones fail."""

    def test_replies(self):
        c = contract.contract()
        good = [
            ("health", "GET", "/health", 200, [JSON], body(HEALTH)),
            ("pairing required", "GET", "/stats", 403, [TEXT, NOSNIFF], b"pairing required\n"),
            ("method not allowed", "HEAD", "/health", 405, [TEXT, NOSNIFF], b""),
            ("method in lower case", "get", "/host", 405, [TEXT, NOSNIFF], b"method not allowed\n"),
            ("unknown path", "GET", "/nothing", 404, [TEXT, NOSNIFF], b"404 page not found\n"),
            ("redirect of a GET", "GET", "//health?x=1", 301,
             [("Location", "/health?x=1"), ("Content-Type", "text/html; charset=utf-8")],
             b'<a href="/health?x=1">Moved Permanently</a>.\n\n'),
            ("redirect of a POST", "POST", "/pair/../pair/start", 301, [("Location", "/pair/start")], b""),
            ("no code", "POST", "/pair/approve", 400, [JSON], body({"error": "no_active_pair_code"})),
            ("settings rejected", "POST", "/integrations/qb/config", 400, [JSON], body({"error": "BAD_CONFIG"})),
            ("settings undecodable", "POST", "/integrations/qb/config", 400, [TEXT, NOSNIFF], b"bad request\n"),
            ("test failed", "POST", "/integrations/qb/test", 200, [JSON],
             body({"detail": "qbittorrent disabled", "error": "BAD_CONFIG", "ok": False})),
            ("cpu not read yet", "GET", "/host", 200, [JSON], body({
                "hostname": "", "uptime_sec": 5, "cpu": {"usage_pct": None},
                "memory": {"total_mb": 1, "used_mb": 0, "usage_pct": 0}, "disks": [],
                "process": {"pid": 1, "rss_mb": 0, "goroutines": 1}, "time_utc": "2026-12-14T10:00:03Z"})),
        ]
        wrong = [
            ("status not declared", "GET", "/health", 201, [JSON], body(HEALTH)),
            ("500 not declared for /health", "GET", "/health", 500, [TEXT, NOSNIFF], b"oops\n"),
            ("charset on JSON", "GET", "/health", 200, [("Content-Type", "application/json; charset=utf-8")],
             body(HEALTH)),
            ("no Content-Type", "GET", "/health", 200, [], body(HEALTH)),
            ("key missing", "GET", "/health", 200, [JSON], body(without(HEALTH, "pid"))),
            ("key not described", "GET", "/health", 200, [JSON], body(dict(HEALTH, extra=1))),
            ("wrong type", "GET", "/health", 200, [JSON], body(dict(HEALTH, uptime_sec="3"))),
            ("wrong constant", "GET", "/health", 200, [JSON], body(dict(HEALTH, version="v7"))),
            ("time with a fraction", "GET", "/health", 200, [JSON],
             body(dict(HEALTH, time_utc="2026-12-14T10:00:03.5Z"))),
            ("not JSON", "GET", "/health", 200, [JSON], b"{"),
            ("text without its line feed", "GET", "/stats", 403, [TEXT, NOSNIFF], b"pairing required"),
            ("another text", "GET", "/stats", 403, [TEXT, NOSNIFF], b"not paired\n"),
            ("nosniff missing", "GET", "/stats", 403, [TEXT], b"pairing required\n"),
            ("forbidden for a loopback request", "GET", "/health", 403, [TEXT, NOSNIFF], b"forbidden\n"),
            ("pairing gate on an open route", "GET", "/health", 403, [TEXT, NOSNIFF], b"pairing required\n"),
            ("JSON for a plain-text error", "GET", "/stats", 403, [JSON], body({"error": "pairing required"})),
            ("404 for a known path", "GET", "/health", 404, [TEXT, NOSNIFF], b"404 page not found\n"),
            ("405 for the accepted method", "GET", "/health", 405, [TEXT, NOSNIFF], b"method not allowed\n"),
            ("redirect of a canonical path", "GET", "/health", 301, [("Location", "/health")], b""),
            ("page over the cap", "GET", "/media/list", 200, [JSON], body({
                "media_root": "/m", "path": "", "entries": [], "total_entries": 0, "total_files": 0,
                "total_bytes": 0, "offset": 0, "limit": 5000})),
            ("password shown", "POST", "/integrations/qb/config", 200, [JSON], body({
                "enabled": True, "base_url": "http://127.0.0.1:8080", "username": "u", "password": "secret"})),
            ("unknown error code", "GET", "/integrations/qb/summary", 400, [JSON],
             body({"detail": "x", "error": "TIMEOUT"})),
            ("a count below zero", "GET", "/integrations/qb/summary", 200,
             [JSON], body({"dl_kbps": 0, "ul_kbps": 0, "active": -1, "paused": 1, "total": 0})),
        ]
        for name, method, target, status, headers, data in good:
            with self.subTest(name):
                c.check(method, target, status, headers, data, request_headers={"Host": "127.0.0.1:19422"})
        for name, method, target, status, headers, data in wrong:
            with self.subTest(name):
                with self.assertRaises(contract.ContractError):
                    c.check(method, target, status, headers, data, request_headers={"Host": "127.0.0.1:19422"})

    def test_forbidden_is_described_for_foreign_hosts_and_origins(self):
        c = contract.contract()
        for hdrs in ({"Host": "evil.example:19422"}, {"Host": "127.0.0.1", "Origin": "http://evil.example"}):
            c.check("GET", "/health", 403, [TEXT, NOSNIFF], b"forbidden\n", request_headers=hdrs)

    def test_raw_replies(self):
        c = contract.contract()
        ok = (b"HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
              b"X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\n\r\n")
        c.check_raw(b"HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ok)
        c.check_raw(b"GARBAGE\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                        b"Connection: close\r\n\r\n400 Bad Request")
        chunked = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + b"%x\r\n" % len(body(HEALTH)) + body(HEALTH) + b"\r\n0\r\n\r\n")
        c.check_raw(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", chunked)
        c.check_raw(b"", b"")  # a connection closed without a reply
        for name, request_bytes, reply in [
            ("undeclared status", b"GARBAGE\r\n\r\n", b"HTTP/1.1 418 I'm a teapot\r\nContent-Length: 0\r\n\r\n"),
            ("second reply undescribed", b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
             chunked + b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi"),
            ("not HTTP", b"GET /health HTTP/1.1\r\n\r\n", b"hello"),
        ]:
            with self.subTest(name):
                with self.assertRaises(contract.ContractError):
                    c.check_raw(request_bytes, reply)


class LiveTest(agentlib.PrefixTestCase):
    """Every route of a running agent, unpaired and paired; request() holds each reply to the document."""

    def test_every_route(self):
        a = self.new_agent()
        a.start()
        gated = [("GET", "/media/list"), ("POST", "/media/rescan"), ("GET", "/stats"), ("GET", "/host"),
                 ("POST", "/integrations/qb/config"), ("POST", "/integrations/qb/test"),
                 ("GET", "/integrations/qb/summary")]
        for method, path in gated:
            self.assertEqual(request(method, path, body="")[0], 403, path)
            other = "POST" if method == "GET" else "GET"
            self.assertEqual(request(other, path, body="")[0], 405, path)
        self.assertEqual(request("GET", "/nowhere")[0], 404)
        self.assertEqual(request("GET", "//health")[0], 301)
        self.assertEqual(request("POST", "/pair/approve")[0], 400)
        self.assertEqual(request("GET", "/pair/status")[0], 200)
        self.assertEqual(request("GET", "/pair/info")[0], 200)
        agentlib.pair()
        self.assertEqual(request("GET", "/pair/status")[0], 200)
        self.assertEqual(request("GET", "/media/list?path=..")[0], 400)
        self.assertEqual(request("GET", "/media/list?path=missing")[0], 500)
        for method, path, data in [("GET", "/health", None), ("POST", "/media/rescan", None), ("GET", "/stats", None),
                                   ("GET", "/host", None), ("POST", "/integrations/qb/config", "{}"),
                                   ("POST", "/integrations/qb/config", '{"enabled": "true"}'),
                                   ("POST", "/integrations/qb/config", '{"enabled": true, "base_url": "x:1"}'),
                                   ("POST", "/integrations/qb/test", None),
                                   ("GET", "/integrations/qb/summary", None),
                                   ("GET", "/health", None)]:
            request(method, path, body=data, timeout=60)
        self.assertEqual(a.interrupt(), 0)


if __name__ == "__main__":
    agentlib.main()
