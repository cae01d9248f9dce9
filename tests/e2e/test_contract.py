"""The API document docs/api/openapi.yaml: it is valid OpenAPI 3.1 (when openapi-spec-validator is
installed; otherwise the check says it is skipped), it reads the same in every YAML parser, Redocly CLI
and Spectral (tools/api, installed by scripts/setup.sh) find nothing in it, every operation lists every
status its route can answer, its timings agree with the agent's sources and the README, the reply
check of contract.py refuses replies the document does not describe, and every route of a running
agent, paired and not, answers as described (agentlib's request helper checks each reply)."""
import json
import os
import re
import subprocess
import unittest

import yaml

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
        routes = ROUTES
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


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOLS = os.path.join(SOURCE, "tools", "api")
ROUTES = {"/health": "get", "/pair/start": "post", "/pair/status": "get", "/pair/approve": "post",
          "/pair/info": "get", "/pair/revoke": "post", "/media/list": "get", "/media/rescan": "post", "/stats": "get",
          "/host": "get", "/integrations/qb/config": "post", "/integrations/qb/test": "post",
          "/integrations/qb/summary": "get"}
GATED = {"/pair/revoke", "/media/list", "/media/rescan", "/stats", "/host", "/integrations/qb/config", "/integrations/qb/test",
         "/integrations/qb/summary"}


def read(*parts):
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as f:
        return f.read()


def walk(node, where=""):
    """(path, value) for every value of a loaded document."""
    yield where, node
    if isinstance(node, dict):
        for k, v in node.items():
            yield from walk(v, "%s/%s" % (where, k))
    elif isinstance(node, list):
        for i, v in enumerate(node):
            yield from walk(v, "%s/%d" % (where, i))


class ParsingTest(unittest.TestCase):
    """What every YAML parser agrees on: a plain scalar with ", " inside a flow mapping ends at the comma
    and leaves a key with a null value; an unquoted date becomes a date in YAML 1.1 parsers only."""

    def test_no_null_and_only_json_values(self):
        for where, value in walk(contract.load_document()):
            with self.subTest(where):
                self.assertIsNotNone(value, "a key with a null value (a plain scalar cut at a comma?)")
                self.assertIsInstance(value, (str, int, float, bool, list, dict))

    def test_every_description_is_quoted_or_a_block(self):
        def nodes(node):
            if isinstance(node, yaml.MappingNode):
                for k, v in node.value:
                    if k.value == "description" and isinstance(v, yaml.ScalarNode):
                        yield k.start_mark.line + 1, v
                    yield from nodes(v)
            elif isinstance(node, yaml.SequenceNode):
                for v in node.value:
                    yield from nodes(v)
        with open(contract.DOCUMENT, encoding="utf-8") as f:
            found = list(nodes(yaml.compose(f)))
        self.assertGreater(len(found), 100)
        plain = [line for line, v in found if v.style not in ("'", '"', "|", ">")]
        self.assertEqual(plain, [], "descriptions written as plain scalars, at these lines")

    def test_the_check_catches_a_description_cut_at_a_comma(self):
        cut = yaml.safe_load("x: {type: integer, description: sum of sizes, in bytes}")
        self.assertIn(None, cut["x"].values())


class CompletenessTest(unittest.TestCase):
    def test_every_operation_lists_every_status_of_its_route(self):
        document = contract.load_document()
        c = contract.contract()
        self.assertNotIn("securitySchemes", document.get("components", {}), "pairing is a gate, not a credential")
        for path, method in ROUTES.items():
            op = document["paths"][path][method]
            with self.subTest(path):
                self.assertNotIn("security", op)
                self.assertIs(op["x-pairing-required"], path in GATED)
                self.assertEqual(op["description"].startswith("Needs pairing"), path in GATED)
                statuses = set(op["responses"])
                self.assertLessEqual({"200", "403", "405", "413", "431", "501"}, statuses)
                forbidden = c.resolve(op["responses"]["403"])["content"]["text/plain; charset=utf-8"]["schema"]
                texts = set(forbidden.get("enum", [forbidden.get("const")]))
                self.assertEqual(texts, {"forbidden\n", "pairing required\n"} if path in GATED else {"forbidden\n"})
                for status, response in op["responses"].items():
                    content = c.resolve(response).get("content")
                    self.assertTrue(content, "%s without a content type" % status)
                    if (path, status) != ("/integrations/qb/config", "400"):
                        self.assertEqual(len(content), 1, "%s has %s" % (status, sorted(content)))

    def test_every_component_is_referenced(self):
        document = contract.load_document()
        text = json.dumps(document)
        for kind, items in document["components"].items():
            for name in items:
                with self.subTest("%s/%s" % (kind, name)):
                    self.assertIn('"#/components/%s/%s"' % (kind, name), text)


