"""The agent's spine end to end: verbs and usage, the log, /health byte for byte, the router's 404, 301
and 405 replies, a second instance that cannot bind, the stop on an interrupt, and the refusal of
requests from foreign hosts and web pages."""
import json
import os
import re
import signal
import time
import unittest

import agentlib
from agentlib import Agent, header, request, raw, wait_until

TIMESTAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
LOG_PREFIX = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def stdout_text(b):
    return b.decode("utf-8", "replace")


class SpineTest(agentlib.PrefixTestCase):
    def test_usage_and_verbs_without_a_service(self):
        a = self.new_agent()
        usage = b"usage: agent.exe [run|install|uninstall|start|stop|status]\n"
        for args in (["RUN"], [""], ["help"], ["Status"]):
            code, out, err = a.run_verb(*args)
            self.assertEqual((code, out), (0, usage), args)
        code, out, _ = a.run_verb("status")
        self.assertEqual((code, out), (0, b"unknown\n"))
        self.assertFalse(os.path.exists(a.log_path()), "verbs other than run never log")
        if not agentlib.is_windows():
            for verb in ("install", "uninstall", "start", "stop"):
                code, out, err = a.run_verb(verb)
                self.assertEqual(code, 1, verb)
                self.assertEqual(out, b"")
                self.assertTrue(err.startswith(("Failed to %s HALDOAgent: " % verb).encode()), err)
                self.assertTrue(err.endswith(b"\n"))

    def test_run_serves_health_logs_and_stops_on_interrupt(self):
        a = self.new_agent().start("run", "extra", "words")
        status, headers, body = request("GET", "/health")
        self.assertEqual(status, 200)
        self.assertEqual(header(headers, "Content-Type"), "application/json")
        self.assertIsNotNone(header(headers, "Date"))
        self.assertEqual(header(headers, "Content-Length"), str(len(body)))
        doc = json.loads(body)
        self.assertEqual(list(doc), ["name", "version", "hostname", "pid", "started_at", "uptime_sec",
                                     "service_mode", "time_utc"])
        expected = ('{\n  "name": "HALDOAgent",\n  "version": "v6",\n  "hostname": %s,\n  "pid": %d,\n'
                    '  "started_at": "%s",\n  "uptime_sec": %d,\n  "service_mode": false,\n  "time_utc": "%s"\n}\n'
                    % (json.dumps(doc["hostname"]), doc["pid"], doc["started_at"], doc["uptime_sec"], doc["time_utc"]))
        self.assertEqual(body.decode(), expected)
        self.assertRegex(doc["started_at"], TIMESTAMP)
        self.assertRegex(doc["time_utc"], TIMESTAMP)
        self.assertIn(doc["uptime_sec"], (0, 1))
        self.assertGreater(doc["pid"], 0)
        if not agentlib.is_windows():
            import socket
            self.assertEqual(doc["pid"], a.proc.pid)
            self.assertEqual(doc["hostname"], socket.gethostname())

        self.assertEqual(a.interrupt(), 0)
        lines = a.log_lines()
        log_path = "C:\\ProgramData\\HALDO\\logs\\agent.log" if agentlib.is_windows() else os.path.join(a.data_dir, "logs", "agent.log")
        self.assertRegex(lines[0], "^" + LOG_PREFIX + re.escape("logging to " + log_path) + "$")
        # A media root that is not there yet is said once at start (this agent's folder was never made).
        if " media root " in lines[1]:
            self.assertRegex(lines[1], "^" + LOG_PREFIX + r"media root .+ is not there \(.+\); listings and scans use "
                             r"it once it is$")
            del lines[1]
        self.assertRegex(lines[1], "^" + LOG_PREFIX + "http server listening on 127\\.0\\.0\\.1:19422$")
        self.assertRegex(lines[2], "^" + LOG_PREFIX + r"GET /health 127\.0\.0\.1:\d+ 200 \d+(\.\d+)?(ns|µs|ms|s)$")
        self.assertRegex(lines[-1], "^" + LOG_PREFIX + "http server stopped$")
        # Run mode copies every log line to standard output.
        self.assertEqual(stdout_text(a.stdout), a.log_text())

    def test_router_replies(self):
        a = self.new_agent().start()
        for path in ("/health/", "/Health", "/nothing"):
            status, headers, body = request("GET", path)
            self.assertEqual((status, body), (404, b"404 page not found\n"), path)
            self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")
            self.assertEqual(header(headers, "X-Content-Type-Options"), "nosniff")
        status, headers, body = request("GET", "//health?x=1")
        self.assertEqual(status, 301)
        self.assertEqual(header(headers, "Location"), "/health?x=1")
        self.assertEqual(body, b'<a href="/health?x=1">Moved Permanently</a>.\n\n')
        status, _, _ = request("GET", "/health?x=1")
        self.assertEqual(status, 200)
        for method in ("POST", "PUT", "DELETE", "OPTIONS"):
            status, headers, body = request(method, "/health", body="")
            self.assertEqual((status, body), (405, b"method not allowed\n"), method)
            self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")
            self.assertEqual(header(headers, "X-Content-Type-Options"), "nosniff")
            self.assertEqual(header(headers, "Allow"), "GET")  # RFC 9110: the methods the path accepts
        reply = raw(b"HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 405 Method Not Allowed\r\n"), reply)
        self.assertTrue(reply.endswith(b"\r\n\r\n"), "a HEAD reply has no body")
        self.assertTrue(wait_until(lambda: re.search(r"HEAD /health \S+ 405 ", a.log_text())), a.log_text())

    def test_second_instance_logs_the_bind_error_and_keeps_running(self):
        first = self.new_agent().start()
        second = Agent(prefix=self.prefix, data_dir=None if agentlib.is_windows() else first.data_dir)
        self.addCleanup(second.kill)
        second.start(wait=False)
        if agentlib.is_windows():
            # One agent per computer on Windows: the second copy refuses at once and says why
            # (test_service_states.py has the rest).
            self.assertEqual(second.wait(timeout=60), 1, second.stderr)
            self.assertIn(b"another copy of the HALDO agent is already running", second.stderr)
            self.assertEqual(request("GET", "/health")[0], 200)
            self.assertEqual(first.interrupt(), 0)
            return
        self.assertTrue(wait_until(lambda: "http server error: listen tcp 127.0.0.1:19422: bind: " in first.log_text(),
                                   timeout=30), first.log_text())
        time.sleep(0.5)
        self.assertIsNone(second.proc.poll(), "the second instance keeps running without a listener")
        self.assertEqual(request("GET", "/health")[0], 200)
        self.assertEqual(second.interrupt(), 0)
        self.assertEqual(first.interrupt(), 0)

    def test_second_interrupt_does_not_cut_the_stop_short(self):
        a = self.new_agent().start()
        a.proc.send_signal(signal.SIGINT)
        a.proc.send_signal(signal.SIGINT)
        self.assertEqual(a.wait(), 0)
        self.assertTrue(a.log_lines()[-1].endswith("http server stopped"))

    def test_log_is_appended_across_starts(self):
        a = self.new_agent().start()
        self.assertEqual(a.interrupt(), 0)
        a.start()
        self.assertEqual(a.interrupt(), 0)
        self.assertEqual(sum("logging to " in l for l in a.log_lines()), 2)

    def test_unusable_state_file_stops_the_start(self):
        a = self.new_agent()
        os.makedirs(a.data_dir, exist_ok=True)
        with open(os.path.join(a.data_dir, "state.json"), "w") as f:
            f.write("{not json")
        a.start(wait=False)
        self.assertEqual(a.wait(), 1)
        text = a.log_text()
        self.assertIn("server start error: ", text)
        self.assertNotIn("http server stopped", text)

    def test_data_folder_prepared_by_someone_else_is_refused(self):
        """C:\\ProgramData\\HALDO made beforehand by another user, or a link in its place: the start
        fails with a line that says why, and nothing is written into it. Wine shows a folder of another
        Unix owner as owned by another account, and a Unix link as a reparse point."""
        if not agentlib.is_windows():
            self.skipTest("the data folder is checked on Windows")
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another owner needs root")
        import shutil
        elsewhere = os.path.join(self.prefix.root, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        cases = [("another owner", "it is owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM or"
                                   " Administrators; an administrator should move it aside", None),
                 ("a link", "it is a link or junction (reparse point), not a folder of its own", elsewhere)]
        for name, reason, target in cases:
            a = self.new_agent()
            shutil.rmtree(a.data_dir, ignore_errors=True)
            if target:
                os.symlink(target, a.data_dir)
            else:
                os.makedirs(a.data_dir)
                os.chown(a.data_dir, 65534, 65534)
            try:
                a.start(wait=False)
                self.assertEqual(a.wait(), 1, name)
                prefix = "refusing C:\\ProgramData\\HALDO: " + reason
                self.assertIn(prefix, stdout_text(a.stderr), name)
                self.assertRegex(stdout_text(a.stdout), LOG_PREFIX + "server start error: " + re.escape(prefix), name)
                self.assertEqual(os.listdir(a.data_dir), [], name)
            finally:
                if os.path.islink(a.data_dir):
                    os.unlink(a.data_dir)

    def test_log_lines_cannot_be_forged_through_the_path(self):
        a = self.new_agent().start()
        status, _, _ = request("GET", "/x%0A2024/05/01%2010:30:00%20GET%20/forged")
        self.assertEqual(status, 404)
        self.assertEqual(a.interrupt(), 0)
        request_lines = [l for l in a.log_lines() if " GET /" in l]
        self.assertEqual(len(request_lines), 1, request_lines)
        self.assertIn("GET /x\\n2024/05/01 10:30:00 GET /forged ", request_lines[0])

    def test_foreign_host_and_web_origin_are_refused_and_logged(self):
        a = self.new_agent().start()
        cases = [({"Host": "evil.example:19422"}, 403), ({"Origin": "http://evil.example"}, 403),
                 ({"Origin": "https://attacker.test:8443"}, 403), ({"Host": "localhost:19422"}, 200),
                 ({"Origin": "null"}, 403), ({"Origin": "http://127.0.0.1:19422"}, 200),
                 ({"Origin": "http://127.0.0.1:19422.evil.example"}, 403), ({"Sec-Fetch-Site": "cross-site"}, 403),
                 ({"Sec-Fetch-Site": "none"}, 200)]
        for headers, expected in cases:
            status, hdrs, body = request("GET", "/health", headers=headers)
            self.assertEqual(status, expected, headers)
            if expected == 403:
                self.assertEqual(body, b"forbidden\n")
                self.assertEqual(header(hdrs, "Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(a.interrupt(), 0)
        self.assertEqual(sum(" GET /health " in l and l.split()[-2] == "403" for l in a.log_lines()), 6)

    def test_many_idle_keep_alive_connections_do_not_shut_out_a_new_client(self):
        import socket
        self.new_agent().start()
        idle = []
        try:
            for _ in range(1000):
                s = socket.create_connection(("127.0.0.1", agentlib.PORT), timeout=30)
                s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                idle.append(s)
            for s in idle:  # every one got its reply and now sits idle, kept alive
                self.assertTrue(s.recv(65536).startswith(b"HTTP/1.1 200 OK"))
            status, _, _ = request("GET", "/health", timeout=10)
            self.assertEqual(status, 200)
        finally:
            for s in idle:
                s.close()


if __name__ == "__main__":
    agentlib.main()
