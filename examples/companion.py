#!/usr/bin/env python3
"""A reference companion for the HALDO agent, in Python's standard library only.

It walks the flow a companion program goes through (see docs/api/openapi.yaml for every field). By
default it only reads; each step that changes something needs its own flag:

  1. health:      GET /health
  2. pair:        GET /pair/info; with --pair, POST /pair/start and POST /pair/approve when not paired
  3. browse:      GET /media/list, page by page (limit/offset) through one folder
  4. scan:        GET /stats; with --rescan, POST /media/rescan and GET /stats until the scan has ended
  5. host:        GET /host
  6. qBittorrent: with --set-qb URL, POST /integrations/qb/config (all the keys: the section is
                  replaced as a whole; an API key of qBittorrent 5.2 or later in place of the
                  password when QB_API_KEY holds one); then POST /integrations/qb/test (a login with
                  the saved settings, which changes nothing) and GET /integrations/qb/summary. After
                  a failed login the agent answers that failure for a while instead of trying again
                  (so that qBittorrent does not ban this computer): save the settings to retry.

The agent answers in two forms: JSON ("Content-Type: application/json") and short plain-text errors
("text/plain; charset=utf-8", e.g. "pairing required"). Some refusals a program acts on are JSON, such
as {"error": "no_active_pair_code"} or {"detail": ..., "error": "AUTH_FAILED"}. AgentError below holds
either form. Calls come from this process, which sends no Origin header: a web page or a web view's
renderer would get 403 "forbidden".

Usage:
  python3 companion.py [--agent http://127.0.0.1:19422] [--folder Movies] [--page-size 100]
                       [--pair] [--rescan]
                       [--set-qb http://127.0.0.1:8080 --qb-user admin --qb-password-env QB_PASSWORD]
                       [--set-qb http://127.0.0.1:8080 --qb-api-key-env QB_API_KEY]

Exit status: 0 when every step answered as expected (a failed qBittorrent test or summary is
reported, not fatal), 1 on an error from the agent, 2 when the agent cannot be reached, 3 when the
agent is not paired and --pair was not given.
"""
import argparse
import ipaddress
import json
import os
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

AGENT = "http://127.0.0.1:19422"


class AgentError(Exception):
    """A reply other than 200: `status`, and either `code` (a JSON reply's "error") or `text` (plain text)."""

    def __init__(self, status, code=None, detail=None, text=None):
        self.status, self.code, self.detail, self.text = status, code, detail, text
        what = code if code is not None else text
        super().__init__("HTTP %d: %s%s" % (status, what, " (%s)" % detail if detail else ""))