# Each fact of the agent's timings and limits: where the agent's sources fix it (file, pattern, unit),
# and the phrases that state it in the document and the README; every such phrase must carry the same
# number, and each must be there at least once.
FACTS = [
    ("read_timeout_sec", ("src/api/http_server.h", r"readTimeout\{(\d+)\}", 1000),
     [r"(\d+) s\s+to read a request"]),
    ("write_timeout_sec", ("src/api/http_server.h", r"writeTimeout\{(\d+)\}", 1000),
     [r"(\d+)-second limit", r"(\d+) s from the end of its header"]),
    ("idle_timeout_sec", ("src/api/http_server.h", r"idleTimeout\{(\d+)\}", 1000),
     [r"(\d+) s for an idle"]),
    ("pair_code_lifetime_sec", ("src/pairing/pair_code.h", r"pairCodeLifetime\{(\d+)\}", 1),
     [r"valid for (\d+) seconds"]),
    ("host_cache_sec", ("src/host/host_cache.cpp", r"hostCacheLife = std::chrono::seconds\((\d+)\)", 1),
     [r"cached for (\d+) seconds"]),
    ("qb_request_timeout_sec", ("src/qb/qb_operations.cpp", r"qbRequestTimeout\{(\d+)\}", 1000),
     [r"ends within\s+(\d+) seconds"]),
    ("qb_summary_budget_sec", ("src/qb/qb_operations.h", r"qbSummaryBudget\{(\d+)\}", 1000),
     [r"budget of (\d+) seconds", r"within about (\d+)\s+seconds, before"]),
    ("request_body_limit_bytes", ("src/api/http_server.h", r"bodyLimit = 1 << (\d+);", "shift"),
     [r"body over (\d+) MiB"]),
    ("request_header_limit_bytes", ("src/api/http_server.h", r"headerLimit = (\d+) \* 1024", "KiB"),
     [r"headers over (\d+) KiB"]),
]
# Claims that an earlier text made and the agent does not keep.
STALE = [r"about 15 seconds", r"up to about 15"]


