"""The HTML documentation of docs/api/openapi.yaml, built by tools/api/build-docs.mjs (Redocly CLI's
build-docs with the Redoc script put inline) next to the agent under test (<build>/api-docs/
haldo-api.html), so the test command builds it on every run. It loads nothing from the network: no
script, style sheet, image or frame comes from another address; and headless Chromium with every
name and address out of reach opens it, runs its script without an error and shows every operation.

Needs Node and the packages of tools/api (scripts/setup.sh installs both); fails, saying so, without
them. The browser part is skipped, saying so, only where the chromium program is absent."""
import html.parser
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import yaml

import agentlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.abspath(os.path.join(HERE, "..", "..", "tools", "api"))
DOCUMENT = os.path.abspath(os.path.join(HERE, "..", "..", "docs", "api", "openapi.yaml"))

# The attributes by which a page loads something when it is opened (a link's href is loaded only
# for these rel values; an <a href> is not loaded).
LOADING = {"script": ["src"], "img": ["src", "srcset"], "iframe": ["src"], "source": ["src", "srcset"],
           "video": ["src", "poster"], "audio": ["src"], "embed": ["src"], "object": ["data"]}
LOADING_LINKS = {"stylesheet", "preload", "modulepreload", "icon", "prefetch", "preconnect", "dns-prefetch",
                 "manifest"}


class Loads(html.parser.HTMLParser):
    """Collects every address the page would load, and the text of its <style> elements."""

    def __init__(self):
        super().__init__()
        self.addresses, self.styles, self.in_style = [], [], False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for name in LOADING.get(tag, []):
            if a.get(name):
                self.addresses.append("%s %s=%s" % (tag, name, a[name]))
        if tag == "link" and set((a.get("rel") or "").lower().split()) & LOADING_LINKS:
            self.addresses.append("link href=%s" % a.get("href"))
        if a.get("style"):
            self.styles.append(a["style"])
        self.in_style = tag == "style"

    def handle_endtag(self, tag):
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.styles.append(data)


def build(output):
    node = shutil.which("node")
    if not node or not os.path.exists(os.path.join(TOOLS, "node_modules", ".bin", "redocly")):
        raise AssertionError("node or Redocly CLI is not installed: run scripts/setup.sh (npm ci in tools/api)")
    p = subprocess.run([node, os.path.join(TOOLS, "build-docs.mjs"), output], cwd=TOOLS, capture_output=True,
                       text=True, stdin=subprocess.DEVNULL, timeout=300)
    if p.returncode != 0:
        raise AssertionError("build-docs.mjs failed:\n" + p.stdout + p.stderr)


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


class HtmlDocsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = os.path.join(os.path.dirname(os.path.abspath(agentlib.ARGS.agent)), "api-docs", "haldo-api.html")
        os.makedirs(os.path.dirname(cls.page), exist_ok=True)
        build(cls.page)
        with open(cls.page, encoding="utf-8") as f:
            cls.html = f.read()
        with open(DOCUMENT, encoding="utf-8") as f:
            document = yaml.safe_load(f)
        cls.operations = [op for item in document["paths"].values() for op in item.values()
                          if isinstance(op, dict) and "operationId" in op]

    def test_nothing_is_loaded_from_elsewhere(self):
        loads = Loads()
        loads.feed(self.html)
        self.assertEqual([a for a in loads.addresses if not re.search(r"=(data:|#)", a)], [])
        self.assertEqual([s for s in loads.styles if re.search(r"@import|url\(\s*['\"]?(https?:)?//", s)], [])
        self.assertIn("<script>", self.html)  # the Redoc script, inline

    def test_every_operation_is_on_the_page(self):
        self.assertEqual(len(self.operations), 13)
        for op in self.operations:
            self.assertIn(html_text(op["summary"]), self.html, op["operationId"])

    @unittest.skipUnless(chromium(), "chromium is not installed (scripts/setup.sh installs it)")
    def test_a_browser_without_network_shows_it(self):
        profile = tempfile.mkdtemp(prefix="haldo-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        # No name resolves and every connection goes to a proxy that is not there: nothing from the
        # network can load. The console's messages come on standard error.
        cmd = [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-extensions", "--disable-dev-shm-usage", "--user-data-dir=" + profile,
               "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=http://127.0.0.1:9",
               "--enable-logging=stderr", "--v=0", "--virtual-time-budget=10000", "--dump-dom",
               "file://" + self.page]
        p = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=240)
        console = [l for l in p.stderr.splitlines() if "CONSOLE" in l or "Uncaught" in l or "ERR_" in l]
        # React's errors 418 and 423 say that Redoc's prerendered page differs from what its script
        # renders, and that it renders the page again in the browser: they show that the script ran.
        # A script that could not load shows as "Redoc is not defined".
        errors = [l for l in console if re.search(r"Uncaught|Error|ERR_", l)
                  and not re.search(r"Minified React error #(418|423);", l)]
        self.assertEqual(errors, [], p.stderr[-3000:])
        self.assertEqual(p.returncode, 0, p.stderr[-3000:])
        for op in self.operations:
            self.assertIn(html_text(op["summary"]), p.stdout, op["operationId"])


def html_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


if __name__ == "__main__":
    agentlib.main()
