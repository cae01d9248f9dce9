"""Eighth round, the one route table and POST /pair/revoke (each shape against an agent of its own).

  paths     an unpaired agent: every protected route under odd spellings (doubled and trailing
            slashes, case, an empty query, percent-encoding, absolute-form targets) and methods (HEAD,
            OPTIONS, another verb); prints each status, and flags any 2xx with a body of data
  redirect  paths whose cleaned form could read as //host or /\\host in the 301's Location
  keepalive a paired agent, a keep-alive connection that read /stats, then a revoke on another
            connection, then /stats again on the first; and on one connection a pipelined revoke
            followed by /stats and /host: each must be 403 once revoked
  race      80 rounds of revoke and approve sent at once on two connections (a code out first),
            then /pair/info, /stats and state.json: are the two always in agreement?
  late      a paired agent with 24 folders of 6000 files; one listing of each in flight (the
            listing queue's 4 readers busy, the rest queued), then a revoke; counts listings answered 200 after the revoke's 200
  own       the agent's User-Agent on the qBittorrent routes, unpaired and paired, with every
            method, odd paths and the Expect: 100-continue form: 508 before anything else?
  gone      40 listings whose clients leave at once: dropped unrun, and a fresh listing's wait
  localflood 64 clients looping /host and /media/rescan; the slowest listing and /health meanwhile
  lanes     32 clients looping listings of the 30000-file root while the prober times /health and
            /host (the slowest probe is the figure)

Run: python3 tests/attack/round8_revoke.py [--only paths,late] [--wine --agent build/windows/agent.exe]"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attacklib import PORT, base_args, http, read_reply, run_shapes  # noqa: E402

HOSTLINE = b"Host: 127.0.0.1:19422\r\n"


def raw(req, timeout=5):
    """Sends raw bytes on a fresh connection; returns every byte back until close or quiet."""
    got = b""
    try:
        s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
        s.sendall(req)
        while True:
            try:
                b = s.recv(65536)
            except (socket.timeout, OSError):
                break
            if not b:
                break
            got += b
        s.close()
    except OSError as e:
        return type(e).__name__.encode()
    return got


def req(method, target, extra=b"", body=b""):
    head = b"%s %s HTTP/1.1\r\n" % (method.encode(), target.encode()) + HOSTLINE + extra
    if body or method == "POST":
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"Connection: close\r\n\r\n" + body


PROTECTED = ["/stats", "/host", "/media/list", "/media/rescan", "/pair/revoke", "/integrations/qb/summary",
             "/integrations/qb/config", "/integrations/qb/test"]
SPELLINGS = ["{p}", "/{p}", "{p}/", "{P}", "{p}?", "{p}?x=1", "{p}%00", "{p}/.", "/.{p}", "{enc}",
             "http://127.0.0.1:19422{p}", "http://localhost{p}", "HTTP://127.0.0.1{p}", "{p};x", "{p}#f", "{slash}", "%2F{p1}"]


def shape_paths(t):
    leaks = []
    for p in PROTECTED:
        enc = p[:2] + "%%%02X" % ord(p[2]) + p[3:]
        seen = {}
        for sp in SPELLINGS:
            slash = p if p.count("/") < 2 else p[0] + p[1:].replace("/", "%2F", 1)
            target = sp.format(p=p, P=p.upper() if p == "/stats" else p.replace("/s", "/S"), enc=enc,
                               slash=slash, p1=p[1:])
            for method in ("GET", "HEAD", "POST", "OPTIONS", "PUT", "get"):
                r = raw(req(method, target))
                status = r.split(b"\r\n", 1)[0].decode(errors="replace")
                seen.setdefault(status[9:12] or status, []).append("%s %s" % (method, target))
                code = status[9:12]
                if code.startswith("2") or (code.startswith("3") and b"Location: /" not in r):
                    leaks.append("%s %s -> %s" % (method, target, status))
        print("  %-26s %s" % (p, ", ".join("%s x%d" % (k, len(v)) for k, v in sorted(seen.items()))))
    print("  paths: %d answers that were not a refusal or a same-site redirect" % len(leaks))
    for line in leaks[:12]:
        print("   ", line)


def keep_alive_get(f, s, path):
    s.sendall(b"GET %s HTTP/1.1\r\n" % path.encode() + HOSTLINE + b"\r\n")
    return read_reply(f).strip().decode(errors="replace")


def shape_keepalive(t):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    f = s.makefile("rb")
    before = keep_alive_get(f, s, "/stats")
    rv = http("POST", "/pair/revoke", "")[0]
    after = keep_alive_get(f, s, "/stats")
    s.close()
    print("  keep-alive: /stats %s, revoke %s, same connection /stats %s" % (before, rv, after))
    # Pipelined on one connection: approve again, then revoke, /stats and /host in one write.
    http("POST", "/pair/start")
    http("POST", "/pair/approve")
    s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    f = s.makefile("rb")
    s.sendall(b"GET /stats HTTP/1.1\r\n" + HOSTLINE + b"\r\n"
              b"POST /pair/revoke HTTP/1.1\r\n" + HOSTLINE + b"Content-Length: 0\r\n\r\n"
              b"GET /stats HTTP/1.1\r\n" + HOSTLINE + b"\r\n"
              b"GET /host HTTP/1.1\r\n" + HOSTLINE + b"\r\n"
              b"GET /media/list?path= HTTP/1.1\r\n" + HOSTLINE + b"Connection: close\r\n\r\n")
    got = [read_reply(f).strip().decode(errors="replace") for _ in range(5)]
    s.close()
    print("  pipelined stats, revoke, stats, host, list:", got)
    bad = [g for g in got[2:] if " 403 " not in g + " "]
    print("  keepalive: %s" % ("HELD" if " 403" in after and not bad else "FINDING: served after revoke"))


def shape_race(t):
    disagree = 0
    odd = []
    for i in range(80):
        http("POST", "/pair/start")
        out = {}

        def go(name, path):
            out[name] = http("POST", path, "")[0]

        a = threading.Thread(target=go, args=("revoke", "/pair/revoke"))
        b = threading.Thread(target=go, args=("approve", "/pair/approve"))
        a.start(); b.start(); a.join(); b.join()
        st = http("GET", "/pair/info")
        stats = http("GET", "/stats")[0]
        paired_said = b'"paired":true' in st[1].replace(b" ", b"")
        saved = open(os.path.join(t.data, "state.json"), "rb").read().replace(b" ", b"") if not t.prefix else b""
        if saved and (b'"paired":true' in saved) != paired_said:
            odd.append(("state.json differs", out, saved[:80]))
        if paired_said != (stats == 200):
            disagree += 1
            odd.append((out, st[1][:80], stats))
    print("  race: 80 rounds, /pair/info and /stats (or state.json) disagreed %d times %s" % (disagree, odd[:3]))


MEDIA_LANE = 4  # the listing queue's readers: at most this many folders are being read when a revoke lands


def shape_gone(t):
    """40 listings whose clients close right after sending; then how long a fresh listing waits and
    how many the log says were dropped unrun."""
    fill_media(t)
    idle = http("GET", "/media/list?path=big&limit=1", timeout=60)[2]
    socks = []
    for _ in range(40):
        try:
            s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
            s.sendall(b"GET /media/list?path=big&limit=5000 HTTP/1.1\r\n" + HOSTLINE + b"\r\n")
            socks.append(s)
        except OSError:
            pass
    time.sleep(0.02)
    for s in socks:
        s.close()
    status, _, took = http("GET", "/media/list?path=big&limit=1", timeout=60)
    time.sleep(0.5)
    lines = [line for line in t.log_lines() if "media/list" in line]
    dropped = sum(1 for line in lines if "dropped" in line)
    print("  gone: %d log lines name a listing; the last: %s" % (len(lines), lines[-3:]))
    print("  gone: 40 listings left at once; a fresh listing %s in %.2f s (%.2f s idle); %d dropped in the log"
          % (status, took, idle, dropped))


def fill_media(t, n=30000):
    d = os.path.join(t.media, "big")
    os.makedirs(d, exist_ok=True)
    for i in range(n):
        open(os.path.join(d, "f%05d.mkv" % i), "w").close()


def shape_late(t):
    # One folder per listing: listings of one folder share a reading, those of distinct folders do not.
    for k in range(24):
        d = os.path.join(t.media, "d%02d" % k)
        os.makedirs(d, exist_ok=True)
        for i in range(6000):
            open(os.path.join(d, "f%05d.mkv" % i), "w").close()
    results = []
    lock = threading.Lock()
    names = iter(range(24))

    def lister():
        with lock:
            k = next(names)
        s, b, _ = http("GET", "/media/list?path=d%02d&limit=5000" % k, timeout=60)
        with lock:
            results.append((time.perf_counter(), s, len(b)))

    ths = [threading.Thread(target=lister) for _ in range(24)]
    for th in ths:
        th.start()
    time.sleep(0.05)
    rs, _, _ = http("POST", "/pair/revoke", "", timeout=30)
    revoked_at = time.perf_counter()
    for th in ths:
        th.join()
    late = [r for r in results if r[1] == 200 and r[0] > revoked_at]
    print("  late: revoke %s; listings %s; %d answered 200 (with data) after the revoke's reply"
          % (rs, sorted(r[1] for r in results if isinstance(r[1], int)), len(late)))
    if len(late) > MEDIA_LANE:
        print("  late: FINDING at least %d listings started on a worker after the agent was unpaired"
              % (len(late) - MEDIA_LANE))
    if late:
        print("  late: a listing queued before the revoke ran and answered %.2f s after it, %d bytes"
              % (max(r[0] for r in late) - revoked_at, max(r[2] for r in late)))


def shape_own(t):
    ua = b"User-Agent: HALDOAgent\r\n"
    rows = []
    for paired in (False, True):
        if paired:
            http("POST", "/pair/start")
            http("POST", "/pair/approve")
        for p in ("/integrations/qb/summary", "/integrations/qb/test", "/integrations/qb/config",
                  "//integrations/qb/summary", "/integrations/qb/summary/", "/integrations/qb/summar%79",
                  "http://127.0.0.1:19422/integrations/qb/summary"):
            for method in ("GET", "POST", "HEAD", "OPTIONS"):
                r = raw(req(method, p, ua + b"Expect: 100-continue\r\n" if method == "POST" else ua))
                rows.append(("paired" if paired else "unpaired", method, p, r.split(b"\r\n", 1)[0][9:12].decode()))
    summary = {}
    for row in rows:
        summary.setdefault(row[3], 0)
        summary[row[3]] += 1
    print("  own: statuses", summary)
    for row in rows:
        if row[3] not in ("508", "301"):
            print("   ", row)


def shape_lanes(t):
    fill_media(t)
    stop = time.time() + 12
    count = [0]

    def loop():
        while time.time() < stop:
            http("GET", "/media/list?path=big&limit=5000", timeout=30)
            count[0] += 1

    ths = [threading.Thread(target=loop) for _ in range(32)]
    for th in ths:
        th.start()
    for th in ths:
        th.join()
    print("  lanes: %d listings in 12 s; threads %d" % (count[0], t.threads()))


def shape_localflood(t):
    """64 clients looping /host and /media/rescan (the local lane) for 10 s; a listing and /health
    timed every 200 ms meanwhile."""
    stop = time.time() + 10
    count = [0]
    slow = {"list": 0.0, "health": 0.0}

    def loop(path, method):
        while time.time() < stop:
            http(method, path, "" if method == "POST" else None, timeout=30)
            count[0] += 1

    ths = [threading.Thread(target=loop, args=("/host", "GET") if i % 2 else ("/media/rescan", "POST"))
           for i in range(64)]
    for th in ths:
        th.start()
    while time.time() < stop:
        slow["list"] = max(slow["list"], http("GET", "/media/list?path=&limit=10", timeout=30)[2])
        slow["health"] = max(slow["health"], http("GET", "/health", timeout=30)[2])
        time.sleep(0.2)
    for th in ths:
        th.join()
    print("  localflood: %d local-lane requests in 10 s; slowest listing %.3f s, slowest /health %.3f s"
          % (count[0], slow["list"], slow["health"]))


def shape_redirect(t):
    """Paths whose cleaned form could read as a scheme-relative address in a Location (//host, /\\host):
    does the 301 ever send a browser to another site?"""
    bad = []
    for target in ["/./\\evil.com", "/.//evil.com/", "/%5Cevil.com/.", "/./%5C%5Cevil.com", "/..//evil.com",
                   "/.\\/evil.com", "/./%2F%2Fevil.com", "/./\t/evil.com"]:
        r = raw(req("GET", target))
        loc = [line for line in r.split(b"\r\n") if line.lower().startswith(b"location:")]
        print("  %-22s %s %s" % (target, r.split(b"\r\n", 1)[0][9:12].decode(), loc))
        for line in loc:
            v = line.split(b":", 1)[1].strip()
            if v.startswith(b"//") or v.startswith(b"/\\") or b"://" in v:
                bad.append(target)
    print("  redirect: %s" % ("FINDING off-site Location for %s" % bad if bad else "HELD"))


SHAPES = {"redirect": shape_redirect, "localflood": shape_localflood, "paths": shape_paths, "keepalive": shape_keepalive, "race": shape_race, "late": shape_late,
          "own": shape_own, "gone": shape_gone, "lanes": shape_lanes}

if __name__ == "__main__":
    args = base_args(__doc__).parse_args()
    run_shapes(args, SHAPES, pair=lambda name: name not in ("paths", "own", "redirect"))
