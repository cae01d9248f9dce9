"""Seventh round, the browser: every kind of request a page in headless Chromium can make without the
user, aimed first at a recorder on another loopback port (to see the headers Chromium really sends)
and then at the agent (to see what the gate answers). A request passes the gate only with no Origin
(or the agent's own), no Upgrade and a Sec-Fetch-Site of none/same-origin (or none at all).

Shapes (the page served from three origins; each against an agent of its own):
  kinds_site  the page on a made-up site (http://attacker.haldo-test:<port>)
  kinds_ip    the page on http://127.0.0.1:<port> (same site as the agent, another port)
  kinds_lh    the page on http://localhost:<port>

Each kind targets <base>/k-<kind>/health (GET kinds) or <base>/k-<kind>/pair/approve (POST kinds), so
the agent's log tells which kind got which status: 403 is the gate, 404 would be a request past it.

Run: python3 tests/attack/round7_browser.py [--only kinds_ip]"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attacklib import PORT, base_args, run_shapes
from attacklib import http as ask  # noqa: E402

SITE = "attacker.haldo-test"
AGENT = "http://127.0.0.1:%d" % PORT

# Each kind: JavaScript run with `u(path)` giving the target address for this kind.
KINDS = {
    "img": "const i=new Image(); i.src=u('/health');",
    "script": "const s=document.createElement('script'); s.src=u('/health'); document.body.appendChild(s);",
    "style": "const l=document.createElement('link'); l.rel='stylesheet'; l.href=u('/health'); document.head.appendChild(l);",
    "prefetch": "const l=document.createElement('link'); l.rel='prefetch'; l.href=u('/health'); document.head.appendChild(l);",
    "preload": "const l=document.createElement('link'); l.rel='preload'; l.as='fetch'; l.href=u('/health'); document.head.appendChild(l);",
    "icon": "const l=document.createElement('link'); l.rel='icon'; l.href=u('/health'); document.head.appendChild(l);",
    "iframe": "const f=document.createElement('iframe'); f.src=u('/health'); document.body.appendChild(f);",
    "object": "const o=document.createElement('object'); o.data=u('/health'); document.body.appendChild(o);",
    "video": "const v=document.createElement('video'); v.src=u('/health'); document.body.appendChild(v);",
    "css_bg": "const d=document.createElement('div'); d.style.backgroundImage='url('+u('/health')+')'; d.textContent='x'; document.body.appendChild(d);",
    "font": "const st=document.createElement('style'); st.textContent='@font-face{font-family:q;src:url('+u('/health')+')} .q{font-family:q}'; document.head.appendChild(st); const d=document.createElement('div'); d.className='q'; d.textContent='x'; document.body.appendChild(d);",
    "fetch_nocors_get": "fetch(u('/health'), {mode:'no-cors'}).catch(()=>{});",
    "fetch_cors_get": "fetch(u('/health')).catch(()=>{});",
    "fetch_nocors_post": "fetch(u('/pair/approve'), {method:'POST', mode:'no-cors', body:'{}'}).catch(()=>{});",
    "fetch_keepalive": "fetch(u('/pair/approve'), {method:'POST', mode:'no-cors', keepalive:true, body:'{}'}).catch(()=>{});",
    "fetch_navigate_refpol": "fetch(u('/health'), {mode:'no-cors', referrerPolicy:'no-referrer', credentials:'omit'}).catch(()=>{});",
    "xhr_get": "const x=new XMLHttpRequest(); x.open('GET', u('/health')); x.send();",
    "beacon": "navigator.sendBeacon(u('/pair/approve'), 'x');",
    "eventsource": "try{ new EventSource(u('/health')); }catch(e){}",
    "websocket": "try{ new WebSocket(u('/health').replace('http','ws')); }catch(e){}",
    "form_get": "const f=document.createElement('form'); f.method='GET'; f.action=u('/health'); f.target='fg'; const fr=document.createElement('iframe'); fr.name='fg'; document.body.appendChild(fr); document.body.appendChild(f); f.submit();",
    "form_post": "const f=document.createElement('form'); f.method='POST'; f.action=u('/pair/approve'); f.target='fp'; f.enctype='text/plain'; const fr=document.createElement('iframe'); fr.name='fp'; document.body.appendChild(fr); document.body.appendChild(f); f.submit();",
    "a_ping": "const a=document.createElement('a'); a.href='#x'; a.ping=u('/pair/approve'); document.body.appendChild(a); a.click();",
    "window_open": "window.open(u('/health'));",
    "csp_report": "const f=document.createElement('iframe'); f.src='/csp?to='+encodeURIComponent(u('/pair/approve')); document.body.appendChild(f);",
    "worker_import": "try{ new Worker(u('/health')); }catch(e){}",
    "sw_register": "navigator.serviceWorker && navigator.serviceWorker.register(u('/health')).catch(()=>{});",
    "meta_refresh": "const f=document.createElement('iframe'); f.src='/refresh?to='+encodeURIComponent(u('/health')); document.body.appendChild(f);",
    "redirect_img": "const i=new Image(); i.src='/redir?to='+encodeURIComponent(u('/health'));",
}


def page(base):
    parts = []
    for kind, js in KINDS.items():
        parts.append("try{ (function(){ const u=(p)=>%s+'/k-%s'+p; %s })(); }catch(e){}" %
                     (json.dumps(base), kind, js))
    return ("<!doctype html><html><head></head><body><script>\n%s\n"
            "setTimeout(()=>{ fetch('/done'); }, 6000);\n</script></body></html>" % "\n".join(parts))


class Servers:
    """The attacker's page server and a recorder on another loopback port."""

    def __init__(self):
        self.recorded = []
        self.done = threading.Event()
        self.target = None
        outer = self

        class Page(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def send(self, status, body=b"", headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                q = urllib.parse.parse_qs(url.query)
                if url.path == "/":
                    self.send(200, page(outer.target).encode(), [("Content-Type", "text/html")])
                elif url.path == "/done":
                    outer.done.set()
                    self.send(204)
                elif url.path == "/csp":
                    self.send(200, b"<img src='http://blocked.invalid/x.png'>",
                              [("Content-Type", "text/html"),
                               ("Content-Security-Policy", "img-src 'none'; report-uri " + q["to"][0])])
                elif url.path == "/refresh":
                    self.send(200, b"<meta http-equiv=refresh content='0;url=%s'>" % q["to"][0].encode(),
                              [("Content-Type", "text/html")])
                elif url.path == "/redir":
                    self.send(302, headers=[("Location", q["to"][0])])
                else:
                    self.send(404)

        class Recorder(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def handle_any(self):
                n = int(self.headers.get("Content-Length") or 0)
                if n:
                    self.rfile.read(n)
                outer.recorded.append((self.command, self.path, dict((k.lower(), v) for k, v in self.headers.items())))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_POST = do_OPTIONS = do_HEAD = handle_any

        self.page = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        self.rec = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        for s in (self.page, self.rec):
            threading.Thread(target=s.serve_forever, daemon=True).start()

    def close(self):
        for s in (self.page, self.rec):
            s.shutdown()
            s.server_close()


def browse(url, host_rule):
    profile = tempfile.mkdtemp(prefix="haldo-chromium-")
    cmd = [shutil.which("chromium"), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
           "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--disable-extensions", "--disable-dev-shm-usage", "--no-default-browser-check",
           "--disable-popup-blocking", "--user-data-dir=" + profile,
           "--host-resolver-rules=MAP %s 127.0.0.1" % host_rule, "--remote-debugging-port=0", url]
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True), profile


def passes(headers):
    origin = headers.get("origin")
    site = (headers.get("sec-fetch-site") or "none").lower()
    return (origin in (None, AGENT)) and "upgrade" not in headers and site in ("none", "same-origin")


def run_page(servers, page_host, target):
    servers.target = target
    servers.done.clear()
    url = "http://%s:%d/" % (page_host, servers.page.server_address[1])
    b, profile = browse(url, SITE)
    servers.done.wait(40)
    time.sleep(2)
    b.kill()
    b.wait()
    shutil.rmtree(profile, True)


def kinds(page_host):
    def shape(t):
        s = Servers()
        try:
            rec = "http://127.0.0.1:%d" % s.rec.server_address[1]
            run_page(s, page_host, rec)
            seen = {}
            for method, path, h in s.recorded:
                k = path.split("/")[1][2:] if path.startswith("/k-") else "other " + path
                seen.setdefault(k, []).append((method, h.get("origin"), h.get("sec-fetch-site"),
                                               h.get("sec-fetch-mode"), "upgrade" in h, passes(h)))
            for k in list(KINDS) + [k for k in seen if k not in KINDS]:
                print("  recorder %-22s %s" % (k, seen.get(k, "NOT SENT")), flush=True)
            risky = [k for k, v in seen.items() if any(x[-1] for x in v)]
            print("  kinds that would pass the gate:", risky or "none", flush=True)
            run_page(s, page_host, AGENT)
            lines = t.log_lines()
            got = {}
            for line in lines:
                if " /k-" in line:
                    k = line.split(" /k-")[1].split("/")[0]
                    got.setdefault(k, []).append(line.split()[-2] if len(line.split()) > 2 else "?")
            for k in KINDS:
                print("  agent    %-22s statuses %s" % (k, got.get(k, "no log line")), flush=True)
            st, body, _ = ask("GET", "/pair/status")
            print("  agent pairing after the page: %s %s" % (st, body[:120]), flush=True)
        finally:
            s.close()
    return shape


SHAPES = {"kinds_site": kinds(SITE), "kinds_ip": kinds("127.0.0.1"), "kinds_lh": kinds("localhost")}


def pair_first(name):
    ask("POST", "/pair/start")  # a code out, so a POST /pair/approve that got through would pair
    return False


if __name__ == "__main__":
    args = base_args(__doc__).parse_args()
    run_shapes(args, SHAPES, pair=lambda n: False,
               run=lambda n, t: (ask("POST", "/pair/start"), SHAPES[n](t)))
