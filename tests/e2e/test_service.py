"""The HALDOAgent service end to end. Under wine, each test in a throwaway prefix: install and the
registration it writes, status through the service's life, start with /health in service mode and the
log in C:\\ProgramData\\HALDO\\logs, stop, install twice, a left-over event-log source, uninstall, a
start that fails on an unusable state file, and the foreground run without a verb (the setup and the
MSI are in test_installer.py). On the POSIX stand-in: the verbs refuse and the verb-less run serves in
the foreground."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

import agentlib
from agentlib import request, wait_listening, wait_until, listening

SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\HALDOAgent"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\HALDOAgent"
WINDOWS_LOG = "C:\\ProgramData\\HALDO\\logs\\agent.log"


def run(cmd, env, timeout=120):
    p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def reg_values(prefix, key):
    """The values of a registry key as {name: (type, data text)}; None when the key does not exist."""
    code, out, _ = run(["wine", "reg", "query", key], prefix.env)
    if code != 0:
        return None
    values = {}
    for line in out.decode("utf-8", "replace").splitlines():
        m = re.match(r"^\s+(\S.*?)\s+(REG_\w+)\s*(.*?)\s*$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def service_state(prefix):
    """(state, win32 exit code, service exit code) as `sc query` reports them."""
    _, out, _ = run(["wine", "sc", "query", "HALDOAgent"], prefix.env)
    text = out.decode("utf-8", "replace")

    def field(name):
        m = re.search(name + r"\s*:\s*(\d+)", text)
        return int(m.group(1)) if m else None
    return field("STATE"), field("WIN32_EXIT_CODE"), field("SERVICE_EXIT_CODE")


def log_text(prefix):
    try:
        with open(os.path.join(prefix.data_dir(), "logs", "agent.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


class ServiceTest(unittest.TestCase):
    """Each test gets a prefix of its own; the service is stopped and removed, then the wineserver
    killed, whatever the test left behind."""
    split_tests = True  # nothing shared between tests: ctest runs each on its own

    def setUp(self):
        if not agentlib.is_windows():
            self.skipTest("Windows build only")
        self.prefix = agentlib.WinePrefix()
        self.addCleanup(self.prefix.close)
        self.addCleanup(self.remove_service)
        self.exe_windows = None

    def remove_service(self):
        run(["wine", "sc", "stop", "HALDOAgent"], self.prefix.env)
        wait_until(lambda: service_state(self.prefix)[0] in (None, 1), timeout=20)
        run(["wine", "sc", "delete", "HALDOAgent"], self.prefix.env)

    def place_agent(self, folder):
        """Copies agent.exe into C:\\<folder> and returns its Windows path."""
        linux_dir = os.path.join(self.prefix.path, "drive_c", *folder.split("\\"))
        os.makedirs(linux_dir, exist_ok=True)
        shutil.copy(agentlib.ARGS.agent, os.path.join(linux_dir, "agent.exe"))
        self.exe_windows = "C:\\" + folder + "\\agent.exe"
        return self.exe_windows

    def agent(self, *args, timeout=120):
        return run(["wine", self.exe_windows or agentlib.ARGS.agent] + list(args), self.prefix.env, timeout)

    def assert_verb_ok(self, verb):
        code, out, err = self.agent(verb)
        self.assertEqual((code, out, err), (0, b"", b""), verb)

    def assert_start_of_a_service_that_stops_at_once(self):
        """The start verb for a service that refuses to run and stops during its own start. Windows
        reports the start (the service process connected); wine's service manager may instead report
        a start that timed out when the process has already ended by the time it looks (seen once
        on a loaded machine). The state the service ends in is what the callers check."""
        code, out, err = self.agent("start")
        self.assertIn((code, out, err), [(0, b"", b""), (1, b"", b"Failed to start HALDOAgent: Service request timeout.\n")])

    def status(self):
        code, out, err = self.agent("status")
        if code != 0 and out == b"":
            # The status verb always prints a line and ends with 0, so nothing on standard output means
            # the program never ran: wine failed to start it. Seen once on a loaded machine; the cause
            # goes to the test's output and the verb is asked again.
            sys.stderr.write("status: wine ended with %d before the program ran: %r\n" % (code, err))
            code, out, err = self.agent("status")
        self.assertEqual(code, 0, (out, err))
        return out

    def test_life_of_the_service(self):
        exe = self.place_agent("Program Files\\HALDO Test")
        self.assertEqual(self.status(), b"unknown\n")
        self.assert_verb_ok("install")

        service = reg_values(self.prefix, SERVICE_KEY)
        self.assertIsNotNone(service)
        # The path holds a space: quoted, so that C:\Program.exe could never run in its place.
        self.assertEqual(service["ImagePath"][1], '"%s"' % exe)
        self.assertEqual(service["Type"][1], "0x10")
        self.assertEqual(service["Start"][1], "0x2")
        self.assertEqual(service["ErrorControl"][1], "0x0")
        self.assertEqual(service["DisplayName"][1], "HALDOAgent")
        self.assertEqual(service["Description"][1], "HALDO agent")
        self.assertEqual(service.get("ObjectName", ("", "LocalSystem"))[1], "LocalSystem")
        self.assertNotIn("DependOnService", service)
        source = reg_values(self.prefix, EVENT_SOURCE_KEY)
        self.assertEqual(source["CustomSource"], ("REG_DWORD", "0x1"))
        self.assertEqual(source["EventMessageFile"], ("REG_EXPAND_SZ", "%SystemRoot%\\System32\\EventCreate.exe"))
        self.assertEqual(source["TypesSupported"], ("REG_DWORD", "0x7"))
        self.assertEqual(self.status(), b"stopped\n")
        self.assertFalse(os.path.exists(os.path.join(self.prefix.data_dir(), "logs")), "verbs never log")

        code, out, err = self.agent("install")
        self.assertEqual((code, out, err), (1, b"", b"Failed to install HALDOAgent: service HALDOAgent already exists\n"))

        self.assert_verb_ok("start")
        self.assertEqual(self.status(), b"running\n")
        wait_listening()
        status, _, body = request("GET", "/health")
        self.assertEqual(status, 200)
        self.assertIs(json.loads(body)["service_mode"], True)
        self.assertIn("logging to " + WINDOWS_LOG, log_text(self.prefix))

        self.assert_verb_ok("stop")  # returns once the service reports stopped
        self.assertEqual(self.status(), b"stopped\n")
        self.assertEqual(service_state(self.prefix), (1, 0, 0))
        self.assertTrue(log_text(self.prefix).rstrip("\n").endswith("http server stopped"), log_text(self.prefix))
        self.assertFalse(listening())
        code, _, err = self.agent("stop")
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith(b"Failed to stop HALDOAgent: "), err)

        self.assert_verb_ok("uninstall")
        self.assertEqual(self.status(), b"unknown\n")
        self.assertIsNone(reg_values(self.prefix, EVENT_SOURCE_KEY))
        code, out, err = self.agent("uninstall")
        self.assertEqual((code, out, err), (1, b"", b"Failed to uninstall HALDOAgent: service HALDOAgent is not installed\n"))
        code, _, err = self.agent("start")
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith(b"Failed to start HALDOAgent: "), err)

    def test_path_without_space_is_registered_unquoted(self):
        exe = self.place_agent("HALDO")
        self.assert_verb_ok("install")
        self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1], exe)
        self.assert_verb_ok("uninstall")

    def test_install_refuses_a_program_others_may_change(self):
        """agent.exe install registers a LocalSystem service at agent.exe's own path: whoever may change
        that file, its folder or a folder above it (rename it away and put their own in its place) could
        have their program or a DLL beside it run as SYSTEM. Under wine a folder's mode becomes its
        access list (0777: Everyone may change it) and a folder of another Unix user is owned by
        ANONYMOUS LOGON. Nothing is registered; once the folders are sound, install goes through."""
        advice = ("; whoever may change it could replace the service's program or put a library beside it: put"
                  " agent.exe in a folder only administrators may change (the setup uses C:\\Program Files\\HALDO)"
                  " and run install again\n")

        def tools(*parts):
            return os.path.join(self.prefix.path, "drive_c", "Tools", *parts)

        def folder_above_everyone_may_change():
            os.chmod(tools(), 0o777)
            return "C:\\Tools: its access list lets Everyone (S-1-1-0) change it"

        def program_folder_everyone_may_change():
            os.chmod(tools("HALDO"), 0o777)
            return "C:\\Tools\\HALDO: its access list lets Everyone (S-1-1-0) change it"

        def program_everyone_may_change():
            os.chmod(tools("HALDO", "agent.exe"), 0o777)
            return "C:\\Tools\\HALDO\\agent.exe: its access list lets Everyone (S-1-1-0) change it"

        def folder_above_of_another_user():
            os.chown(tools(), 4321, 4321)
            return ("C:\\Tools: it is owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM,"
                    " Administrators or TrustedInstaller")

        def folder_above_is_a_link():
            os.rename(tools(), tools() + ".real")
            os.symlink(tools() + ".real", tools())
            return "C:\\Tools: it is a link or junction"

        self.place_agent("Tools\\HALDO")
        for prepare in (folder_above_everyone_may_change, program_folder_everyone_may_change,
                        program_everyone_may_change, folder_above_of_another_user, folder_above_is_a_link):
            with self.subTest(prepare.__name__):
                reason = prepare()
                code, out, err = self.agent("install")
                self.assertEqual((code, out, err.decode("utf-8", "replace")),
                                 (1, b"", "Failed to install HALDOAgent: " + reason + advice))
                self.assertIsNone(reg_values(self.prefix, SERVICE_KEY))
                # Put right again for the next case.
                if os.path.islink(tools()):
                    os.remove(tools())
                    os.rename(tools() + ".real", tools())
                for path in (tools(), tools("HALDO"), tools("HALDO", "agent.exe")):
                    os.chown(path, os.getuid(), os.getgid())
                    os.chmod(path, 0o755)
        self.assert_verb_ok("install")
        self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1], "C:\\Tools\\HALDO\\agent.exe")
        self.assert_verb_ok("uninstall")

    def test_install_refuses_network_and_removable_drives(self):
        """A program on a network drive is in the hands of whoever holds the share; one on a removable
        drive in those of whoever holds the drive. Wine makes a drive letter of a folder
        (dosdevices\\<letter>:) and reads its kind from HKLM\\Software\\Wine\\Drives when its
        wineserver starts."""
        cases = [("n", "network", "it is on a network drive"), ("r", "floppy", "it is on a removable drive"),
                 ("s", "cdrom", "it is on a removable drive")]
        for letter, kind, _ in cases:
            folder = os.path.join(self.prefix.root, "drive-" + letter)
            os.makedirs(folder)
            shutil.copy(agentlib.ARGS.agent, os.path.join(folder, "agent.exe"))
            os.symlink(folder, os.path.join(self.prefix.path, "dosdevices", letter + ":"))
            self.assertEqual(run(["wine", "reg", "add", r"HKLM\Software\Wine\Drives", "/v", letter + ":", "/d", kind,
                                  "/f"], self.prefix.env)[0], 0)
        agentlib.wine_helper("close", self.prefix.path)
        for letter, kind, reason in cases:
            with self.subTest(kind):
                exe = letter.upper() + ":\\agent.exe"
                code, out, err = run(["wine", exe, "install"], self.prefix.env)
                self.assertEqual((code, out), (1, b""), err)
                self.assertTrue(err.decode("utf-8", "replace").startswith(
                    "Failed to install HALDOAgent: %s: %s; " % (exe, reason)), err)
                self.assertIsNone(reg_values(self.prefix, SERVICE_KEY))

    def test_uninstall_of_a_service_whose_event_source_is_gone(self):
        """A half-removed install (the event-log source deleted by hand, or by an uninstall that failed
        after it): uninstall still removes the service and succeeds."""
        self.place_agent("HALDO")
        self.assert_verb_ok("install")
        self.assertEqual(run(["wine", "reg", "delete", EVENT_SOURCE_KEY, "/f"], self.prefix.env)[0], 0)
        self.assert_verb_ok("uninstall")
        self.assertIsNone(reg_values(self.prefix, SERVICE_KEY))
        self.assertEqual(self.status(), b"unknown\n")

    def test_left_over_event_log_source_is_kept(self):
        self.place_agent("HALDO")
        code, _, _ = run(["wine", "reg", "add", EVENT_SOURCE_KEY, "/v", "Marker", "/t", "REG_DWORD", "/d", "5", "/f"],
                         self.prefix.env)
        self.assertEqual(code, 0)
        self.assert_verb_ok("install")
        self.assertEqual(self.status(), b"stopped\n")
        self.assertEqual(reg_values(self.prefix, EVENT_SOURCE_KEY), {"Marker": ("REG_DWORD", "0x5")})
        self.assert_verb_ok("uninstall")
        self.assertIsNone(reg_values(self.prefix, EVENT_SOURCE_KEY))

    def test_start_with_unusable_state_file_leaves_the_service_stopped(self):
        self.place_agent("HALDO")
        os.makedirs(self.prefix.data_dir(), exist_ok=True)
        with open(os.path.join(self.prefix.data_dir(), "state.json"), "w") as f:
            f.write("{not json")
        self.assert_verb_ok("install")
        self.assert_start_of_a_service_that_stops_at_once()  # returns without waiting for the outcome
        self.assertTrue(wait_until(lambda: self.status() == b"stopped\n", timeout=30))
        # Stopped with a service-specific error, code 1.
        self.assertEqual(service_state(self.prefix), (1, 1066, 1))
        self.assertTrue(wait_until(lambda: "service run error: " in log_text(self.prefix)), log_text(self.prefix))
        self.assertNotIn("http server stopped", log_text(self.prefix))
        self.assertFalse(listening())

    def test_start_with_a_file_others_could_write_leaves_the_service_stopped(self):
        """state.json or config.json that another account owns, or that everyone may write (wine shows a
        file of another Unix owner as owned by ANONYMOUS LOGON, and mode o+w as an entry letting
        Everyone write): the service refuses to load it, names the file and the account, and stops;
        the file is left as it is."""
        if os.geteuid() != 0:
            self.skipTest("giving a file to another owner needs root")
        self.place_agent("HALDO")
        self.assert_verb_ok("install")
        data = self.prefix.data_dir()
        # (file, how it is spoilt, the reason after "refusing C:\ProgramData\HALDO\<file>: ")
        cases = [
            ("config.json", lambda path: os.chmod(path, 0o666), "its access list lets Everyone (S-1-1-0) change it"),
            ("config.json", lambda path: os.chown(path, 4321, 4321),
             "it is owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM, Administrators or the agent's account"),
            ("state.json", lambda path: os.chmod(path, 0o646), "its access list lets Everyone (S-1-1-0) change it"),
        ]
        for name, spoil, reason in cases:
            with self.subTest(file=name, reason=reason):
                shutil.rmtree(data, ignore_errors=True)
                os.makedirs(data)
                with open(os.path.join(data, "config.json"), "w") as f:
                    f.write('{"media_root": "C:\\\\users"}')
                with open(os.path.join(data, "state.json"), "w") as f:
                    f.write('{"agent_id": "planted", "paired": true, "paired_at": ""}')
                spoil(os.path.join(data, name))
                before = open(os.path.join(data, name), "rb").read()
                self.assert_start_of_a_service_that_stops_at_once()
                self.assertTrue(wait_until(lambda: self.status() == b"stopped\n", timeout=30))
                self.assertEqual(service_state(self.prefix), (1, 1066, 1))
                line = "service run error: refusing C:\\ProgramData\\HALDO\\%s: %s; " % (name, reason)
                self.assertTrue(wait_until(lambda: line in log_text(self.prefix)), log_text(self.prefix))
                self.assertIn("start the agent again\n", log_text(self.prefix))
                self.assertEqual(open(os.path.join(data, name), "rb").read(), before)
                self.assertFalse(listening())

    def test_start_in_a_data_folder_of_another_owner_leaves_the_service_stopped(self):
        """A C:\\ProgramData\\HALDO that another user made beforehand (wine shows a folder of another
        Unix owner as owned by another account): the service stops with its service-specific error
        and writes nothing into the folder."""
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another owner needs root")
        self.place_agent("HALDO")
        os.makedirs(self.prefix.data_dir(), exist_ok=True)
        os.chown(self.prefix.data_dir(), 65534, 65534)
        self.assert_verb_ok("install")
        self.assert_start_of_a_service_that_stops_at_once()
        self.assertTrue(wait_until(lambda: self.status() == b"stopped\n", timeout=30))
        self.assertEqual(service_state(self.prefix), (1, 1066, 1))
        self.assertEqual(os.listdir(self.prefix.data_dir()), [])
        self.assertFalse(listening())

    def test_without_verb_from_a_console_serves_in_the_foreground_until_ctrl_c(self):
        self.place_agent("HALDO")
        proc = subprocess.Popen(["wine", self.exe_windows], env=self.prefix.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        wait_listening()
        status, _, body = request("GET", "/health")
        self.assertEqual(status, 200)
        self.assertIs(json.loads(body)["service_mode"], True)
        self.assertEqual(self.status(), b"unknown\n", "nothing registered on the way")
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(out, b"", "the log goes to the file only")
        text = log_text(self.prefix)
        self.assertIn("logging to " + WINDOWS_LOG, text)
        self.assertNotIn("recovery", text, "only the service process completes the installation")
        self.assertTrue(text.rstrip("\n").endswith("http server stopped"), text)


class StandInTest(unittest.TestCase):
    """The POSIX stand-in has no service manager."""

    def setUp(self):
        if agentlib.is_windows():
            self.skipTest("POSIX stand-in only")
        self.agent = agentlib.Agent()
        self.addCleanup(self.agent.kill)
        self.addCleanup(shutil.rmtree, self.agent.data_dir, True)

    def test_verbs_refuse_and_status_is_unknown(self):
        code, out, err = self.agent.run_verb("status")
        self.assertEqual((code, out, err), (0, b"unknown\n", b""))
        for verb in ("install", "uninstall", "start", "stop"):
            code, out, err = self.agent.run_verb(verb)
            self.assertEqual((code, out), (1, b""), verb)
            self.assertRegex(err.decode(), r"^Failed to %s HALDOAgent: the service manager is a Windows facility.*\n$"
                             % verb)
        self.assertFalse(os.path.exists(self.agent.log_path()), "verbs never log")

    def test_without_verb_serves_in_the_foreground_until_interrupted(self):
        self.agent.proc = subprocess.Popen(self.agent.command(), env=self.agent.env(), stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
        wait_listening()
        status, _, body = request("GET", "/health")
        self.assertEqual(status, 200)
        self.assertIs(json.loads(body)["service_mode"], True)
        self.assertEqual(self.agent.interrupt(), 0)
        self.assertEqual(self.agent.stdout, b"", "the log goes to the file only")
        self.assertTrue(self.agent.log_lines()[-1].endswith("http server stopped"))

    def test_files_others_could_write_stop_the_start(self):
        """The stand-in holds its data folder and files to the same rule in owner and mode: a config.json
        or state.json that the group or others may write, or that another user owns, stops the start
        with a line naming the file; the file is left as it is."""
        # (file, mode, owner or None, the reason after "refusing <path>: ")
        cases = [("config.json", 0o666, None, "its mode 0666 lets everyone change it"),
                 ("state.json", 0o664, None, "its mode 0664 lets its group change it")]
        if os.geteuid() == 0:
            cases.append(("config.json", 0o600, 4321, "it is owned by uid 4321, not by root or the agent's own user"))
        for name, mode, owner, reason in cases:
            with self.subTest(file=name, reason=reason):
                shutil.rmtree(self.agent.data_dir, ignore_errors=True)
                os.makedirs(self.agent.data_dir)
                path = os.path.join(self.agent.data_dir, name)
                with open(path, "w") as f:
                    f.write('{"media_root": "/"}' if name == "config.json" else '{"agent_id": "planted", "paired": true}')
                os.chmod(path, mode)
                if owner is not None:
                    os.chown(path, owner, owner)
                before = open(path, "rb").read()
                self.agent.start(wait=False)
                self.assertEqual(self.agent.wait(), 1)
                self.assertIn("server start error: refusing %s: %s" % (path, reason), self.agent.log_text())
                self.assertEqual(open(path, "rb").read(), before)
                self.assertFalse(listening())


if __name__ == "__main__":
    agentlib.main()
