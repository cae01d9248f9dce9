"""Crash safety across the agent: it is killed (SIGKILL) at random moments while qBittorrent settings
requests keep rewriting config.json and pairing approvals keep rewriting state.json at the same time,
many times over. After every kill both files hold one whole record in the agent's layout: config.json
the settings of one request that was sent (never older than the last one acknowledged, never a mix of
two), state.json the agent's own identifier and an approval time that only moves forward; only
temporary files of the agent's own naming may be left beside them; and the agent starts again from them
without rewriting them differently."""
import json
import os
import random
import re
import stat
import threading
import time
import unittest

import agentlib
from agentlib import request

STATE = re.compile(r'\{\n  "agent_id": "([A-Za-z0-9_-]{22})",\n  "paired": true,\n'
                   r'  "paired_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"\n\}\n')
# What a fresh agent writes before anyone pairs it.
UNPAIRED = re.compile(r'\{\n  "agent_id": "([A-Za-z0-9_-]{22})",\n  "paired": false,\n  "paired_at": ""\n\}\n')
DEFAULT_QB = ('"enabled": true,\n    "base_url": "http://127.0.0.1:8080",\n    "username": "SET_VALUE",\n'
              '    "password": "SET_VALUE"')


def qb_settings(n):
    """The settings of request n: every field names n, so a file mixing two requests shows. The port
    stays clear of the agent's own 19422, which the agent refuses as a Web UI address."""
    return {"enabled": True, "base_url": "http://127.0.0.1:%d" % (20000 + n % 40000), "username": "user-%d" % n,
            "password": "pass-%d" % n}


def qb_text(n):
    q = qb_settings(n)
    return ('"enabled": true,\n    "base_url": "%s",\n    "username": "%s",\n    "password": "%s"'
            % (q["base_url"], q["username"], q["password"]))


class CrashSafetyTest(agentlib.PrefixTestCase):
    def read(self, a, name):
        with open(os.path.join(a.data_dir, name), "rb") as f:
            return f.read().decode("utf-8")

    def save_settings(self, stop, progress):
        """Sends settings requests one after another until stopped or the agent is gone."""
        while not stop.is_set():
            n = progress["sent"] + 1
            progress["sent"] = n
            try:
                status, _, body = request("POST", "/integrations/qb/config", body=json.dumps(qb_settings(n)),
                                          headers={"Content-Type": "application/json"}, timeout=10)
            except OSError:
                return
            if status != 200:
                progress["errors"].append((n, status, body[:200]))
                return
            progress["acked"] = n
            progress["acks"] += 1

    def approve(self, stop, counts):
        while not stop.is_set():
            try:
                status, _, _ = request("POST", "/pair/approve", timeout=10)
            except OSError:
                return
            counts[status] = counts.get(status, 0) + 1

    def which_settings(self, text, default_text):
        """The request whose settings config.json holds (0 for the defaults); fails on anything else."""
        m = re.search(r'"username": "user-(\d+)"', text)
        n = int(m.group(1)) if m else 0
        expected = default_text if n == 0 else default_text.replace(DEFAULT_QB, qb_text(n))
        self.assertEqual(text, expected, "config.json is not the whole record of one request")
        return n

    def test_files_survive_kills_during_settings_saves_and_approvals(self):
        rounds = 12 if agentlib.is_windows() else 60
        a = self.new_agent()
        a.start()
        first = UNPAIRED.fullmatch(self.read(a, "state.json"))
        self.assertIsNotNone(first, self.read(a, "state.json"))
        agent_id = first.group(1)

        # The first approval under a kill: the file is still the unpaired record or the paired one.
        rng = random.Random()
        status, _, body = request("POST", "/pair/start")
        self.assertEqual(status, 200, body)
        stop = threading.Event()
        workers = [threading.Thread(target=self.approve, args=(stop, {})) for _ in range(3)]
        for w in workers:
            w.start()
        time.sleep(rng.uniform(0.0, 0.1))
        a.kill()
        stop.set()
        for w in workers:
            w.join(30)
        state = self.read(a, "state.json")
        m = UNPAIRED.fullmatch(state) or STATE.fullmatch(state)
        self.assertIsNotNone(m, "state.json is not one whole record after the first approval: %r" % state)
        self.assertEqual(m.group(1), agent_id)
        a.start()

        agentlib.pair()
        default_text = self.read(a, "config.json")
        self.assertIn(DEFAULT_QB, default_text)
        paired = STATE.fullmatch(self.read(a, "state.json"))
        self.assertEqual(paired.group(1), agent_id)
        latest = paired.group(2)

        progress = {"sent": 0, "acked": 0, "acks": 0, "errors": []}
        approvals = {}
        on_file = 0
        for r in range(rounds):
            status, _, body = request("POST", "/pair/start")
            self.assertEqual(status, 200, body)
            stop = threading.Event()
            acked_before = progress["acked"]
            workers = [threading.Thread(target=self.save_settings, args=(stop, progress))]
            workers += [threading.Thread(target=self.approve, args=(stop, approvals)) for _ in range(3)]
            for w in workers:
                w.start()
            time.sleep(rng.uniform(0.05, 0.5))
            a.kill()  # SIGKILL, in the middle of the rewrites
            stop.set()
            for w in workers:
                w.join(30)
            self.assertEqual(progress["errors"], [], "round %d" % r)

            config = self.read(a, "config.json")
            n = self.which_settings(config, default_text)
            self.assertGreaterEqual(n, max(progress["acked"], acked_before, on_file),
                                    "round %d: config.json is older than an acknowledged save" % r)
            self.assertLessEqual(n, progress["sent"], "round %d" % r)
            on_file = n
            state = self.read(a, "state.json")
            m = STATE.fullmatch(state)
            self.assertIsNotNone(m, "round %d: state.json is not one whole record: %r" % (r, state))
            self.assertEqual(m.group(1), agent_id, "round %d" % r)
            # Approvals only move the time forward (whole seconds, so it may repeat).
            self.assertGreaterEqual(m.group(2), latest, "round %d" % r)
            latest = m.group(2)
            if not agentlib.is_windows():
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(a.data_dir, "config.json")).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(a.data_dir, "state.json")).st_mode), 0o644)
            leftovers = [x for x in os.listdir(a.data_dir) if x not in ("state.json", "config.json", "logs")]
            self.assertTrue(all(re.fullmatch(r"(state|config)-\d{1,10}\.json", x) for x in leftovers), leftovers)

            a.start()  # must load what it left behind, and rewrite it unchanged
            status, _, body = request("GET", "/pair/info")
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)["agent_id"], agent_id)
            self.assertEqual(self.read(a, "config.json"), config, "round %d: the start changed config.json" % r)

        print("\n%d rounds: %d settings saves acknowledged of %d sent, approvals %r"
              % (rounds, progress["acks"], progress["sent"], approvals))
        self.assertGreater(progress["acks"], rounds, "too few settings saves were acknowledged")
        self.assertGreater(approvals.get(200, 0), rounds, approvals)
        self.assertEqual(a.interrupt(), 0)


if __name__ == "__main__":
    agentlib.main()
