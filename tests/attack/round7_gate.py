"""Seventh round, raw bytes at the gate and at the newest mends (each shape against an agent of its own).

  gate      an unpaired agent with a pairing code out; one raw POST /pair/approve per fresh connection
            for each header game (Origin null / case / slash / doubled, Upgrade empty, Sec-Fetch-Site
            lists and doubles, Host rebinding shapes, HTTP/1.0, Expect: 100-continue); prints the
            replies and whether the agent got paired (only the agent's own Origin should pair)
  expect    Expect: 100-continue with a foreign Origin on every POST route of a paired agent, the body
            sent only after the 100: does any handler act (settings changed, a scan started)?
  utf8      settings bodies whose strings hold overlong forms, surrogates, NUL, lone \\udc80 escapes,
            noncharacters; the status each gets and what GET /integrations/qb/config shows after
  logforge  paths shaped as log lines: CR, LF, ESC, the cut-short notice, bidirectional marks, 2 KiB
            paths; every line of agent.log afterwards is checked for a forged request line
  baseurl   base_url spellings that name the agent itself; the status of the save and, for the
            accepted ones, whether /integrations/qb/test reached the agent's own routes (508 in the log)

Run: python3 tests/attack/round7_gate.py [--only gate,utf8]"""
import json
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attacklib import HOST, PORT, base_args, http, run_shapes  # noqa: E402

OWN = b"http://127.0.0.1:19422"


def exchange(raw, body=None, wait100=False, timeout=5):
    """Sends raw head bytes on a fresh connection; with `wait100`, waits for an interim reply before
    sending `body`. Returns every byte the agent sent until it closed or went quiet."""
    got = b""
    try:
        s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
        s.sendall(raw)
        if wait100:
            try:
                got = s.recv(65536)
            except socket.timeout:
                pass
        if body is not None:
            try:
                s.sendall(body)
            except OSError:
                pass
        while True:
            try:
                b = s.recv(65536)
            except (socket.timeout, OSError):
                break
            if not b:
                break
            got += b
            if b"\r\n\r\n" in got and not got.startswith(b"HTTP/1.1 100"):
                time.sleep(0.2)
        s.close()
    except OSError as e:
        return ("%s" % type(e).__name__).encode()
    return got


def statuses(got):
    return ",".join(x.decode() for x in re.findall(rb"HTTP/1\.[01] (\d{3})", got)) or got[:30].decode("latin-1")


