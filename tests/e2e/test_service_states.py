"""What the Windows agent asks of the system and tells an admin, seen under wine through its traces:
the rights each service verb asks the service manager for, the event written for a failed start
(and none for requests), the refusal of a second copy of the agent, and a socket error in the log
in words with its number, and a non-ASCII name on the console as it is. (Reported states, wait hints and the stop limit are in the platform unit
tests; test_service.py has the service's life.)"""
import os
import pty
import re
import select
import shutil
import socket
import subprocess
import time

import agentlib
from agentlib import Agent, request, wait_until

SC_MANAGER_CONNECT = 0x1
SC_MANAGER_CREATE_SERVICE = 0x2
SERVICE_QUERY_STATUS = 0x4
SERVICE_START = 0x10
SERVICE_STOP = 0x20
DELETE = 0x10000

ONE_COPY = b"another copy of the HALDO agent is already running on this computer"
EVENT = re.compile(r'err:eventlog:ReportEventW L"(.*)"')


def run(cmd, env, timeout=120):
    p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def events(stderr):
    """The texts of the error events a wine process wrote (wine prints each under err+eventlog)."""
    return EVENT.findall(stderr.decode("utf-8", "replace"))


class WindowsStatesTest(agentlib.PrefixTestCase):
    def setUp(self):
        if not agentlib.is_windows():
            self.skipTest("Windows build only")
        shutil.rmtree(self.prefix.data_dir(), ignore_errors=True)

    def env(self, debug):
        return dict(self.prefix.env, WINEDEBUG=debug)

    def agent(self, *args, debug="-all", timeout=120):
        return run(["wine", self.exe] + list(args), self.env(debug), timeout)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.prefix:
            folder = os.path.join(cls.prefix.path, "drive_c", "HALDO")
            os.makedirs(folder, exist_ok=True)
            shutil.copy(agentlib.ARGS.agent, os.path.join(folder, "agent.exe"))
            cls.exe = "C:\\HALDO\\agent.exe"

    def test_each_verb_asks_for_the_least_rights(self):
        """status from a prompt that is not elevated, start and stop by anyone the service's access
        list allows: each verb opens the service manager and the service for what it does, nothing
        more (wine grants everything; its trace shows what was asked)."""
        self.addCleanup(lambda: run(["wine", "sc", "delete", "HALDOAgent"], self.prefix.env))
        cases = [
            ("install", [SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE], [SERVICE_QUERY_STATUS]),
            ("status", [SC_MANAGER_CONNECT], [SERVICE_QUERY_STATUS]),
            ("start", [SC_MANAGER_CONNECT], [SERVICE_START]),
            ("stop", [SC_MANAGER_CONNECT], [SERVICE_STOP | SERVICE_QUERY_STATUS]),
            ("uninstall", [SC_MANAGER_CONNECT], [DELETE]),
        ]
        for verb, manager, service in cases:
            with self.subTest(verb=verb):
                if verb == "stop":
                    self.assertTrue(wait_until(lambda: self.agent("status")[1] == b"running\n", timeout=30))
                    self.assertTrue(wait_until(lambda: agentlib.listening(), timeout=30))
                code, out, err = self.agent(verb, debug="-all,trace+service")
                self.assertEqual(code, 0, err[-3000:])
                text = err.decode("utf-8", "replace")
                asked_manager = [int(x, 0) for x in re.findall(r"trace:service:OpenSCManagerW \S+ \S+ (\S+)", text)]
                asked_service = [int(x, 0) for x in
                                 re.findall(r'trace:service:OpenServiceW \S+ L"HALDOAgent" (\S+)', text)]
                self.assertEqual(asked_manager, manager, text[-3000:])
                self.assertEqual(asked_service, service, text[-3000:])

    def test_libraries_beside_agent_exe_are_never_loaded(self):
        """A bcrypt.dll beside agent.exe, where whoever may write the program's folder could leave one,
        with wine told to prefer a DLL found there (as Windows' loader does for one that is not a
        KnownDLL; wine would otherwise take its built-in one): the agent delay-loads bcrypt, WinHTTP
        and MSWSOCK, from System32 only, so the planted one never runs. Wine's loaddll trace shows
        where each library came from; bcrypt is loaded (a fresh data folder's agent ID is random)."""
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "planted")
        folder = os.path.join(self.prefix.path, "drive_c", "HALDO")
        marker = os.path.join(self.prefix.path, "drive_c", "planted-dll-ran.txt")
        p = subprocess.run(["x86_64-w64-mingw32-gcc", "-shared", "-O2", "-o", os.path.join(folder, "bcrypt.dll"),
                            os.path.join(src, "planted_bcrypt.c"), os.path.join(src, "planted_bcrypt.def")],
                           capture_output=True)
        if p.returncode != 0:
            self.skipTest("cannot build the planted DLL: " + p.stderr.decode("utf-8", "replace"))
        self.addCleanup(os.remove, os.path.join(folder, "bcrypt.dll"))
        overrides = r"HKCU\Software\Wine\AppDefaults\agent.exe\DllOverrides"
        self.assertEqual(run(["wine", "reg", "add", overrides, "/v", "bcrypt", "/d", "native,builtin", "/f"],
                             self.prefix.env)[0], 0)
        self.addCleanup(lambda: run(["wine", "reg", "delete", overrides, "/f"], self.prefix.env))

        a = Agent(prefix=self.prefix)
        a.command = lambda *args: ["wine", self.exe] + list(args)
        self.addCleanup(a.kill)
        a.start(env={"WINEDEBUG": "-all,+loaddll"})
        self.assertEqual(request("GET", "/health")[0], 200)
        self.assertEqual(a.interrupt(), 0)
        # The trace writes each backslash of a path doubled.
        loaded = [(path.replace("\\\\", "\\"), kind) for path, kind in
                  re.findall(r'Loaded L"([^"]+)" at \S+: (\w+)', a.stderr.decode("utf-8", "replace"))]
        self.assertTrue(loaded, a.stderr[-2000:])
        beside = [path for path, _ in loaded if path.lower().startswith("c:\\haldo\\")
                  and not path.lower().endswith("\\agent.exe")]
        self.assertEqual(beside, [], "loaded from beside agent.exe")
        self.assertFalse(os.path.exists(marker), "the planted bcrypt.dll ran")
        bcrypt = [path.lower() for path, _ in loaded if path.lower().endswith("\\bcrypt.dll")]
        self.assertTrue(bcrypt and all(path.endswith("\\system32\\bcrypt.dll") for path in bcrypt), loaded)

    def test_failed_start_writes_one_event_and_requests_none(self):
        # A run that serves requests and stops writes no event.
        a = Agent(prefix=self.prefix)
        self.addCleanup(a.kill)
        a.start(env={"WINEDEBUG": "-all,err+eventlog"})
        for _ in range(5):
            self.assertEqual(request("GET", "/health")[0], 200)
        self.assertEqual(request("GET", "/media/list")[0], 403)
        self.assertEqual(a.interrupt(), 0)
        self.assertEqual(events(a.stderr), [])

        # A start without a verb (as the service manager makes it) on an unusable state file: one
        # event with the reason, beside the log line.
        with open(os.path.join(self.prefix.data_dir(), "state.json"), "w") as f:
            f.write("{not json")
        code, out, err = self.agent(debug="-all,err+eventlog", timeout=60)
        self.assertEqual(code, 1, err[-2000:])
        found = events(err)
        self.assertEqual(len(found), 1, err[-2000:])
        self.assertTrue(found[0].startswith("service run error: ") and "state.json" in found[0], found)
        self.assertIn(found[0], a.log_text())

    def test_a_log_that_cannot_be_used_is_an_event(self):
        """Under the service manager standard output goes nowhere: when agent.log cannot be used (here
        a file stands where the data folder should be), the reason goes to the event log, and so does
        the failed start that follows."""
        os.makedirs(os.path.dirname(self.prefix.data_dir()), exist_ok=True)
        with open(self.prefix.data_dir(), "w") as f:
            f.write("not a folder")
        self.addCleanup(lambda: os.path.isfile(self.prefix.data_dir()) and os.remove(self.prefix.data_dir()))
        code, out, err = self.agent(debug="-all,err+eventlog", timeout=60)
        self.assertEqual(code, 1, err[-2000:])
        found = events(err)
        self.assertEqual(len(found), 2, err[-2000:])
        self.assertTrue(found[0].startswith(
            "log file open failed, falling back to stdout: C:\\\\ProgramData\\\\HALDO\\\\logs\\\\agent.log: "), found)
        self.assertTrue(found[1].startswith("service run error: "), found)

    def test_second_copy_is_refused_with_a_clear_message(self):
        first = Agent(prefix=self.prefix)
        self.addCleanup(first.kill)
        first.start()
        log_before = first.log_text()
        # In a console: refused before it writes anything to the first one's log.
        code, out, err = self.agent("run", timeout=60)
        self.assertEqual((code, out), (1, b""), err)
        self.assertIn(ONE_COPY, err)
        self.assertEqual(first.log_text(), log_before)
        # Without a verb (as the service): the start fails, in the log and as an event.
        code, out, err = self.agent(debug="-all,err+eventlog", timeout=60)
        self.assertEqual(code, 1, err[-2000:])
        self.assertIn("service run error: " + ONE_COPY.decode(), first.log_text())
        self.assertEqual([e[:80] for e in events(err)], ["service run error: " + ONE_COPY.decode()[:61]])
        self.assertEqual(request("GET", "/health")[0], 200, "the first copy serves on")
        self.assertEqual(first.interrupt(), 0)

    def test_bind_error_in_words_with_its_number(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", agentlib.PORT))
        holder.listen(1)
        a = Agent(prefix=self.prefix)
        self.addCleanup(a.kill)
        a.start(wait=False)
        want = ("http server error: listen tcp 127.0.0.1:19422: bind: Only one usage of each socket address "
                "(protocol/network address/port) is normally permitted. (winapi error #10048)")
        self.assertTrue(wait_until(lambda: want in a.log_text(), timeout=60), a.log_text())
        self.assertEqual(a.interrupt(), 0)

    def test_console_shows_non_ascii_names_as_they_are(self):
        """In a console (here a terminal, which wine makes one), a request line with a name outside
        ASCII must not come out in the console's OEM code page."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen(["wine", self.exe, "run"], env=dict(self.env("-all"), LANG="C.UTF-8"),
                                stdin=slave, stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        out = b""

        def read_some(until):
            nonlocal out
            while time.time() < until:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        out += os.read(master, 65536)
                    except OSError:
                        return
                    return

        deadline = time.time() + 60
        while time.time() < deadline and not agentlib.listening():
            read_some(time.time() + 0.2)
        self.assertEqual(request("GET", "/F%C3%AAte%E4%B8%AD")[0], 404)
        name = "GET /F\u00eate\u4e2d ".encode("utf-8")
        deadline = time.time() + 20
        while time.time() < deadline and name not in out:
            read_some(deadline)
        self.assertIn(name, out)


if __name__ == "__main__":
    agentlib.main()