def source_value(path, pattern, unit):
    m = re.search(pattern, read(*path.split("/")))
    if not m:
        raise AssertionError("%s no longer has %r" % (path, pattern))
    n = int(m.group(1))
    return {1: n, 1000: n // 1000, "shift": 1 << n, "KiB": n * 1024}[unit]


def stated(value, phrase_fact):
    """How a phrase states a fact's value: MiB and KiB phrases give the limit in those units."""
    return {"request_body_limit_bytes": value >> 20, "request_header_limit_bytes": value >> 10}.get(phrase_fact, value)


class TimingsTest(unittest.TestCase):
    """One story: the sources, x-timings, the document's texts and the README state the same numbers."""

    def test_sources_document_and_readme_agree(self):
        document = contract.load_document()
        texts = {"docs/api/openapi.yaml": "\n".join(v for _, v in walk(document) if isinstance(v, str)),
                 "README.md": read("README.md")}
        self.assertEqual(set(document["x-timings"]), {name for name, _, _ in FACTS})
        for name, source, phrases in FACTS:
            with self.subTest(name):
                value = source_value(*source)
                self.assertEqual(document["x-timings"][name], value, "x-timings against %s" % source[0])
                for where, text in texts.items():
                    found = [int(n) for p in phrases for n in re.findall(p, text)]
                    self.assertTrue(found, "%s states no %s (%s)" % (where, name, phrases))
                    self.assertEqual(set(found), {stated(value, name)}, "%s: %s" % (where, name))
        for where, text in texts.items():
            for stale in STALE:
                self.assertIsNone(re.search(stale, text), "%s still says %r" % (where, stale))


class LintTest(unittest.TestCase):
    """Redocly CLI (recommended rules, tools/api/redocly.yaml) and Spectral (spectral:oas,
    tools/api/.spectral.yaml): no error and no warning. One ctest test per linter."""

    split_tests = True

    def tool(self, name, *args):
        exe = os.path.join(TOOLS, "node_modules", ".bin", name)
        if not os.path.exists(exe):
            self.fail("%s is not installed: run scripts/setup.sh (npm ci in tools/api)" % name)
        env = dict(os.environ, REDOCLY_TELEMETRY="off", REDOCLY_SUPPRESS_UPDATE_NOTICE="true", NO_COLOR="1")
        return subprocess.run([exe] + list(args), cwd=TOOLS, capture_output=True, text=True, env=env,
                              stdin=subprocess.DEVNULL, timeout=300)

    def test_redocly_recommended(self):
        p = self.tool("redocly", "lint", "--format=json", contract.DOCUMENT)
        report = json.loads(p.stdout)
        problems = ["%s %s: %s" % (x["severity"], x["ruleId"], x["message"]) for x in report["problems"]]
        self.assertEqual((report["totals"]["errors"], report["totals"]["warnings"]), (0, 0), "\n".join(problems))

    def test_spectral_oas(self):
        p = self.tool("spectral", "lint", "--format=json", "--fail-severity=hint", "--quiet", contract.DOCUMENT)
        results = json.loads(p.stdout or "[]")
        self.assertEqual(["%s:%s %s: %s" % (r.get("source", ""), r["range"]["start"]["line"] + 1, r["code"],
                                            r["message"]) for r in results], [])
        self.assertEqual(p.returncode, 0, p.stderr)


class ReplyCheckTest(unittest.TestCase):
    """A table of replies: the ones the document describes pass, deliberately wrong ones fail."""

    def test_replies(self):
        c = contract.contract()
        good = [
            ("health", "GET", "/health", 200, [JSON], body(HEALTH)),
            ("pairing required", "GET", "/stats", 403, [TEXT, NOSNIFF], b"pairing required\n"),
            ("method not allowed", "HEAD", "/health", 405, [TEXT, NOSNIFF, ("Allow", "GET")], b""),
            ("method in lower case", "get", "/host", 405, [TEXT, NOSNIFF, ("Allow", "GET")], b"method not allowed\n"),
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
            ("forbidden for a loopback request to a gated route", "GET", "/stats", 403, [TEXT, NOSNIFF],
             b"forbidden\n"),
            ("405 from an operation for its own method", "POST", "/pair/start", 405, [TEXT, NOSNIFF],
             b"method not allowed\n"),
            ("pairing gate on an open route", "GET", "/health", 403, [TEXT, NOSNIFF], b"pairing required\n"),
            ("JSON for a plain-text error", "GET", "/stats", 403, [JSON], body({"error": "pairing required"})),
            ("404 for a known path", "GET", "/health", 404, [TEXT, NOSNIFF], b"404 page not found\n"),
            ("405 for the accepted method", "GET", "/health", 405, [TEXT, NOSNIFF, ("Allow", "GET")],
             b"method not allowed\n"),
            ("405 without Allow", "HEAD", "/health", 405, [TEXT, NOSNIFF], b""),
            ("405 with another Allow", "HEAD", "/health", 405, [TEXT, NOSNIFF, ("Allow", "GET, HEAD")], b""),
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
        for hdrs in ({"Host": "evil.example:19422"}, {"Host": "127.0.0.1", "Origin": "http://evil.example"},
                     {"Host": "127.0.0.1", "Origin": "http://localhost:8000"},
                     {"Host": "127.0.0.1", "Upgrade": "websocket"},
                     {"Host": "127.0.0.1", "Sec-Fetch-Site": "same-site"}):
            for path in ("/health", "/stats", "/nowhere"):
                c.check("GET", path, 403, [TEXT, NOSNIFF], b"forbidden\n", request_headers=hdrs)

    def test_raw_replies(self):
        c = contract.contract()
        ok = (b"HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
              b"X-Content-Type-Options: nosniff\r\nAllow: GET\r\nContent-Length: 19\r\n\r\n")
        c.check_raw(b"HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ok)
        # An interim 100 Continue before the final reply is skipped.
        c.check_raw(b"POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
                    b"HTTP/1.1 100 Continue\r\n\r\n" + ok.replace(b"\r\n\r\n", b"\r\n\r\nmethod not allowed\n", 1))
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