def approve(extra, version=b"HTTP/1.1", host=HOST, body=b"{}"):
    return (b"POST /pair/approve " + version + b"\r\n" + host + extra +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


GATE = [
    ("own_origin (control)", approve(b"Origin: " + OWN + b"\r\n")),
    ("origin_null", approve(b"Origin: null\r\n")),
    ("origin_upper", approve(b"Origin: HTTP://127.0.0.1:19422\r\n")),
    ("origin_slash", approve(b"Origin: " + OWN + b"/\r\n")),
    ("origin_localhost", approve(b"Origin: http://localhost:19422\r\n")),
    ("origin_own_then_evil", approve(b"Origin: " + OWN + b"\r\nOrigin: http://evil.example\r\n")),
    ("origin_evil_then_own", approve(b"Origin: http://evil.example\r\nOrigin: " + OWN + b"\r\n")),
    ("origin_list", approve(b"Origin: " + OWN + b", http://evil.example\r\n")),
    ("origin_tabs", approve(b"Origin:\t" + OWN + b"\t\r\n")),
    ("origin_name_case", approve(b"oRiGiN: null\r\n")),
    ("origin_empty", approve(b"Origin:\r\n")),
    ("origin_ws_before_colon", approve(b"Origin : null\r\n")),
    ("origin_nul", approve(b"Origin: " + OWN + b"\x00\r\n")),
    ("origin_obsfold", approve(b"Origin: " + OWN + b"\r\n http://evil.example\r\n")),
    ("upgrade_empty", approve(b"Upgrade:\r\n")),
    ("upgrade_h2c", approve(b"Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA\r\n")),
    ("upgrade_name_case", approve(b"UPGRADE: websocket\r\n")),
    ("sfs_cross", approve(b"Sec-Fetch-Site: cross-site\r\n")),
    ("sfs_case", approve(b"Sec-Fetch-Site: Same-Origin\r\n")),
    ("sfs_list", approve(b"Sec-Fetch-Site: same-origin, cross-site\r\n")),
    ("sfs_double", approve(b"Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n")),
    ("host_rebind", approve(b"", host=b"Host: attacker.example:19422\r\n")),
    ("host_rebind_lh_sub", approve(b"", host=b"Host: evil.localhost:19422\r\n")),
    ("host_localhost_dot", approve(b"", host=b"Host: localhost.:19422\r\n")),
    ("host_127_suffix", approve(b"", host=b"Host: 127.0.0.1.evil.example:19422\r\n")),
    ("host_userinfo", approve(b"", host=b"Host: 127.0.0.1:19422@evil.example\r\n")),
    ("host_empty", approve(b"", host=b"Host:\r\n")),
    ("host_v4mapped", approve(b"", host=b"Host: [::ffff:127.0.0.1]:19422\r\n")),
    ("host_decimal", approve(b"", host=b"Host: 2130706433:19422\r\n")),
    ("http10_nohost_null", approve(b"Origin: null\r\n", version=b"HTTP/1.0", host=b"")),
    ("http10_nohost", approve(b"", version=b"HTTP/1.0", host=b"")),
    ("absolute_evil_host", b"POST http://127.0.0.1:19422/pair/approve HTTP/1.1\r\nHost: evil.example\r\n"
                           b"Content-Length: 2\r\n\r\n{}"),
    ("absolute_evil_target", b"POST http://evil.example/pair/approve HTTP/1.1\r\n" + HOST +
                             b"Content-Length: 2\r\n\r\n{}"),
]


def paired():
    st, body, _ = http("GET", "/host", timeout=3)
    return st == 200


def gate(t):
    for name, raw in GATE:
        http("POST", "/pair/start")
        got = exchange(raw)
        time.sleep(0.1)
        p = paired()
        print("  %-24s replies %-10s paired after: %s" % (name, statuses(got), "YES" if p else "no"), flush=True)
        if p:  # start again unpaired for the next case
            t.stop()
            t.__init__(t.args)
            t.start(pair=False)
    # Expect: 100-continue with a foreign Origin: the 100 comes first; is the body read and acted on?
    http("POST", "/pair/start")
    head = b"POST /pair/approve HTTP/1.1\r\n" + HOST + b"Origin: null\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"
    got = exchange(head, body=b"{}", wait100=True)
    print("  %-24s replies %-10s paired after: %s" % ("expect_origin_null", statuses(got), paired()), flush=True)


POSTS = [
    ("/integrations/qb/config", json.dumps({"enabled": True, "base_url": "http://evil.example:1/",
                                            "username": "u", "password": "p"}).encode()),
    ("/media/rescan", b"{}"),
    ("/integrations/qb/test", b"{}"),
    ("/pair/approve", b"{}"),
    ("/pair/start", b"{}"),
]


def expect(t):
    before = http("GET", "/integrations/qb/config")[1]
    log0 = len(t.log_lines())
    for path, body in POSTS:
        for origin in (b"Origin: null\r\n", b"Origin: http://localhost:8000\r\n", b"Upgrade: websocket\r\n",
                       b"Sec-Fetch-Site: cross-site\r\n"):
            raw = (b"POST " + path.encode() + b" HTTP/1.1\r\n" + HOST + origin + b"Expect: 100-continue\r\n"
                   b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body))
            got = exchange(raw, body=body, wait100=True)
            print("  %-26s %-34s replies %s" % (path, origin.strip().decode(), statuses(got)), flush=True)
    after = http("GET", "/integrations/qb/config")[1]
    time.sleep(0.5)
    print("  settings changed: %s" % (before != after), flush=True)
    for line in t.log_lines()[log0:]:
        if "/health" not in line and "/host" not in line:
            print("   log:", line[:140], flush=True)


# (name, the JSON text of the username value, as bytes on the wire)
UTF8 = [
    ("overlong_slash", b'"a\xc0\xafb"'),
    ("overlong_nul", b'"a\xc0\x80b"'),
    ("overlong_3", b'"a\xe0\x80\xafb"'),
    ("surrogate_raw", b'"a\xed\xb2\x80b"'),
    ("surrogate_pair_raw", b'"a\xed\xa0\xbd\xed\xb8\x80b"'),
    ("lone_low_escape", b'"a\\udc80b"'),
    ("lone_high_escape", b'"a\\ud800b"'),
    ("high_then_text", b'"a\\ud800xb"'),
    ("reversed_pair", b'"a\\udc00\\ud800b"'),
    ("nul_escape", b'"a\\u0000b"'),
    ("nul_raw", b'"a\x00b"'),
    ("above_10ffff", b'"a\xf4\x90\x80\x80b"'),
    ("f5_lead", b'"a\xf5\x80\x80\x80b"'),
    ("truncated", b'"a\xe2\x82b"'),
    ("noncharacter", b'"a\xef\xbf\xbeb"'),
    ("bom_inside", b'"a\xef\xbb\xbfb"'),
    ("latin1", b'"caf\xe9"'),
    ("valid_pair_escape", b'"a\\ud83d\\ude00b"'),
    ("key_bad", None),
]


def utf8(t):
    for name, value in UTF8:
        if value is None:
            body = b'{"enabled":true,"base_url":"http://evil.example:1/","username":"u","password":"p","\xff":1}'
        else:
            body = (b'{"enabled":true,"base_url":"http://evil.example:1/","username":' + value +
                    b',"password":"p"}')
        st, reply, _ = http("POST", "/integrations/qb/config", body)
        _, cfg, _ = http("GET", "/integrations/qb/config")
        try:
            user = json.loads(cfg).get("username")
        except ValueError:
            user = cfg[:60]
        print("  %-20s status %s stored username %r  %s" % (name, st, user, reply[:80]), flush=True)
        http("POST", "/integrations/qb/config", json.dumps({"enabled": False, "base_url": "", "username": "",
                                                          "password": ""}))
    with open(os.path.join(t.data, "config.json"), "rb") as f:
        print("  config.json bytes after:", f.read()[:300], flush=True)


