"""Crash safety of state.json: the agent is killed (SIGKILL) at random moments while approvals keep
rewriting the file, many times over. After every kill the file must hold one whole record in the
agent's layout, with the agent's own identifier, and the agent must start again from it."""
import json
import os
import random
import re
import shutil
import threading
import time
import unittest

import agentlib
from agentlib import Agent, request

STATE = re.compile(r'\{\n  "agent_id": "([A-Za-z0-9_-]{22})",\n  "paired": (true|false),\n'
                   r'  "paired_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ|)"\n\}\n')


class StateCrashTest(agentlib.PrefixTestCase):
    def read_state(self, a):
        with open(os.path.join(a.data_dir, "state.json"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def hammer_approvals(self, stop, counts):
        """Approves in a loop until stopped; connection errors (the agent was killed) end the loop."""
        while not stop.is_set():
            try:
                status, _, _ = request("POST", "/pair/approve", timeout=5)
            except OSError:
                return
            counts[status] = counts.get(status, 0) + 1

    def test_state_file_survives_kills_during_approvals(self):
        if agentlib.is_windows():
            shutil.rmtree(self.prefix.data_dir(), ignore_errors=True)
        rounds = 12 if agentlib.is_windows() else 60
        a = Agent(prefix=self.prefix)
        self.addCleanup(a.kill)
        a.start()
        first = STATE.fullmatch(self.read_state(a))
        self.assertIsNotNone(first)
        agent_id = first.group(1)
        rng = random.Random()
        counts = {}
        latest = ""
        for r in range(rounds):
            status, _, body = request("POST", "/pair/start")
            self.assertEqual(status, 200, body)
            stop = threading.Event()
            workers = [threading.Thread(target=self.hammer_approvals, args=(stop, counts)) for _ in range(3)]
            for w in workers:
                w.start()
            time.sleep(rng.uniform(0.05, 0.4))
            a.kill()  # SIGKILL, in the middle of the rewrites
            stop.set()
            for w in workers:
                w.join(30)

            text = self.read_state(a)
            m = STATE.fullmatch(text)
            self.assertIsNotNone(m, "round %d: state.json is not one whole record: %r" % (r, text))
            self.assertEqual(m.group(1), agent_id, "round %d" % r)
            if m.group(2) == "true":
                # Approvals only move the time forward (whole seconds, so it may repeat).
                self.assertGreaterEqual(m.group(3), latest, "round %d" % r)
                latest = m.group(3)
            leftovers = [n for n in os.listdir(a.data_dir)
                         if n not in ("state.json", "config.json", "logs")]
            self.assertTrue(all(re.fullmatch(r"(state|config)-\d{1,10}\.json", n) for n in leftovers), leftovers)

            a.start()  # must load the file it left behind
            status, _, body = request("GET", "/pair/info")
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)["agent_id"], agent_id)
        self.assertEqual(latest != "", True, "no approval ever reached the file")
        self.assertGreater(counts.get(200, 0), rounds, counts)
        self.assertEqual(a.interrupt(), 0)


if __name__ == "__main__":
    agentlib.main()
