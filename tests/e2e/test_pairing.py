"""Pairing over HTTP: status, start, approve and info with their exact replies, the method gate, the
pairing gate of a protected endpoint, the state file they leave behind, a restart that keeps the
pairing, and state or configuration files that stop the start."""
import json
import os
import re
import unittest

import agentlib
from agentlib import header, request

TIMESTAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
CODE = r"[A-HJ-NP-Z2-79]{4}-[A-HJ-NP-Z2-79]{2}"
AGENT_ID = r"[A-Za-z0-9_-]{22}"
NO_CODE = b'{\n  "active": false,\n  "code": "",\n  "expires_at": "",\n  "seconds_left": 0\n}\n'


def state_text(agent_id, paired, paired_at):
    return '{\n  "agent_id": "%s",\n  "paired": %s,\n  "paired_at": "%s"\n}\n' % (
        agent_id, "true" if paired else "false", paired_at)


class PairingTest(agentlib.PrefixTestCase):
    def read_state(self, a):
        with open(os.path.join(a.data_dir, "state.json"), "rb") as f:
            return f.read().decode()

    def json_reply(self, method, path, want_status=200):
        status, headers, body = request(method, path)
        self.assertEqual(status, want_status, body)
        self.assertEqual(header(headers, "Content-Type"), "application/json")
        return body

    def test_pairing_flow_and_restart(self):
        a = self.new_agent().start()

        # A fresh state file: five lines with a new identifier, unpaired.
        text = self.read_state(a)
        agent_id = json.loads(text)["agent_id"]
        self.assertRegex(agent_id, "^" + AGENT_ID + "$")
        self.assertEqual(text, state_text(agent_id, False, ""))
        self.assertEqual(text.count("\n"), 5)
        self.assertEqual(sorted(os.listdir(a.data_dir)), ["config.json", "logs", "state.json"])
        # The first start also wrote the default configuration: 25 lines.
        with open(os.path.join(a.data_dir, "config.json"), "rb") as f:
            config = f.read().decode()
        self.assertEqual(config.count("\n"), 25)
        if agentlib.is_windows():
            self.assertIn('\n  "media_root": "C:\\\\HALDOMedia",\n', config)

        self.assertEqual(self.json_reply("GET", "/pair/status"), NO_CODE)
        self.assertEqual(self.json_reply("GET", "/pair/info"), state_text(agent_id, False, "").encode())
        status, headers, body = request("GET", "/stats")
        self.assertEqual((status, body), (403, b"pairing required\n"))
        self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")

        body = self.json_reply("POST", "/pair/approve", 400)
        self.assertEqual(body, b'{\n  "error": "no_active_pair_code"\n}\n')

        body = self.json_reply("POST", "/pair/start")
        m = re.fullmatch(r'\{\n  "code": "(%s)",\n  "expires_at": "(%s)"\n\}\n' % (CODE, TIMESTAMP), body.decode())
        self.assertIsNotNone(m, body)
        code, expires = m.group(1), m.group(2)

        doc = json.loads(self.json_reply("GET", "/pair/status"))
        self.assertEqual(list(doc), ["active", "code", "expires_at", "seconds_left"])
        self.assertEqual((doc["active"], doc["code"], doc["expires_at"]), (True, code, expires))
        self.assertIn(doc["seconds_left"], (298, 299, 300))

        body = self.json_reply("POST", "/pair/approve")
        m = re.fullmatch(r'\{\n  "paired": true,\n  "paired_at": "(%s)"\n\}\n' % TIMESTAMP, body.decode())
        self.assertIsNotNone(m, body)
        paired_at = m.group(1)
        self.assertEqual(self.read_state(a), state_text(agent_id, True, paired_at))
        self.assertEqual(self.json_reply("GET", "/pair/info"), state_text(agent_id, True, paired_at).encode())
        status, _, body = request("GET", "/stats")
        self.assertEqual(status, 200, body)
        # The code is not used up by the approval.
        self.assertTrue(json.loads(self.json_reply("GET", "/pair/status"))["active"])
        self.assertEqual(sorted(os.listdir(a.data_dir)), ["config.json", "logs", "state.json"])

        # A restart forgets the code but keeps the identifier and the pairing.
        self.assertEqual(a.interrupt(), 0)
        a.start()
        self.assertEqual(self.json_reply("GET", "/pair/status"), NO_CODE)
        self.assertEqual(self.json_reply("GET", "/pair/info"), state_text(agent_id, True, paired_at).encode())
        self.assertEqual(self.json_reply("POST", "/pair/approve", 400), b'{\n  "error": "no_active_pair_code"\n}\n')
        status, _, _ = request("GET", "/stats")
        self.assertEqual(status, 200)

    def test_revoke_unpairs_until_the_next_approval(self):
        a = self.new_agent().start()
        agent_id = json.loads(self.read_state(a))["agent_id"]
        status, _, body = request("POST", "/pair/revoke")
        self.assertEqual((status, body), (403, b"pairing required\n"), "an unpaired agent takes no revocation")
        agentlib.pair()
        self.assertEqual(request("GET", "/stats")[0], 200)

        body = self.json_reply("POST", "/pair/revoke")
        self.assertEqual(body, b'{\n  "paired": false,\n  "paired_at": ""\n}\n')
        self.assertEqual(self.read_state(a), state_text(agent_id, False, ""))
        for method, path in (("GET", "/stats"), ("GET", "/host"), ("POST", "/media/rescan"),
                             ("GET", "/integrations/qb/summary"), ("POST", "/pair/revoke")):
            status, _, body = request(method, path)
            self.assertEqual((status, body), (403, b"pairing required\n"), path)

        # It survives a restart; pairing again opens the routes again.
        self.assertEqual(a.interrupt(), 0)
        a.start()
        self.assertEqual(self.json_reply("GET", "/pair/info"), state_text(agent_id, False, "").encode())
        self.assertEqual(request("GET", "/stats")[0], 403)
        agentlib.pair()
        self.assertEqual(request("GET", "/stats")[0], 200)
        self.assertTrue(agentlib.wait_until(lambda: "POST /pair/revoke 127.0.0.1:" in a.log_text()))

    def test_second_start_replaces_the_code(self):
        self.new_agent().start()
        first = json.loads(self.json_reply("POST", "/pair/start"))["code"]
        second = json.loads(self.json_reply("POST", "/pair/start"))["code"]
        self.assertEqual(json.loads(self.json_reply("GET", "/pair/status"))["code"], second)
        self.assertRegex(first, "^" + CODE + "$")

    def test_wrong_methods_are_refused(self):
        self.new_agent().start()
        cases = [("GET", "/pair/start"), ("PUT", "/pair/start"), ("HEAD", "/pair/approve"),
                 ("GET", "/pair/approve"), ("POST", "/pair/status"), ("OPTIONS", "/pair/status"),
                 ("POST", "/pair/info"), ("DELETE", "/pair/info")]
        for method, path in cases:
            status, headers, body = request(method, path)
            self.assertEqual(status, 405, (method, path))
            if method != "HEAD":
                self.assertEqual(body, b"method not allowed\n", (method, path))
            self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")
            # RFC 9110: a 405 names the one method the path accepts.
            accepted = "POST" if path in ("/pair/start", "/pair/approve") else "GET"
            self.assertEqual(header(headers, "Allow"), accepted, (method, path))
        # None of the refused calls started a code or paired the agent.
        self.assertEqual(self.json_reply("GET", "/pair/status"), NO_CODE)
        self.assertFalse(json.loads(self.json_reply("GET", "/pair/info"))["paired"])

    def test_unusable_files_stop_the_start(self):
        cases = [
            ("state.json", b""),
            ("state.json", b'\xef\xbb\xbf{"agent_id":"abc"}'),
            ("state.json", b'{"agent_id":"abc","paired":"true"}'),
            ("config.json", b'{"media_root":"m","scan":{"max_depth":8.0}}'),
            ("config.json", b'{"media_root":"m"} trailing'),
        ]
        for name, content in cases:
            a = self.new_agent()
            os.makedirs(a.data_dir, exist_ok=True)
            with open(os.path.join(a.data_dir, name), "wb") as f:
                f.write(content)
            a.start(wait=False)
            self.assertEqual(a.wait(timeout=60), 1, (name, content))
            self.assertIn("server start error: ", a.log_text(), (name, content))
            with open(os.path.join(a.data_dir, name), "rb") as f:
                self.assertEqual(f.read(), content, "the file is left as it was")

    def test_repairs_and_rewrites_at_start(self):
        a = self.new_agent()
        os.makedirs(a.data_dir, exist_ok=True)
        with open(os.path.join(a.data_dir, "state.json"), "w") as f:
            f.write('{"AGENT_ID": "", "paired": true, "paired_at": "2024-05-01T08:30:00Z"}')
        with open(os.path.join(a.data_dir, "config.json"), "w") as f:
            f.write('{"Media_Root": "M:\\\\Lib", "scan": {"include_extensions": [".MKV"], "exclude_dirs": []},'
                    ' "unknown": 1}')
        a.start()
        text = self.read_state(a)
        agent_id = json.loads(text)["agent_id"]
        self.assertRegex(agent_id, "^" + AGENT_ID + "$")
        self.assertEqual(text, state_text(agent_id, False, ""))
        with open(os.path.join(a.data_dir, "config.json"), "rb") as f:
            config = f.read().decode()
        self.assertEqual(config, '{\n  "media_root": "M:\\\\Lib",\n  "scan": {\n    "max_depth": 8,\n'
                                 '    "include_extensions": [\n      ".mkv"\n    ],\n    "exclude_dirs": [],\n'
                                 '    "follow_symlinks": false\n  },\n  "qbittorrent": {\n    "enabled": true,\n'
                                 '    "base_url": "http://127.0.0.1:8080",\n    "username": "SET_VALUE",\n'
                                 '    "password": "SET_VALUE"\n  }\n}\n')
        if not agentlib.is_windows():
            self.assertEqual(os.stat(os.path.join(a.data_dir, "config.json")).st_mode & 0o777, 0o600)
            self.assertEqual(os.stat(os.path.join(a.data_dir, "state.json")).st_mode & 0o777, 0o644)


if __name__ == "__main__":
    agentlib.main()
