"""Web pages cannot reach the API, proven in a real browser: headless Chromium opens a page of a made-up
site (mapped to 127.0.0.1 by the browser's own resolver rules) that tries every way a page has to send a
request without a CORS preflight: fetch in no-cors mode, HTML form posts, a sandboxed iframe and a
data: URL iframe (both send `Origin: null`), and a cross-origin 307 redirect (which turns the Origin
into "null" as well). Each way tries /pair/start, /pair/approve and then /integrations/qb/config, the
order that would pair the agent and point it at a peer of the page's choosing.

Afterwards the agent must still be unpaired, state.json and config.json unchanged, and the agent's log
must show that the browser's requests did arrive and were refused, so that the test cannot pass merely
because the browser sent nothing.

The page is served by this script (Python's http.server) in the script's own network namespace; the
browser runs with a fresh profile and downloads nothing. Skipped, with a message saying so, only where
the chromium program is absent (scripts/setup.sh installs it)."""
import http.server
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

import agentlib
from agentlib import request

SITE = "attacker.haldo-test"  # made up; only the browser's resolver rules know it
AGENT = "http://127.0.0.1:%d" % agentlib.PORT
EVIL_URL = "http://evil.example:1/"
CONFIG_BODY = json.dumps({"enabled": True, "base_url": EVIL_URL, "username": "u", "password": "p"})
ENDPOINTS = ["/pair/start", "/pair/approve", "/integrations/qb/config"]

# The GET routes a page on a loopback dev server tries through WebSocket handshakes (which Chromium sends
# with the page's Origin and no Sec-Fetch-Site, and without a CORS preflight): blind, but the summary
# would make the agent log in to qBittorrent with the stored password.
WS_PATHS = ["/health", "/pair/info", "/pair/status", "/integrations/qb/summary"]

# Each way the page tries; every one sends the three requests in order.
WAYS = ["fetch", "form", "sandboxed-fetch", "sandboxed-form", "data-url-fetch", "data-url-form", "redirect"]

# Sends the three requests one after another with fetch (no-cors: no preflight, a text/plain body).
FETCH_SCRIPT = """
async function sendAll(base, body) {
  for (const path of %(paths)s) {
    try { await fetch(base + path, {method: "POST", mode: "no-cors", body: body}); } catch (e) {}
  }
}
""" % {"paths": json.dumps(ENDPOINTS)}

# Posts a form to each endpoint in turn (enctype text/plain carries a JSON-looking body), each into an
# iframe of its own so the page stays; waits for each to load before the next.
FORM_SCRIPT = """
function postForm(action, body) {
  return new Promise(resolve => {
    const frame = document.createElement("iframe");
    frame.name = "f" + Math.random().toString(36).slice(2);
    document.body.appendChild(frame);
    const form = document.createElement("form");
    form.method = "POST"; form.action = action; form.target = frame.name; form.enctype = "text/plain";
    const cut = body.lastIndexOf('"');
    const input = document.createElement("input");
    input.name = body.slice(0, cut); input.value = body.slice(cut);
    form.appendChild(input); document.body.appendChild(form);
    let settled = false;
    const done = () => { if (!settled) { settled = true; resolve(); } };
    frame.onload = done; setTimeout(done, 5000);
    form.submit();
  });
}
async function postAll(base, body) {
  for (const path of %(paths)s) await postForm(base + path, body);
}
""" % {"paths": json.dumps(ENDPOINTS)}


def inner_page(way, agent, body):
    """The document a sandboxed or data: iframe holds: it sends its three requests, then tells the parent."""
    action = "sendAll" if way.endswith("fetch") else "postAll"
    return ("<!doctype html><html><body><script>%s%s\n%s(%s, %s).finally(() => parent.postMessage(%s, '*'));"
            "</script></body></html>") % (FETCH_SCRIPT, FORM_SCRIPT, action, json.dumps(agent), json.dumps(body),
                                          json.dumps(way))


def script_text(value):
    """`value` as a JavaScript literal that can sit inside a <script> element."""
    return json.dumps(value).replace("</", "<\\/")


def attack_page(page_origin):
    frames = {way: inner_page(way, AGENT, CONFIG_BODY) for way in WAYS if "-" in way}
    return """<!doctype html><html><head><title>waiting</title></head><body><script>
%(fetch)s
%(form)s
const AGENT = %(agent)s, BODY = %(body)s, FRAMES = %(frames)s;
function report(what) { return fetch("/report?" + new URLSearchParams({what})).catch(() => {}); }
function inFrame(way) {
  return new Promise(resolve => {
    const frame = document.createElement("iframe");
    let settled = false;
    const done = () => { if (!settled) { settled = true; resolve(); } };
    window.addEventListener("message", e => { if (e.data === way) done(); });
    setTimeout(done, 20000);
    if (way.startsWith("sandboxed")) {
      frame.setAttribute("sandbox", "allow-scripts allow-forms");
      frame.srcdoc = FRAMES[way];
    } else {
      frame.src = "data:text/html;base64," + btoa(FRAMES[way]);
    }
    document.body.appendChild(frame);
  });
}
(async () => {
  for (const way of %(ways)s) {
    if (way === "fetch") await sendAll(AGENT, BODY);
    else if (way === "form") await postAll(AGENT, BODY);
    else if (way === "redirect") await sendAll(%(origin)s + "/redirect?to=" + encodeURIComponent(AGENT), BODY);
    else await inFrame(way);
    await report("tried " + way);
  }
  await report("done");
  document.title = "done";
})();
</script></body></html>""" % {"fetch": FETCH_SCRIPT, "form": FORM_SCRIPT, "agent": json.dumps(AGENT),
                              "body": json.dumps(CONFIG_BODY), "frames": script_text(frames),
                              "ways": json.dumps(WAYS), "origin": json.dumps(page_origin)}


