"""The media endpoints end to end: the gates, folder listings with paging and refusals, non-ASCII
names, and a rescan whose totals /stats reports."""
import json
import os
import re
import shutil
import unittest
from urllib.parse import quote

import agentlib
from agentlib import header, request, wait_until

TIMESTAMP = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"

# relative path -> size; folders are made on the way.
FILES = {
    "a.mkv": 10,
    "b.txt": 3,
    "Movies/m1.mp4": 100,
    "Movies/Sub/s1.mkv": 1000,
    "S\u00e9ries/\u00e9pisode.mkv": 7,
    "$RECYCLE.BIN/trash.mkv": 50,
}
MANY = 250


class MediaTest(agentlib.PrefixTestCase):
    def start_agent(self):
        a = self.new_agent()
        self.media = agentlib.media_dir(a)
        self.media_root = "C:\\HALDOMedia" if agentlib.is_windows() else self.media
        shutil.rmtree(self.media, ignore_errors=True)
        agentlib.make_files(self.media, FILES)
        agentlib.make_files(self.media, {"Many/clip%03d.mp4" % i: 1 for i in range(MANY)})
        return a.start()

    def get_json(self, method, path):
        status, headers, body = request(method, path)
        self.assertEqual(status, 200, body)
        self.assertEqual(header(headers, "Content-Type"), "application/json")
        self.assertTrue(body.endswith(b"}\n"), body)
        return json.loads(body)

    def list(self, query):
        return self.get_json("GET", "/media/list?" + query)

    def assert_error(self, method, path, status, message):
        got, headers, body = request(method, path)
        self.assertEqual((got, body), (status, message.encode() + b"\n"), path)
        self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")

    def test_gates_before_anything_else(self):
        self.start_agent()
        self.assert_error("POST", "/media/list", 405, "method not allowed")
        self.assert_error("GET", "/media/rescan", 405, "method not allowed")
        self.assert_error("POST", "/stats", 405, "method not allowed")
        self.assert_error("GET", "/media/list?path=..", 403, "pairing required")
        self.assert_error("POST", "/media/rescan", 403, "pairing required")
        self.assert_error("GET", "/stats", 403, "pairing required")

    def test_listing(self):
        self.start_agent()
        agentlib.pair()
        doc = self.list("")
        self.assertEqual(list(doc), ["media_root", "path", "entries", "total_entries", "total_files",
                                     "total_bytes", "offset", "limit"])
        self.assertEqual(doc["media_root"], self.media_root)
        self.assertEqual(doc["path"], "")
        # Byte order of the UTF-8 names; the recycle bin and the .txt file are filtered out.
        self.assertEqual([e["name"] for e in doc["entries"]], ["Many", "Movies", "S\u00e9ries", "a.mkv"])
        self.assertEqual([e["relative"] for e in doc["entries"]], ["Many", "Movies", "S\u00e9ries", "a.mkv"])
        self.assertEqual((doc["total_entries"], doc["total_files"], doc["total_bytes"]), (4, 1, 10))
        self.assertEqual((doc["offset"], doc["limit"]), (0, 200))
        entry = doc["entries"][3]
        self.assertEqual(list(entry), ["name", "relative", "size", "mod_time", "is_dir"])
        self.assertEqual((entry["size"], entry["is_dir"]), (10, False))
        self.assertRegex(entry["mod_time"], TIMESTAMP)
        self.assertTrue(doc["entries"][0]["is_dir"])

        for query in ("path=Movies%5CSub", "path=%2FMovies%2FSub%2F", "path=+Movies/Sub%09"):
            doc = self.list(query)
            self.assertEqual(doc["path"], "Movies/Sub", query)
            self.assertEqual([e["relative"] for e in doc["entries"]], ["Movies/Sub/s1.mkv"], query)

        doc = self.list("path=" + quote("S\u00e9ries"))
        self.assertEqual(doc["path"], "S\u00e9ries")
        self.assertEqual([e["relative"] for e in doc["entries"]], ["S\u00e9ries/\u00e9pisode.mkv"])
        self.assertEqual(doc["total_bytes"], 7)

        # An excluded folder named directly is listed: exclusion only hides entries.
        self.assertEqual(self.list("path=%24RECYCLE.BIN")["total_files"], 1)

    def test_paging(self):
        self.start_agent()
        agentlib.pair()
        cases = [("", 200, 0, 200, "clip000.mp4"), ("offset=200", 200, 200, 50, "clip200.mp4"),
                 ("limit=%2B7", 7, 0, 7, "clip000.mp4"), ("limit=+7", 200, 0, 200, "clip000.mp4"),
                 ("limit=5000", 1000, 0, MANY, "clip000.mp4"), ("limit=abc&offset=-1", 200, 0, 200, "clip000.mp4"),
                 ("offset=999", 200, 999, 0, None)]
        for query, limit, offset, count, first in cases:
            doc = self.list("path=Many&" + query)
            self.assertEqual((doc["limit"], doc["offset"], len(doc["entries"])), (limit, offset, count), query)
            self.assertEqual((doc["total_entries"], doc["total_files"], doc["total_bytes"]), (MANY, MANY, MANY))
            if first:
                self.assertEqual(doc["entries"][0]["name"], first)
        status, _, body = request("GET", "/media/list?path=Many&offset=999")
        self.assertIn(b'"entries": [],', body)

    def test_refusals(self):
        self.start_agent()
        agentlib.pair()
        for path in ("..", "../x", "a/../../x", "..foo", "...", "C:%5CWindows", "C:/Windows", "/C:/x", "///x"):
            self.assert_error("GET", "/media/list?path=" + path, 400, "invalid path")
        for path in ("nope", "a.mkv", "Movies/m1.mp4"):
            self.assert_error("GET", "/media/list?path=" + path, 500, "media directory unavailable")

    def test_rescan_and_stats(self):
        self.start_agent()
        agentlib.pair()
        status, _, body = request("GET", "/stats")
        self.assertEqual(status, 200)
        self.assertEqual(body, ('{\n  "media_root": %s,\n  "last_scan_at": "",\n  "scan_in_progress": false,\n'
                                '  "files_total": 0,\n  "bytes_total": 0,\n  "last_error": ""\n}\n'
                                % json.dumps(self.media_root)).encode())
        status, _, body = request("POST", "/media/rescan")
        self.assertEqual((status, body), (200, b'{\n  "started": true\n}\n'))
        self.assertTrue(wait_until(lambda: not self.get_json("GET", "/stats")["scan_in_progress"], timeout=60))
        doc = self.get_json("GET", "/stats")
        self.assertEqual(list(doc), ["media_root", "last_scan_at", "scan_in_progress", "files_total",
                                     "bytes_total", "last_error"])
        self.assertEqual(doc["last_error"], "")
        self.assertRegex(doc["last_scan_at"], TIMESTAMP)
        # a.mkv, m1.mp4, s1.mkv, épisode.mkv and the clips; not b.txt, not the recycle bin.
        self.assertEqual((doc["files_total"], doc["bytes_total"]), (4 + MANY, 10 + 100 + 1000 + 7 + MANY))

        # A failure after a success keeps that success's figures.
        shutil.rmtree(self.media)
        status, _, body = request("POST", "/media/rescan")
        self.assertEqual(status, 200)
        self.assertTrue(wait_until(lambda: self.get_json("GET", "/stats")["last_error"] != "", timeout=60))
        failed = self.get_json("GET", "/stats")
        self.assertEqual((failed["files_total"], failed["last_scan_at"]), (doc["files_total"], doc["last_scan_at"]))
        self.assertIn("HALDOMedia" if agentlib.is_windows() else self.media, failed["last_error"])

    def test_stop_during_a_scan(self):
        a = self.start_agent()
        agentlib.pair()
        for d in range(40):
            folder = os.path.join(self.media, "bulk", "d%02d" % d)
            os.makedirs(folder)
            for i in range(250):
                open(os.path.join(folder, "f%03d.mkv" % i), "wb").close()
        status, _, body = request("POST", "/media/rescan")
        self.assertEqual((status, body), (200, b'{\n  "started": true\n}\n'))
        # The stop cancels the walk (or finds it finished) and the agent ends normally.
        self.assertEqual(a.interrupt(timeout=60), 0)
        self.assertIn("http server stopped", a.log_text())


if __name__ == "__main__":
    agentlib.main()
