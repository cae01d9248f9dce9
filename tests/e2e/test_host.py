"""GET /host end to end: the gates, the reply's shape and plausible figures from the real probes, the
first processor usage being null, and the two-second cache."""
import json
import re
import time
import unittest

import agentlib
from agentlib import header, request

TIMESTAMP = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"
KEYS = ["hostname", "uptime_sec", "cpu", "memory", "disks", "process", "time_utc"]


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


class HostTest(agentlib.PrefixTestCase):
    def start_agent(self):
        return self.new_agent().start()

    def get_host(self):
        status, headers, body = request("GET", "/host")
        self.assertEqual(status, 200, body)
        self.assertEqual(header(headers, "Content-Type"), "application/json")
        self.assertTrue(body.endswith(b"}\n"))
        return body, json.loads(body)

    def check_shape(self, doc):
        self.assertEqual(list(doc), KEYS)
        self.assertIsInstance(doc["hostname"], str)
        self.assertTrue(is_int(doc["uptime_sec"]) and doc["uptime_sec"] > 0, doc["uptime_sec"])
        self.assertEqual(list(doc["cpu"]), ["usage_pct"])

        mem = doc["memory"]
        self.assertEqual(list(mem), ["total_mb", "used_mb", "usage_pct"])
        self.assertTrue(is_int(mem["total_mb"]) and mem["total_mb"] > 0, mem)
        self.assertTrue(is_int(mem["used_mb"]) and 0 <= mem["used_mb"] <= mem["total_mb"], mem)
        self.assertAlmostEqual(mem["usage_pct"], mem["used_mb"] / mem["total_mb"] * 100, places=9)

        self.assertIsInstance(doc["disks"], list)
        for d in doc["disks"]:
            self.assertEqual(list(d), ["mount", "total_gb", "free_gb", "free_pct"])
            self.assertTrue(is_int(d["total_gb"]) and is_int(d["free_gb"]), d)
            self.assertLessEqual(d["free_gb"], d["total_gb"], d)
            want = d["free_gb"] / d["total_gb"] * 100 if d["total_gb"] else 0
            self.assertAlmostEqual(d["free_pct"], want, places=9)
            if agentlib.is_windows():
                self.assertRegex(d["mount"], r"^[A-Z]:$")
        mounts = [d["mount"] for d in doc["disks"]]
        self.assertEqual(len(mounts), len(set(mounts)))
        if agentlib.is_windows():
            self.assertIn("C:", mounts)
            self.assertEqual(mounts, sorted(mounts))

        proc = doc["process"]
        self.assertEqual(list(proc), ["pid", "rss_mb", "goroutines"])
        self.assertTrue(is_int(proc["pid"]) and proc["pid"] > 0, proc)
        self.assertTrue(is_int(proc["rss_mb"]) and 0 <= proc["rss_mb"] < mem["total_mb"], proc)
        self.assertTrue(is_int(proc["goroutines"]) and proc["goroutines"] >= 1, proc)
        self.assertRegex(doc["time_utc"], TIMESTAMP)

    def test_gates_come_before_the_snapshot(self):
        self.start_agent()
        for method in ("POST", "HEAD", "PUT"):
            status, headers, body = request(method, "/host")
            self.assertEqual(status, 405, method)
            if method != "HEAD":
                self.assertEqual(body, b"method not allowed\n")
        status, headers, body = request("GET", "/host")
        self.assertEqual((status, body), (403, b"pairing required\n"))
        self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")

        agentlib.pair()
        self.assertEqual(request("GET", "/host")[0], 200)
        self.assertEqual(request("get", "/host")[0], 405)

    def test_paired_snapshot_its_cache_and_a_later_processor_usage(self):
        a = self.start_agent()
        agentlib.pair()
        t0 = time.monotonic()
        first_body, first = self.get_host()
        second_body, _ = self.get_host()
        quick = time.monotonic() - t0 < 1.5
        self.check_shape(first)
        self.assertIsNone(first["cpu"]["usage_pct"], "the first sample has no interval to measure")

        _, _, health = request("GET", "/health")
        health = json.loads(health)
        self.assertEqual(first["process"]["pid"], health["pid"])
        self.assertEqual(first["hostname"], health["hostname"])
        if not agentlib.is_windows():
            self.assertEqual(first["process"]["pid"], a.proc.pid)
        if quick:
            self.assertEqual(second_body, first_body, "a request within two seconds gets the cached reply")

        time.sleep(2.2)
        _, later = self.get_host()
        self.check_shape(later)
        self.assertGreater(later["time_utc"], first["time_utc"])
        usage = later["cpu"]["usage_pct"]
        self.assertTrue(is_number(usage) and 0 <= usage <= 100, usage)


if __name__ == "__main__":
    agentlib.main()