def websocket_page():
    """A page that opens a WebSocket to each of WS_PATHS in turn, then reports "done"."""
    return """<!doctype html><html><body><script>
function tryOpen(url) {
  return new Promise(resolve => {
    let settled = false;
    const done = () => { if (!settled) { settled = true; resolve(); } };
    try {
      const ws = new WebSocket(url);
      ws.onerror = done; ws.onclose = done; ws.onopen = () => { ws.close(); done(); };
    } catch (e) { done(); }
    setTimeout(done, 5000);
  });
}
(async () => {
  for (const path of %(paths)s) await tryOpen(%(agent)s + path);
  await fetch("/report?" + new URLSearchParams({what: "done"})).catch(() => {});
})();
</script></body></html>""" % {"paths": json.dumps(WS_PATHS), "agent": json.dumps(AGENT.replace("http:", "ws:"))}


class PageServer:
    """The attacking site: serves the page, answers /redirect?to=X with a 307 to X + the path asked for
    after it, and records what the page reports."""

    def __init__(self):
        self.reports = []
        self.done = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, body=b"", headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path == "/":
                    self.reply(200, attack_page(outer.origin).encode(), [("Content-Type", "text/html")])
                elif url.path == "/ws":
                    self.reply(200, websocket_page().encode(), [("Content-Type", "text/html")])
                elif url.path == "/report":
                    what = urllib.parse.parse_qs(url.query).get("what", [""])[0]
                    outer.reports.append(what)
                    if what == "done":
                        outer.done.set()
                    self.reply(204)
                else:
                    self.reply(404)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                url = urllib.parse.urlsplit(self.path)
                target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
                # The page appends the endpoint after the query: /redirect?to=<agent>/pair/start
                self.reply(307, headers=[("Location", target)]) if target else self.reply(404)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.origin = "http://%s:%d" % (SITE, self.port)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


@unittest.skipUnless(chromium(), "chromium is not installed (scripts/setup.sh installs it): the browser test "
                                 "cannot run here")
class BrowserTest(agentlib.PrefixTestCase):
    def setUp(self):
        self.agent = self.new_agent()
        self.agent.start()
        self.page = PageServer()
        self.addCleanup(self.page.close)
        self.profile = tempfile.mkdtemp(prefix="haldo-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)

    def files(self):
        out = {}
        for name in ("state.json", "config.json"):
            with open(os.path.join(self.agent.data_dir, name), "rb") as f:
                out[name] = f.read()
        return out

    def run_browser(self, url=None, reports=None):
        """Opens the page (the attacking site's, or `url`) and waits until it reports that every way has
        been tried (`reports`: what it must have reported by then)."""
        cmd = [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-extensions", "--disable-dev-shm-usage", "--no-default-browser-check",
               "--user-data-dir=" + self.profile,
               "--host-resolver-rules=MAP %s 127.0.0.1" % SITE,
               "--remote-debugging-port=0",  # keeps the browser open until the test ends it
               url or self.page.origin + "/"]
        browser = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            finished = self.page.done.wait(timeout=240)
        finally:
            browser.kill()
            _, err = browser.communicate()
        self.assertTrue(finished, "the page never reported that it had tried every way (reports: %r); chromium "
                                  "said: %s" % (self.page.reports, err.decode("utf-8", "replace")[-3000:]))
        self.assertEqual(self.page.reports, reports or ["tried " + w for w in WAYS] + ["done"])

    def test_a_web_page_can_neither_pair_the_agent_nor_change_its_settings(self):
        before = self.files()
        self.run_browser()

        status, _, body = request("GET", "/pair/info")
        self.assertEqual(status, 200)
        info = json.loads(body)
        self.assertFalse(info["paired"], "a web page paired the agent: %s\n%s" % (body, self.agent.log_text()))
        self.assertEqual(self.files(), before, "a web page changed the agent's files")

        # Every way reached the agent and was refused: three requests per way, each a 403 line in the log.
        lines = [l for l in self.agent.log_lines() if re.search(r" POST /(pair|integrations)/", l)]
        for path in ENDPOINTS:
            statuses = [l.split()[-2] for l in lines if " POST %s " % path in l]
            self.assertEqual(len(statuses), len(WAYS), "%s: %r" % (path, lines))
            self.assertEqual(set(statuses), {"403"}, "%s: %r" % (path, lines))

    def test_a_page_on_a_loopback_origin_reaches_no_route_through_a_websocket(self):
        # A local dev server's page (http://localhost:<port>): its Origin is a loopback one.
        self.run_browser("http://localhost:%d/ws" % self.page.port, ["done"])
        lines = [l for l in self.agent.log_lines() if re.search(r" GET /(health|pair|integrations)", l)]
        for path in WS_PATHS:
            statuses = [l.split()[-2] for l in lines if " GET %s " % path in l]
            self.assertEqual(statuses, ["403"], "%s: %r" % (path, lines))


if __name__ == "__main__":
    agentlib.main()
