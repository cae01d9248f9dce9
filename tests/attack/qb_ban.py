"""The failed-login back-off against a real qBittorrent that bans after 5 failed logins in a row
(QB_MAX_AUTH_FAIL=5, qBittorrent's own default), each shape with an agent and a Web UI of its own.

  resave   the settings saved with a wrong password, then `save; test` again and again (as the
           agent's own detail advises: "save the settings again, even unchanged, to try again"):
           a save forgets the agent's count, qBittorrent's goes on, so the address is banned at the
           5th test, and the user's own right login is refused too.
  banlock  the right settings saved; another program gets the address banned (5 wrong logins of
           its own, straight to the Web UI, for BAN s). The companion's summaries every 5 s meet the
           ban 3 times (at 0, 30 and 150 s) and the agent then stops trying the right settings for
           good: after the ban has lifted (a direct login with them succeeds) the agent still
           answers "not tried again", until someone saves the settings.

    python3 tests/attack/qb_ban.py --agent build/linux/agent --only resave
    python3 tests/attack/qb_ban.py --agent build/linux/agent --only banlock --ban 170
    QB_ROOT=/var/cache/haldo-peers/sid python3 tests/attack/qb_ban.py ...   (qBittorrent 5.3)

Bounded: at most 8 saves and tests for resave; banlock ends at BAN + 40 s. Re-runs itself in a
private network namespace."""
import json
import os
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

import attacklib
from attacklib import http

WEBUI = 18080
USER = "agent"
RIGHT = "secret pass&=1"
PEER = "/work/shared/peers/qb-peer.sh"


def start_peer(ban_seconds):
    profile = tempfile.mkdtemp(prefix="haldo-qbban-")
    env = dict(os.environ, QB_MAX_AUTH_FAIL="5", QB_BAN_SECONDS=str(ban_seconds))
    pid = subprocess.run(["bash", PEER, str(WEBUI), profile], env=env, capture_output=True, text=True,
                         timeout=60, check=True).stdout.strip()
    return int(pid), profile


def direct_login(password):
    """A login straight to the Web UI, as the user's browser or any program makes it: (status, body)."""
    data = urllib.parse.urlencode({"username": USER, "password": password}).encode()
    req = urllib.request.Request("http://127.0.0.1:%d/api/v2/auth/login" % WEBUI, data=data,
                                 headers={"Referer": "http://127.0.0.1:%d" % WEBUI})
    try:
        with urllib.request.urlopen(req, timeout=5) as r:
            return r.status, r.read()[:120]
    except urllib.error.HTTPError as e:
        return e.code, e.read()[:120]
    except OSError as e:
        return type(e).__name__, b""


def save(password):
    return http("POST", "/integrations/qb/config", json.dumps(
        {"enabled": True, "base_url": "http://127.0.0.1:%d" % WEBUI, "username": USER, "password": password}))


def detail(body):
    try:
        j = json.loads(body)
    except ValueError:
        return body[:160]
    return "%s: %s" % (j.get("error") or j.get("ok"), (j.get("detail") or "")[-200:])


def resave(target, args):
    for i in range(1, 8):
        s, _, _ = save("wrong password")
        ts, tb, _ = http("POST", "/integrations/qb/test")
        print("  save %s, test %d: %s %s" % (s, i, ts, detail(tb)), flush=True)
        if b"banned" in tb:
            break
    print("  the user's own login with the right password:", direct_login(RIGHT))


def banlock(target, args):
    s, _, _ = save(RIGHT)
    print("  right settings saved:", s, "; agent's test:", detail(http("POST", "/integrations/qb/test")[1]))
    start = time.time()
    for _ in range(5):
        direct_login("another program's guess")
    print("  another program's 5 wrong logins; a 6th:", direct_login("guess"), flush=True)
    last = None
    lifted = False
    while time.time() - start < args.ban + 40:
        s, b, _ = http("GET", "/integrations/qb/summary")
        d = detail(b)
        if d != last:
            print("  t=%3.0f s summary %s %s" % (time.time() - start, s, d), flush=True)
            last = d
        if not lifted and time.time() - start > args.ban + 5:
            lifted = True
            print("  t=%3.0f s the ban is over; a direct login with the right settings: %s" %
                  (time.time() - start, direct_login(RIGHT)), flush=True)
        time.sleep(5)
    s, b, _ = http("GET", "/integrations/qb/summary")
    print("  t=%3.0f s final summary %s %s" % (time.time() - start, s, detail(b)))
    print("RESULT:", "the right settings are no longer tried" if b"not tried again:" in b else "held")


def main():
    p = attacklib.base_args(__doc__.splitlines()[0])
    p.add_argument("--ban", type=int, default=170, help="qBittorrent's ban time, s (banlock)")
    args = p.parse_args()
    shapes = {"resave": resave, "banlock": banlock}
    attacklib.prepare()
    for name in [n for n in args.only.split(",") if n] or list(shapes):
        pid, profile = start_peer(args.ban if name == "banlock" else 3600)
        target = attacklib.Target(args)
        try:
            target.start()
            print("attack %s (%s, qBittorrent %s)" % (name, "wine" if args.wine else "linux",
                                                    os.environ.get("QB_ROOT", "Debian 12")), flush=True)
            shapes[name](target, args)
        finally:
            target.stop()
            os.kill(pid, 15)
            time.sleep(1)
            os.system("rm -rf '%s'" % profile)


if __name__ == "__main__":
    main()