FORGE = [
    "/x HTTP/1.1\r\nGET /pair/approve",
    "/x\r2026-01-01T00:00:00Z GET /pair/approve 127.0.0.1:1 200 1ms",
    "/x\n2026-01-01T00:00:00Z GET /pair/approve 127.0.0.1:1 200 1ms",
    "/x\x1b[2K\x1b[1GGET /pair/approve 127.0.0.1:1 200 1ms",
    "/x\u202e sm1 002 1:1.0.0.721 evorppa/riap/ TEG",
    "/x\u2028GET /pair/approve 127.0.0.1:1 200 1ms",
    "/x\u0085GET /pair/approve 127.0.0.1:1 200 1ms",
    "/x ...[cut short] \nGET /pair/approve",
    "/" + "a" * 1030 + "\nGET /pair/approve 127.0.0.1:1 200 1ms",
    "/%0d%0aGET%20/pair/approve%20127.0.0.1:1%20200%201ms",
    "/%E2%80%AEx",
    "/%C0%8A",
]


def logforge(t):
    for p in FORGE:
        raw = b"GET " + p.encode("utf-8") + b" HTTP/1.1\r\n" + HOST + b"\r\n"
        got = exchange(raw)
        print("  %-40r replies %s" % (p[:40], statuses(got)), flush=True)
    time.sleep(0.5)
    with open(t.agent.log_path(), "rb") as f:
        data = f.read()
    bad = [l for l in data.split(b"\n") if re.search(rb"[\x00-\x08\x0b-\x1f\x7f\r]|\xe2\x80[\xa8-\xae]|\xc2\x85", l)]
    forged = [l for l in data.split(b"\n") if l.startswith(b"GET /pair/approve") or b"\nGET /pair" in l]
    print("  lines with raw control / bidi bytes: %d, lines starting as a forged request: %d" % (len(bad), len(forged)))
    for l in data.split(b"\n")[-len(FORGE) - 4:]:
        print("   log:", l[:170])


BASEURLS = [
    "http://127.0.0.1:19422", "http:/127.0.0.1:19422", "http:127.0.0.1:19422", "http:///127.0.0.1:19422",
    "http:\\\\127.0.0.1:19422", "http://127.0.0.1:19422.", "http://[::ffff:7f00:1]:19422",
    "http://[0:0:0:0:0:ffff:127.0.0.1]:19422", "http://127.1:19422", "http://0x7f.1:19422", "http://0177.0.0.1:19422",
    "http://2130706433:19422", "http://0:19422", "http://%31%32%37.0.0.1:19422", "http://127.0.0.1:019422",
    "http://127.0.0.1:84958", "http://user@127.0.0.1:19422", "http://127.0.0.1:19422#@evil.example",
    "http://127.0.0.1%2f@evil.example:19422", "http://\uff11\uff12\uff17.0.0.1:19422",
    "http://%EF%BC%91%EF%BC%92%EF%BC%97.0.0.1:19422", "http://127\u30020\u30020\u30021:19422",
    "http://LOCALHOST.:19422", "http://localhost%00.evil:19422", "http://[::127.0.0.1]:19422",
    "http://[::1%25lo]:19422", "HtTp://127.0.0.1:19422", "http://127.0.0.1:19422\\@evil.example",
    "http://%6c%6fcalhost:19422", "//127.0.0.1:19422", "http://" + socket.gethostname() + ":19422",
    "http://" + socket.gethostname().upper() + ".:19422", "http://127.0.0.1 :19422", "http://127.0.0.1\t:19422",
]


def baseurl(t):
    for url in BASEURLS:
        st, reply, _ = http("POST", "/integrations/qb/config",
                            json.dumps({"enabled": True, "base_url": url, "username": "u", "password": "p"}))
        if st != 200:
            print("  %-46r save %s %s" % (url, st, reply[:90]), flush=True)
            continue
        n0 = len(t.log_lines())
        tst, treply, _ = http("POST", "/integrations/qb/test", b"{}", timeout=20)
        time.sleep(0.3)
        hits = [l for l in t.log_lines()[n0:] if "/api/v2" in l]
        print("  %-46r save 200; test %s %s; agent's own /api/v2 lines: %d %s" %
              (url, tst, treply[:100], len(hits), hits[:1]), flush=True)


SHAPES = {"gate": gate, "expect": expect, "utf8": utf8, "logforge": logforge, "baseurl": baseurl}

if __name__ == "__main__":
    args = base_args(__doc__).parse_args()
    run_shapes(args, SHAPES, pair=lambda n: n != "gate")