class Agent:
    """A minimal client of the agent's API."""

    def __init__(self, base=AGENT, timeout=30):
        self.base = base.rstrip("/")
        self.timeout = timeout
        # The agent listens on loopback only. A proxy set in the environment (HTTP_PROXY, http_proxy)
        # would otherwise get these calls too, unless NO_PROXY names the address: calls to a loopback
        # address go straight to it.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({})) if is_loopback(self.base) \
            else urllib.request.build_opener()

    def call(self, method, path, body=None, query=None):
        """One request; returns the JSON document of a 200 reply, raises AgentError for any other."""
        url = self.base + path + ("?" + urllib.parse.urlencode(query) if query else "")
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(url, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with self.opener.open(req, timeout=self.timeout) as resp:
                return json.load(resp)
        except urllib.error.HTTPError as e:
            raise error_from(e.code, e.headers.get("Content-Type", ""), e.read()) from None

    # ---- the flow, one method per step

    def info(self):
        return self.call("GET", "/pair/info")

    def pair(self):
        """Starts a code and approves it (the approval takes no code: any outstanding one will do)."""
        code = self.call("POST", "/pair/start")
        print("pairing code %s, valid until %s" % (code["code"], code["expires_at"]))
        self.call("POST", "/pair/approve")
        return self.info()

    def list_folder(self, folder="", page_size=200):
        """Yields every entry of `folder`, one page at a time; the last page is the one that comes back
        short. Entries come in byte order of their names, filtered by the configured extensions."""
        offset = 0
        while True:
            page = self.call("GET", "/media/list", query={"path": folder, "limit": page_size, "offset": offset})
            yield from page["entries"]
            offset += len(page["entries"])
            if offset >= page["total_entries"] or not page["entries"]:
                return

    def scan(self, poll_every=0.5, give_up_after=600):
        """Starts a scan and waits until it has ended; returns (started, final /stats). The agent marks
        the scan running before it answers "started": true and clears "scan_in_progress" only after the
        outcome is stored, so the first /stats without it means the scan has ended (a small library may
        be done before the first poll). That reply may still carry the previous outcome (/stats reads
        the outcome a moment before the flag): the one read after it carries this scan's. With
        "started": false another scan was running; what comes back is that scan's outcome."""
        started = self.call("POST", "/media/rescan")["started"]
        deadline = time.monotonic() + give_up_after
        while self.call("GET", "/stats")["scan_in_progress"]:
            if time.monotonic() > deadline:
                raise TimeoutError("the scan is still running after %d s" % give_up_after)
            time.sleep(poll_every)
        return started, self.call("GET", "/stats")

    def stats(self):
        return self.call("GET", "/stats")

    def host(self):
        return self.call("GET", "/host")

    def set_qbittorrent(self, base_url, username, password, enabled=True, api_key=""):
        # Always all the keys: a key left out is taken as false or "", not as "keep the saved value".
        # With an API key (qBittorrent 5.2 and later) the agent never logs in: user name and password
        # may be "" then. An "api_key" of "" removes a saved key.
        settings = {"enabled": enabled, "base_url": base_url, "username": username, "password": password,
                    "api_key": api_key}
        return self.call("POST", "/integrations/qb/config", settings)

    def test_qbittorrent(self):
        """{"ok": true}, or {"ok": false, "error": ..., "detail": ...}; a failed test is still status 200."""
        return self.call("POST", "/integrations/qb/test")

    def qbittorrent_summary(self):
        """Speeds in KiB/s and torrent counts; raises AgentError (status 400, code and detail) on failure."""
        return self.call("GET", "/integrations/qb/summary")


def is_loopback(url):
    """True when the URL names this computer: localhost or an address of 127.0.0.0/8 or ::1."""
    host = urllib.parse.urlsplit(url).hostname or ""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def error_from(status, content_type, body):
    """An AgentError from a reply in either form."""
    if content_type.startswith("application/json"):
        try:
            doc = json.loads(body)
            return AgentError(status, code=doc.get("error"), detail=doc.get("detail"))
        except ValueError:
            pass
    return AgentError(status, text=body.decode("utf-8", "replace").strip())


def human_bytes(n):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if n < 1024 or unit == "TiB":
            return ("%d %s" if unit == "B" else "%.1f %s") % (n, unit)
        n /= 1024


def print_scan(stats):
    if stats["last_error"]:
        print("scan failed: %s" % stats["last_error"])
    elif stats["last_scan_at"]:
        print("scan of %s at %s: %d files, %s" % (stats["media_root"], stats["last_scan_at"], stats["files_total"],
                                                  human_bytes(stats["bytes_total"])))
    else:
        print("no scan on record since the agent started (--rescan starts one)")


def run(args):
    agent = Agent(args.agent)

    h = agent.call("GET", "/health")
    print("agent %s %s on %s, running for %d s (%s)" % (h["name"], h["version"], h["hostname"] or "?",
                                                      h["uptime_sec"], "service" if h["service_mode"] else "console"))

    info = agent.info()
    if not info["paired"]:
        if not args.pair:
            print("the agent is not paired: run again with --pair to pair it")
            return 3
        info = agent.pair()
    print("paired: agent %s since %s" % (info["agent_id"], info["paired_at"]))

    entries = list(agent.list_folder(args.folder, args.page_size))
    files = [e for e in entries if not e["is_dir"]]
    print("folder %r: %d entries, %d files, %s" % (args.folder or "/", len(entries), len(files),
                                                    human_bytes(sum(e["size"] for e in files))))
    for e in entries[:10]:
        print("  %s %-40s %12s  %s" % ("d" if e["is_dir"] else "-", e["relative"], human_bytes(e["size"]), e["mod_time"]))

    if args.rescan:
        started, stats = agent.scan()
        print("scan %s and ended" % ("started" if started else "was already running"))
    else:
        stats = agent.stats()
        if stats["scan_in_progress"]:
            print("a scan is running")
    print_scan(stats)

    h = agent.host()
    cpu = "n/a" if h["cpu"]["usage_pct"] is None else "%.1f%%" % h["cpu"]["usage_pct"]
    print("host %s: computer up %d s, cpu %s, memory %d/%d MiB, agent %d MiB" % (
        h["hostname"], h["uptime_sec"], cpu, h["memory"]["used_mb"], h["memory"]["total_mb"], h["process"]["rss_mb"]))
    for d in h["disks"]:
        print("  disk %s: %d of %d GiB free (%.0f%%)" % (d["mount"], d["free_gb"], d["total_gb"], d["free_pct"]))

    if args.set_qb:
        password = os.environ.get(args.qb_password_env, "")
        api_key = os.environ.get(args.qb_api_key_env, "")
        saved = agent.set_qbittorrent(args.set_qb, args.qb_user, password, api_key=api_key)
        if "api_key" in saved:
            print("qbittorrent settings saved: %s with an API key (%s)" % (saved["base_url"], saved["api_key"]))
        else:
            print("qbittorrent settings saved: %s as %s (password %s)" % (saved["base_url"], saved["username"],
                                                                         saved["password"]))
    result = agent.test_qbittorrent()
    if result["ok"]:
        print("qbittorrent login: ok")
    else:
        print("qbittorrent login failed: %s (%s)" % (result["error"], result["detail"]))
    try:
        s = agent.qbittorrent_summary()
        print("qbittorrent: %d torrents (%d active, %d paused), down %.1f KiB/s, up %.1f KiB/s" % (
            s["total"], s["active"], s["paused"], s["dl_kbps"], s["ul_kbps"]))
    except AgentError as e:
        if e.status != 400:
            raise
        print("qbittorrent summary failed: %s (%s)" % (e.code, e.detail))
    return 0


def main(argv=None):
    p = argparse.ArgumentParser(description="HALDO agent reference companion")
    p.add_argument("--agent", default=AGENT, help="the agent's address (default %(default)s)")
    p.add_argument("--folder", default="", help="folder under the media root to list (default: the root)")
    p.add_argument("--page-size", type=int, default=200, help="entries per /media/list page (1..1000)")
    p.add_argument("--pair", action="store_true", help="pair the agent if it is not paired yet")
    p.add_argument("--rescan", action="store_true", help="start a scan of the library and wait for its end")
    p.add_argument("--set-qb", metavar="URL",
                   help="save these qBittorrent Web UI settings (address, --qb-user, the password from "
                        "--qb-password-env), replacing the saved ones")
    p.add_argument("--qb-user", default="admin", help="Web UI user name for --set-qb (default %(default)s)")
    p.add_argument("--qb-password-env", default="QB_PASSWORD",
                   help="environment variable holding the Web UI password for --set-qb (default %(default)s)")
    p.add_argument("--qb-api-key-env", default="QB_API_KEY",
                   help="environment variable holding a Web UI API key for --set-qb (qBittorrent 5.2 and later; "
                        "used instead of the user name and password when set; default %(default)s)")
    args = p.parse_args(argv)
    try:
        return run(args)
    except AgentError as e:
        print("agent error: %s" % e, file=sys.stderr)
        return 1
    except urllib.error.URLError as e:
        print("cannot reach the agent at %s: %s" % (args.agent, e.reason), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
