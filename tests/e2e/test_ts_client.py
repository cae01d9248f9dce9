"""A client generated from docs/api/openapi.yaml, as a TypeScript companion developer would make one:
openapi-typescript turns the document into types, `tsc --strict` compiles tools/api/companion/
companion.ts (written with openapi-fetch against those types) and Node runs it against the built agent
(agent.exe under wine on Windows) and a real qbittorrent-nox: pairing, paging a folder, a rescan polled
to its end, the host figures, the qBittorrent settings, test and summary, and every error form.

A field renamed in the document fails the compilation (the companion names every property of every
reply); a field renamed in the agent fails the run (it holds each reply to exactly those keys).
CompileTest proves the first on a copy of the document with one field renamed.

Needs Node and the packages of tools/api (scripts/setup.sh installs both); fails, saying so, without
them."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import agentlib
from fakeproxy import RecordingProxy
from qbpeer import QB_PASS, QB_USER, Peer, peer_tools, release_root

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.abspath(os.path.join(HERE, "..", "..", "tools", "api"))
DOCUMENT = os.path.abspath(os.path.join(HERE, "..", "..", "docs", "api", "openapi.yaml"))

# relative path under the media root -> size; the companion pages through Movies two entries at a time.
FILES = {
    "Movies/a.mkv": 1000,
    "Movies/B.mp4": 2048,
    "Movies/c.mkv": 10,
    "Movies/notes.txt": 5,
    "Movies/Sub/s.mkv": 7,
    "top.mp3": 3,
}


def tool(name):
    exe = os.path.join(TOOLS, "node_modules", ".bin", name)
    if not os.path.exists(exe) or not shutil.which("node"):
        raise AssertionError("%s or node is not installed: run scripts/setup.sh (npm ci in tools/api)" % name)
    return exe


def build_companion(document=DOCUMENT):
    """Generates the types from `document` and compiles the companion in a fresh folder; returns
    (folder, tsc's exit status, tsc's output)."""
    folder = tempfile.mkdtemp(prefix="haldo-ts-")
    for name in ("companion.ts", "tsconfig.json", "package.json"):
        shutil.copy(os.path.join(TOOLS, "companion", name), folder)
    os.symlink(os.path.join(TOOLS, "node_modules"), os.path.join(folder, "node_modules"))
    subprocess.run([tool("openapi-typescript"), document, "-o", os.path.join(folder, "haldo-api.d.ts")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    p = subprocess.run([tool("tsc"), "-p", folder], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                       timeout=300)
    return folder, p.returncode, p.stdout + p.stderr


class CompileTest(unittest.TestCase):
    """The types follow the document: the companion compiles against it, and fails to compile against a
    copy in which one field of one reply is renamed."""

    def test_a_renamed_field_fails_the_compilation(self):
        with open(DOCUMENT, encoding="utf-8") as f:
            text = f.read()
        renamed = re.sub(r"(\n        )total_bytes:", r"\1total_size:", text)
        renamed = renamed.replace("total_files, total_bytes, offset", "total_files, total_size, offset")
        self.assertNotEqual(renamed, text)
        folder = tempfile.mkdtemp(prefix="haldo-doc-")
        self.addCleanup(shutil.rmtree, folder, True)
        copy = os.path.join(folder, "openapi.yaml")
        with open(copy, "w", encoding="utf-8") as f:
            f.write(renamed)
        out, status, output = build_companion(copy)
        self.addCleanup(shutil.rmtree, out, True)
        self.assertNotEqual(status, 0, "the companion compiled against a document without total_bytes")
        self.assertIn("total_bytes", output)


class FlowTest(agentlib.PrefixTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, status, output = build_companion()
        if status != 0:
            raise AssertionError("tsc --strict failed on the companion:\n" + output)
        cls.tools = peer_tools()
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_companion(self, *args, env=None):
        p = subprocess.run(["node", os.path.join(self.folder, "out", "companion.js"),
                            "http://127.0.0.1:%d" % agentlib.PORT] + list(args),
                           capture_output=True, text=True, env=dict(env or os.environ, QB_PASSWORD=QB_PASS),
                           stdin=subprocess.DEVNULL, timeout=600)
        return p.returncode, p.stdout, p.stderr

    def test_whole_flow(self):
        agent = self.new_agent()
        media = agentlib.media_dir(agent)
        shutil.rmtree(media, ignore_errors=True)
        agentlib.make_files(media, FILES)
        agent.start()
        peer = Peer(self.tools[0]) if self.tools else None
        if peer:
            self.addCleanup(peer.close)
        qb = [peer.base_url(), QB_USER] if peer else []
        status, out, err = self.run_companion(*qb)
        self.assertEqual(status, 0, out + err)
        self.assertIn("stats unpaired: 403 pairing required\n", out)
        self.assertIn("approve without a code: 400 no_active_pair_code\n", out)
        self.assertRegex(out, r"paired: code [A-HJ-NP-Z2-79]{4}-[A-HJ-NP-Z2-79]{2}, agent \S+ since ")
        self.check_steps(out)

        # Against the agent it has just paired, and with a proxy in the environment that Node's fetch
        # would use (NODE_USE_ENV_PROXY, on the Node versions that have it) and no NO_PROXY: it says
        # the agent is paired and goes on, and no call reaches the proxy.
        proxy = RecordingProxy()
        self.addCleanup(proxy.close)
        env = dict(proxy.environment(os.environ), NODE_USE_ENV_PROXY="1")
        paired_at = json.loads(agentlib.request("GET", "/pair/info")[2])["paired_at"]
        status, out, err = self.run_companion(*qb, env=env)
        self.assertEqual((status, proxy.requests), (0, []), out + err)
        self.assertRegex(out, r"paired already: agent \S+ since %s\n" % re.escape(paired_at))
        self.assertNotIn("pairing required", out)
        self.assertNotIn("paired: code", out)
        self.check_steps(out)
        self.assertEqual(json.loads(agentlib.request("GET", "/pair/info")[2])["paired_at"], paired_at)

        if not peer:
            self.skipTest("qbittorrent-nox or the shared peer helper (qb-peer.sh) is not installed: "
                          "the qBittorrent steps were not run")
        self.assertIn("qbittorrent: login ok; 0 torrents, 0 active, 0 paused, down 0 KiB/s, up 0 KiB/s\n", out)
        self.assertIn("qbittorrent test with a wrong password: 200 ok false AUTH_FAILED (qbittorrent auth failed)\n",
                      out)
        # Right after the failed login, the summary answers that failure instead of trying again.
        self.assertIn("qbittorrent summary with a wrong password: 400 AUTH_FAILED (qbittorrent auth failed (not tried "
                      "again yet: ", out)

        # qBittorrent 5.3 with an API key: the generated client sends "api_key" and reads it back masked.
        key = "qbt_" + "Ts5" * 9 + "k"
        keyed = Peer(self.tools[0], release_root("5.3"), api_key=key)
        self.addCleanup(keyed.close)
        status, out, err = self.run_companion(env=dict(os.environ, QB_KEY_URL=keyed.base_url(), QB_API_KEY=key))
        self.assertEqual(status, 0, out + err)
        self.assertIn("qbittorrent with an API key: login ok; 0 torrents, api_key ***\n", out)
        self.assertNotIn(key, out + err + agent.log_text())
        self.assertEqual(agent.interrupt(), 0)

    def check_steps(self, out):
        """The steps after the pairing, the same on a new agent and on a paired one."""
        # notes.txt is filtered out; byte order puts B.mp4 before Sub and a.mkv.
        self.assertIn("list Movies: Movies/B.mp4 Movies/Sub/ Movies/a.mkv Movies/c.mkv "
                      "(4 entries, 3 files, 3058 bytes)\n", out)
        self.assertIn("list ..: 400 invalid path\n", out)
        self.assertIn("list a missing folder: 500 media directory unavailable\n", out)
        self.assertRegex(out, r"scan: 5 files, 3068 bytes at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n")
        self.assertRegex(out, r"host: computer up \d+ s, cpu (n/a|[\d.]+%), memory \d+/\d+ MiB")
        self.assertIn("settings without a scheme: 400 BAD_CONFIG\n", out)
        self.assertIn("settings of the wrong type: 400 bad request\n", out)
        self.assertIn("POST /health: 405 method not allowed\n", out)
        self.assertIn("GET /nowhere: 404 404 page not found\n", out)
        for what in ("Origin file://", "Origin null", "Origin app://.", "Origin http://tauri.localhost",
                     "Sec-Fetch-Site same-site"):
            self.assertIn("GET /pair/info with %s: 403 forbidden\n" % what, out)
        self.assertTrue(out.endswith("companion: done\n"), out)


class HandRunTest(agentlib.PrefixTestCase):
    """The way to run the companion by hand (its header and the README): `npm run companion -- URL` in
    tools/api, here on a copy of tools/api and docs/api so that nothing is written into the sources."""

    def test_npm_run_companion(self):
        tool("tsc")
        tree = tempfile.mkdtemp(prefix="haldo-hand-")
        self.addCleanup(shutil.rmtree, tree, True)
        api = os.path.join(tree, "tools", "api")
        shutil.copytree(os.path.join(TOOLS, "companion"), os.path.join(api, "companion"),
                        ignore=shutil.ignore_patterns("out", "haldo-api.d.ts"))
        shutil.copy(os.path.join(TOOLS, "package.json"), api)
        os.symlink(os.path.join(TOOLS, "node_modules"), os.path.join(api, "node_modules"))
        os.makedirs(os.path.join(tree, "docs", "api"))
        shutil.copy(DOCUMENT, os.path.join(tree, "docs", "api"))
        agent = self.new_agent()
        agentlib.make_files(agentlib.media_dir(agent), {"Movies/a.mkv": 1})
        agent.start()
        p = subprocess.run(["npm", "run", "--silent", "companion", "--", "http://127.0.0.1:%d" % agentlib.PORT],
                           cwd=api, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(p.stdout.endswith("companion: done\n"), p.stdout + p.stderr)

if __name__ == "__main__":
    agentlib.main()
