"""The reference companion examples/companion.py, run as a user would run it, against the built agent
(agent.exe under wine on Windows) and a real qbittorrent-nox. Without flags it only reads: on a new
agent it stops at the pairing, on a paired one it changes nothing (no pairing, no scan, the saved
qBittorrent settings kept); with --pair, --rescan and --set-qb it pairs, pages through a folder, scans,
reads the host figures and sets, tests and summarises qBittorrent. It reports both error forms (a
plain-text refusal, a JSON one) and an agent it cannot reach."""
import json
import os
import shutil
import subprocess
import sys

import agentlib
from fakeproxy import RecordingProxy
from qbpeer import QB_PASS, QB_USER, Peer, peer_tools, release_root

# relative path under the media root -> size; the listing shows the folder Movies, paged two at a time.
FILES = {
    "Movies/a.mkv": 1000,
    "Movies/B.mp4": 2048,
    "Movies/c.mkv": 10,
    "Movies/notes.txt": 5,
    "Movies/Sub/s.mkv": 7,
    "top.mp3": 3,
}


class CompanionTest(agentlib.PrefixTestCase):
    @classmethod
    def setUpClass(cls):
        cls.tools = peer_tools()
        super().setUpClass()
        cls.agent = agentlib.fresh_agent(cls.prefix)
        cls.media = agentlib.media_dir(cls.agent)
        shutil.rmtree(cls.media, ignore_errors=True)
        agentlib.make_files(cls.media, FILES)
        cls.agent.start()
        cls.peer = Peer(cls.tools[0]) if cls.tools else None

    @classmethod
    def tearDownClass(cls):
        if cls.peer:
            cls.peer.close()
        cls.agent.kill()
        super().tearDownClass()

    def companion(self, *args, password=QB_PASS, env=None, api_key=""):
        script = os.path.join(agentlib.ARGS.source, "examples", "companion.py")
        env = dict(env or os.environ, QB_PASSWORD=password, QB_API_KEY=api_key)
        p = subprocess.run([sys.executable, script] + list(args), capture_output=True, env=env, timeout=300)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def requests_logged(self):
        """The method and path of every request in the agent's log so far."""
        return [tuple(line.split()[2:4]) for line in self.agent.log_lines()
                if len(line.split()) > 4 and line.split()[2] in ("GET", "POST")]

    def read_only_run(self, *args):
        """Runs the companion without flags; returns its output after checking that nothing changed:
        the pairing, the files of the data folder, and that only GETs and the qBittorrent test (a
        login, which changes nothing) were sent."""
        def files():
            out = {}
            for name in ("state.json", "config.json"):
                with open(os.path.join(self.agent.data_dir, name), "rb") as f:
                    out[name] = f.read()
            return out
        before, seen = files(), len(self.requests_logged())
        code, out, err = self.companion(*args)
        self.assertEqual(files(), before, "a run without flags changed the agent's files")
        sent = self.requests_logged()[seen:]
        self.assertTrue(sent)
        self.assertEqual([r for r in sent if r[0] != "GET" and r[1] != "/integrations/qb/test"], [],
                         "a run without flags sent requests that change something")
        return code, out, err

    def test_0_reads_only_and_stops_at_the_pairing(self):
        code, out, err = self.read_only_run("--folder", "Movies")
        self.assertEqual(code, 3, out + err)
        self.assertIn("the agent is not paired: run again with --pair to pair it\n", out)
        self.assertNotIn("pairing code", out)
        self.assertFalse(json.loads(agentlib.request("GET", "/pair/info")[2])["paired"])

    def test_1_whole_flow(self):
        qb = ["--set-qb", self.peer.base_url(), "--qb-user", QB_USER] if self.peer else []
        code, out, err = self.companion("--pair", "--rescan", "--folder", "Movies", "--page-size", "2", *qb)
        self.assertEqual(code, 0, out + err)
        self.assertRegex(out, r"agent HALDOAgent v6 on \S+, running for -?\d+ s \(console\)\n")
        self.assertRegex(out, r"pairing code [A-HJ-NP-Z2-79]{4}-[A-HJ-NP-Z2-79]{2}, valid until ")
        self.assertRegex(out, r"paired: agent \S+ since \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n")
        # Four entries pass the filters (notes.txt does not), in byte order: B.mp4 before Sub, a.mkv, c.mkv.
        self.assertIn("folder 'Movies': 4 entries, 3 files, 3.0 KiB\n", out)
        listed = [line.split()[1] for line in out.splitlines() if line.startswith(("  - ", "  d "))]
        self.assertEqual(listed, ["Movies/B.mp4", "Movies/Sub", "Movies/a.mkv", "Movies/c.mkv"])
        self.assertIn("scan started and ended\n", out)
        self.assertRegex(out, r"scan of .+ at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: 5 files, 3.0 KiB\n")
        self.assertRegex(out, r"host .*: computer up \d+ s, cpu (n/a|[\d.]+%), memory \d+/\d+ MiB, agent \d+ MiB\n")
        if not self.peer:
            self.skipTest("qbittorrent-nox or the shared peer helper (qb-peer.sh) is not installed: "
                          "the qBittorrent steps were not run")
        self.assertIn("qbittorrent settings saved: %s as %s (password ***)\n" % (self.peer.base_url(), QB_USER), out)
        self.assertIn("qbittorrent login: ok\n", out)
        self.assertIn("qbittorrent: 0 torrents (0 active, 0 paused), down 0.0 KiB/s, up 0.0 KiB/s\n", out)

    def test_2_reads_only_once_paired(self):
        stats_before = agentlib.request("GET", "/stats")[2]
        code, out, err = self.read_only_run("--folder", "Movies")
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("pairing code", out)
        self.assertNotIn("scan started", out)
        self.assertNotIn("settings saved", out)
        self.assertIn("folder 'Movies': 4 entries, 3 files, 3.0 KiB\n", out)
        self.assertRegex(out, r"scan of .+ at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: 5 files, 3.0 KiB\n")
        self.assertEqual(agentlib.request("GET", "/stats")[2], stats_before, "a run without --rescan scanned")
        if self.peer:
            self.assertIn("qbittorrent login: ok\n", out)  # the settings saved by the whole flow

    def test_3_json_refusals(self):
        if not self.peer:
            self.skipTest("qbittorrent-nox or the shared peer helper (qb-peer.sh) is not installed")
        code, out, err = self.companion("--set-qb", self.peer.base_url(), "--qb-user", QB_USER,
                                        password="not the password")
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("pairing code", out, "an agent paired before is not paired again")
        self.assertIn("qbittorrent login failed: AUTH_FAILED (qbittorrent auth failed)\n", out)
        # The summary right after the failed login is not tried again: it answers that failure.
        self.assertIn("qbittorrent summary failed: AUTH_FAILED (qbittorrent auth failed (not tried again yet: ", out)

    def test_4_plain_text_refusal(self):
        code, out, err = self.companion("--folder", "..")
        self.assertEqual(code, 1, out + err)
        self.assertEqual(err, "agent error: HTTP 400: invalid path\n")

    def test_5_agent_out_of_reach(self):
        code, out, err = self.companion("--agent", "http://127.0.0.1:1")
        self.assertEqual(code, 2, out + err)
        self.assertTrue(err.startswith("cannot reach the agent at http://127.0.0.1:1: "), err)

    def test_6_a_proxy_in_the_environment_gets_no_call(self):
        """HTTP_PROXY and the like, with no NO_PROXY, must not catch the calls to the agent on loopback
        (urllib would send them to the proxy): the run answers as without a proxy, the proxy sees nothing."""
        proxy = RecordingProxy()
        self.addCleanup(proxy.close)
        seen = len(self.requests_logged())
        code, out, err = self.companion("--folder", "Movies", env=proxy.environment(os.environ))
        self.assertEqual((code, proxy.requests), (0, []), out + err)
        self.assertIn("folder 'Movies': 4 entries, 3 files, 3.0 KiB\n", out)
        self.assertIn(("GET", "/health"), self.requests_logged()[seen:])


    def test_6_an_api_key_in_place_of_the_password(self):
        # qBittorrent 5.3, with a key made in its Web UI settings: the companion sends it, the agent
        # never logs in, and the key is shown as "***" only.
        if not self.tools:
            self.skipTest("qbittorrent-nox or the shared peer helper (qb-peer.sh) is not installed")
        key = "qbt_" + "K3y" * 9 + "x"
        peer = Peer(self.tools[0], release_root("5.3"), api_key=key)
        try:
            code, out, err = self.companion("--set-qb", peer.base_url(), "--qb-user", "", password="", api_key=key)
            self.assertEqual(code, 0, out + err)
            self.assertIn("qbittorrent settings saved: %s with an API key (***)\n" % peer.base_url(), out)
            self.assertIn("qbittorrent login: ok\n", out)
            self.assertIn("qbittorrent: 0 torrents (0 active, 0 paused)", out)
            self.assertNotIn(key, out + err + self.agent.log_text())
        finally:
            peer.close()


if __name__ == "__main__":
    agentlib.main()
