#!/usr/bin/env python3
"""Fifth round: does every request get one whole log line, whatever shape it arrives in? Each case
sends one request (tagged /L<case> in its path) in a hostile shape on a connection of its own; after
the read limit has passed for all of them, the agent's log is read back and the lines carrying each
tag are printed, with what the client got. A case with no line, or with two, is a finding (a request
the agent never saw whole may fairly have none: the case says what the agent could see).

  tests/attack/round5_lines.py [--agent build/linux/agent]
  tests/attack/round5_lines.py --wine --agent build/windows/agent.exe
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacklib as A  # noqa: E402

H = b"Host: 127.0.0.1:19422\r\n"


def rq(tag, method=b"GET", extra=b"", version=b"HTTP/1.1"):
    return b"%s /L%s HTTP/1.1\r\n" % (method, tag.encode()) if version == b"HTTP/1.1" else \
        b"%s /L%s %s\r\n" % (method, tag.encode(), version)


# (tag, bytes to send, then: "read" read the reply, "fin" half-close and read, "rst" reset after
# 50 ms, "wait" leave it open past the read limit, "close" close without reading)
CASES = [
    ("plain", rq("plain") + H + b"\r\n", "read"),
    ("http10", rq("http10", version=b"HTTP/1.0") + H + b"\r\n", "read"),
    ("head431", rq("head431") + H + b"X-Big: " + b"a" * 17000 + b"\r\n\r\n", "read"),
    ("body413", rq("body413", b"POST") + H + b"Content-Length: 2000000\r\n\r\n" + b"x" * 70000, "read"),
    ("badfield", rq("badfield") + H + b"Bad Field: x\r\n\r\n", "read"),
    ("nulfield", rq("nulfield") + H + b"X-A: a\x00b\r\n\r\n", "read"),
    ("obsfold", rq("obsfold") + H + b"X-A: a\r\n b\r\n\r\n", "read"),
    ("twolength", rq("twolength", b"POST") + H + b"Content-Length: 1\r\nContent-Length: 2\r\n\r\nxx", "read"),
    ("badchunk", rq("badchunk", b"POST") + H + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n", "read"),
    ("bodyfin", rq("bodyfin", b"POST") + H + b"Content-Length: 100\r\n\r\nabc", "fin"),
    ("bodywait", rq("bodywait", b"POST") + H + b"Content-Length: 100\r\n\r\nabc", "wait"),
    ("headwait", rq("headwait") + H, "wait"),
    ("expect", rq("expect", b"POST") + H + b"Expect: 100-continue\r\nContent-Length: 10\r\n\r\n", "fin"),
    ("finnoread", rq("finnoread") + H + b"\r\n", "fin-noread"),
    ("closeafter", rq("closeafter") + H + b"Connection: close\r\n\r\n" + rq("afterclose") + H + b"\r\n", "read"),
    ("pipe3", (rq("pipe3") + H + b"\r\n") * 3, "read"),
    ("rst", rq("rst") + H + b"\r\n", "rst"),
    ("rstnow", rq("rstnow") + H + b"\r\n", "rst0"),
    ("closenow", rq("closenow") + H + b"\r\n", "close"),
    ("absform", b"GET http://127.0.0.1:19422/Labsform HTTP/1.1\r\n" + H + b"\r\n", "read"),
    ("http09", b"GET /Lhttp09\r\n\r\n", "read"),
    ("http2", b"GET /Lhttp2 HTTP/2.0\r\n" + H + b"\r\n", "read"),
    ("longmethod", b"M" * 5000 + b" /Llongmethod HTTP/1.1\r\n" + H + b"\r\n", "read"),
    ("spaces", b"GET  /Lspaces  HTTP/1.1\r\n" + H + b"\r\n", "read"),
    ("bareLF", b"GET /LbareLF HTTP/1.1\n" + H.replace(b"\r\n", b"\n") + b"\n", "read"),
    ("nohost", rq("nohost") + b"\r\n", "read"),
    ("twohost", rq("twohost") + H + H + b"\r\n", "read"),
    ("origin", rq("origin") + H + b"Origin: null\r\n\r\n", "read"),
    # A path whose spaces (%20) make the rest of its line read as another request's fields.
    ("forged", b"GET /Lforged%20127.0.0.1:1%20200%201ms%0a2027/01/01%2000:00:00%20POST%20/pair/approve HTTP/1.1\r\n"
     + H + b"\r\n", "read"),
]


def send_case(tag, data, then):
    s = socket.create_connection(("127.0.0.1", A.PORT), timeout=8)
    got = b""
    try:
        s.sendall(data)
        if then == "rst0":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            return s, "reset at once"
        if then == "rst":
            time.sleep(0.05)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            return s, "reset after 50 ms"
        if then == "close":
            s.close()
            return s, "closed at once"
        if then in ("fin", "fin-noread"):
            s.shutdown(socket.SHUT_WR)
            if then == "fin-noread":
                return s, "half-closed, reply never read"
        if then == "wait":
            return s, "left open"
        s.settimeout(3)
        while True:
            d = s.recv(65536)
            if not d:
                break
            got += d
    except OSError as e:
        return s, "%s after %d bytes" % (type(e).__name__, len(got))
    first = got.split(b"\r\n", 1)[0].decode("latin-1")
    return s, "%s (%d replies)" % (first, got.count(b"HTTP/1."))


def run(t):
    held = []
    seen_by_client = {}
    for tag, data, then in CASES:
        s, what = send_case(tag, data, then)
        held.append(s)
        seen_by_client[tag] = what
    time.sleep(7.0)  # past the 5 s read limit of the ones left open
    for s in held:
        try:
            s.close()
        except OSError:
            pass
    time.sleep(0.5)
    lines = t.log_lines()
    tags = [c[0] for c in CASES] + ["afterclose"]
    for tag in tags:
        mine = [l for l in lines if ("/L%s " % tag) in l or ("/L%s" % tag) == l.split(" ")[-1]
                or (" /L%s" % tag) in l and l.split("/L%s" % tag, 1)[1][:1] in (" ", "")]
        want = 3 if tag == "pipe3" else 1
        flag = "" if len(mine) == want else "   <-- %d line(s), %d expected" % (len(mine), want)
        print("  %-11s client: %s%s" % (tag, seen_by_client.get(tag, "(pipelined)"), flag))
        for l in mine[:3]:
            print("      %s" % l[20:200])
    other = [l for l in lines if "/L" not in l and " /health " not in l and " /host " not in l]
    print("  other lines:", len(other))
    for l in other[:40]:
        print("      %s" % l[:200])


if __name__ == "__main__":
    A.run_shapes(A.base_args(__doc__).parse_args(), {"lines": run})
