"""The Windows setup (HALDOAgentSetup.exe) and the MSI (HALDOAgent.msi) under wine, each test in a
throwaway prefix: the version resources, a fresh install and what it registers, upgrades in the same
folder and into another one (data kept), silent failures that leave a log line with their exit code,
the silent uninstaller with and without /REMOVEDATA, the access lists the setup hands the system for
the data, media and program folders (made with their lists, or taken over through a handle on the
folder itself), the folders above the program folder, program files a standard user left there
(replaced, never written over), a data folder someone else made (set aside), the wait for the
started service (exit 15 with the reason), /D= in quotes, the two installers refusing each other, and
the MSI's install and removal with what the service completes itself (recovery, media folder,
program folder) and the folder properties it never lets the command line move."""
import json
import os
import re
import shutil
import struct
import subprocess
import time
import unittest

import agentlib
import test_service  # its helpers; a module import, so its tests do not run again here
from agentlib import request, wait_listening, wait_until, listening
from test_service import reg_values, SERVICE_KEY, EVENT_SOURCE_KEY

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HALDOAgent"
DEFAULT_DIR = "C:\\Program Files\\HALDO"
DATA_SDDL = 'L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"'
PROGRAM_SDDL = 'L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"'
MEDIA_SDDL = 'L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200af;;;BU)(A;OICIIO;0x1301bf;;;BU)"'


def run(cmd, env, timeout=300):
    return test_service.run(cmd, env, timeout)


def project_version():
    with open(os.path.join(agentlib.ARGS.source, "CMakeLists.txt")) as f:
        return re.search(r"project\(haldo_agent VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


def version_resource(path):
    """(fixed file version, fixed product version, {string name: value}) of a PE file's VS_VERSIONINFO,
    read by walking the resource's tree from its fixed-information signature."""
    with open(path, "rb") as f:
        data = f.read()
    sig = data.find(struct.pack("<I", 0xFEEF04BD))
    if sig < 0:
        return None
    fixed = struct.unpack_from("<13I", data, sig)
    file_version = (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF)
    product_version = (fixed[4] >> 16, fixed[4] & 0xFFFF, fixed[5] >> 16, fixed[5] & 0xFFFF)
    strings = {}

    def align(offset):
        return (offset + 3) & ~3

    def walk(start, depth):
        length, value_length, value_type = struct.unpack_from("<HHH", data, start)
        end = data.index(b"\0\0", start + 6)
        while (end - start - 6) % 2:
            end = data.index(b"\0\0", end + 1)
        key = data[start + 6:end].decode("utf-16-le")
        value_at = align(end + 2)
        if depth == 3 and value_type == 1:
            strings[key] = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        child = align(value_at + (2 * value_length if value_type == 1 else value_length))
        while child < start + length:
            child_length = struct.unpack_from("<H", data, child)[0]
            if child_length == 0:
                break
            walk(child, depth + 1)
            child = align(child + child_length)

    walk(sig - 40, 0)  # VS_VERSIONINFO: header, "VS_VERSION_INFO" and padding take 40 bytes
    return file_version, product_version, strings


class VersionResourceTest(unittest.TestCase):
    """agent.exe and the setup carry the project version in their version resources."""

    def setUp(self):
        if not agentlib.is_windows():
            self.skipTest("Windows build only")

    def test_agent_and_setup_carry_the_project_version(self):
        version = project_version()
        numbers = tuple(int(n) for n in version.split(".")) + (0,)
        setup_exe = os.path.join(os.path.dirname(agentlib.ARGS.agent), "HALDOAgentSetup.exe")
        for path, description in ((agentlib.ARGS.agent, "HALDO agent"), (setup_exe, "HALDO agent setup")):
            if not os.path.exists(path):
                self.skipTest(path + " not built")
            with self.subTest(path=os.path.basename(path)):
                resource = version_resource(path)
                self.assertIsNotNone(resource, "no version resource")
                file_version, product_version, strings = resource
                self.assertEqual((file_version, product_version), (numbers, numbers))
                self.assertEqual(strings["ProductVersion"], version)
                self.assertEqual(strings["FileVersion"], version)
                self.assertEqual(strings["ProductName"], "HALDO Agent")
                self.assertEqual(strings["CompanyName"], "HALDO")
                self.assertEqual(strings["FileDescription"], description)


class WineInstallerTest(unittest.TestCase):
    """Each test gets a prefix of its own; whatever service a test left behind is stopped and
    removed, then the wineserver killed."""
    split_tests = True  # nothing shared between tests: ctest runs each on its own

    def setUp(self):
        if not agentlib.is_windows():
            self.skipTest("Windows build only")
        self.build_dir = os.path.dirname(agentlib.ARGS.agent)
        self.setup_exe = os.path.join(self.build_dir, "HALDOAgentSetup.exe")
        self.prefix = agentlib.WinePrefix()
        self.addCleanup(self.prefix.close)
        self.addCleanup(self.remove_service)

    def remove_service(self):
        run(["wine", "sc", "stop", "HALDOAgent"], self.prefix.env)
        wait_until(lambda: self.service_status() in ("stopped", "unknown"), timeout=20)
        run(["wine", "sc", "delete", "HALDOAgent"], self.prefix.env)

    def c_drive(self, windows_path):
        """The Linux path of a C:\\ path of the prefix."""
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.prefix.path, "drive_c", *windows_path[3:].split("\\"))

    def service_status(self):
        code, out, _ = run(["wine", agentlib.ARGS.agent, "status"], self.prefix.env)
        return out.decode().strip() if code == 0 else None

    def run_line(self, line):
        """Runs one command line as an administrator types it and returns its exit code. Through a
        batch file, so that the line reaches the program as written: wine would quote an argument
        with a space, and neither the setup's /D= nor the uninstaller's _?= may be quoted."""
        with open(self.c_drive("C:\\haldo-run.bat"), "w", newline="") as f:
            f.write("@echo off\r\n%s\r\nexit %%ERRORLEVEL%%\r\n" % line)
        return run(["wine", "cmd", "/c", "C:\\haldo-run.bat"], self.prefix.env)[0]

    def run_setup(self, *args):
        """Runs the setup silently with the given arguments; returns its exit code."""
        if not os.path.exists(self.setup_exe):
            self.skipTest("HALDOAgentSetup.exe not built")
        shutil.copy(self.setup_exe, self.c_drive("C:\\HALDOAgentSetup.exe"))
        return self.run_line(" ".join(["C:\\HALDOAgentSetup.exe", "/S"] + list(args)))

    def install_log(self):
        try:
            with open(self.c_drive("C:\\ProgramData\\HALDO\\logs\\install.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def temp_dirs(self):
        """The Linux paths of the prefix's users' %TEMP% folders."""
        users = os.path.join(self.prefix.path, "drive_c", "users")
        return [os.path.join(users, user, "Temp") for user in sorted(os.listdir(users))
                if os.path.isdir(os.path.join(users, user, "Temp"))]

    def fallback_logs(self):
        """The fallback logs the setup made (HALDO-install.log, or HALDO-install-<8 hex digits>.log
        when that name was taken), oldest first."""
        found = []
        for temp in self.temp_dirs():
            found += [os.path.join(temp, n) for n in os.listdir(temp)
                      if re.fullmatch(r"HALDO-install(-[0-9A-Fa-f]{8})?\.log", n) and not os.path.islink(os.path.join(temp, n))]
        return sorted(found, key=os.path.getmtime)

    def temp_log(self):
        text = ""
        for path in self.fallback_logs():
            with open(path, "rb") as f:
                text += f.read().decode("utf-8", "replace")
        return text

    def health(self):
        wait_listening()
        status, _, body = request("GET", "/health")
        self.assertEqual(status, 200)
        return json.loads(body)

    def pair(self):
        self.assertEqual(request("POST", "/pair/start")[0], 200)
        self.assertEqual(request("POST", "/pair/approve")[0], 200)

    def assert_installed(self, folder):
        """The service runs folder\\agent.exe and the uninstall entry describes folder."""
        self.assertTrue(os.path.isfile(self.c_drive(folder + "\\agent.exe")))
        self.assertTrue(os.path.isfile(self.c_drive(folder + "\\uninstall.exe")))
        self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1], '"%s\\agent.exe"' % folder)
        entry = reg_values(self.prefix, UNINSTALL_KEY)
        self.assertEqual(entry["InstallLocation"], ("REG_SZ", folder))
        self.assertEqual(entry["DisplayVersion"], ("REG_SZ", project_version()))
        self.assertEqual(entry["Publisher"], ("REG_SZ", "HALDO"))
        self.assertEqual(entry["QuietUninstallString"], ("REG_SZ", '"%s\\uninstall.exe" /S _?=%s' % (folder, folder)))
        size_kib = sum(os.path.getsize(self.c_drive(folder + "\\" + name)) for name in ("agent.exe", "uninstall.exe"))
        self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
        self.assertAlmostEqual(int(entry["EstimatedSize"][1], 16), size_kib // 1024, delta=2)
        self.assertEqual(self.service_status(), "running")

    # -- install and upgrade -----------------------------------------------------------------------

    def setup_trace(self, *args):
        """Runs the setup silently with wine's trace of the security and file calls; returns, in the
        order the folders get them, the lists the setup makes from SDDL texts as (path, SDDL) and
        the trace. A list goes to the system either with the folder that is made (the security
        descriptor handed to NtCreateFile with disposition FILE_CREATE, through CreateDirectoryW)
        or onto a folder that exists (SetNamedSecurityInfoW); wine keeps only the Unix mode it
        derives from a list (and reads back a list made from that mode), so what the setup hands
        over is read from the trace."""
        env = dict(WINEDEBUG="-all,trace+advapi,trace+security,trace+file,trace+winhttp")
        if not os.path.exists(self.setup_exe):
            self.skipTest("HALDOAgentSetup.exe not built")
        p = subprocess.run(["wine", self.setup_exe, "/S"] + list(args), env=dict(self.prefix.env, **env),
                           capture_output=True, timeout=300)
        self.assertEqual(p.returncode, 0, self.install_log())
        trace = p.stderr.decode("utf-8", "replace")
        # object path, object type, information flags, owner, group, DACL, SACL (pointers in hex)
        calls = re.findall(r"SetNamedSecurityInfoW L\"(.*?)\" (\d+) (-?\d+) (\w+) (\w+) (\w+) (\w+)", trace)
        for *_, owner, group, dacl, sacl in calls:
            self.assertEqual((int(owner, 16) != 0, int(group, 16), int(dacl, 16) != 0, int(sacl, 16)), (True, 0, True, 0))
        for _, kind, flags, *_ in calls:
            self.assertEqual((kind, flags), ("1", "-2147483643"))  # a file; OWNER|DACL|PROTECTED_DACL
        events = re.finditer(r'ConvertStringSecurityDescriptorToSecurityDescriptorW (?P<sddl>L"O:.*?")'
                             r'|SetNamedSecurityInfoW L"(?P<set>.*?)"'
                             r'|NtCreateFile handle=\S+ access=\S+ name=L"\\\\\?\?\\\\(?P<made>.*?)" objattr=\S+'
                             r' root=\S+ sec=(?P<sec>\S+) .*? disp=2 ', trace)
        lists, sddl = [], None
        self.made_with_list = []  # the folders given their list in the call that made them
        for e in events:
            if e["sddl"]:
                sddl = e["sddl"]
            elif sddl and (e["set"] or e["sec"] != "(nil)"):
                lists.append(((e["set"] or e["made"]).replace("\\\\", "\\"), sddl))
                if e["made"]:
                    self.made_with_list.append(lists[-1][0])
                sddl = None
        return lists, trace

    def test_fresh_install(self):
        calls, trace = self.setup_trace()
        # The health check goes without a proxy (access type 1) and sets the automatic logon policy
        # (option 77, a DWORD: high, so the setup's logon never goes to whatever answers).
        self.assertTrue(re.search(r'WinHttpOpen L"HALDO setup", 1, ', trace), "the health check goes through a proxy")
        health = re.findall(r"WinHttpOpenRequest returning (\w+)", trace)
        self.assertTrue(health)
        for handle in health:
            self.assertTrue(re.search(r"WinHttpSetOption %s, 77, \w+, 4\n" % handle, trace),
                            "the health request %s keeps the default automatic logon policy" % handle)
        self.assertEqual(calls, [("C:\\ProgramData\\HALDO", DATA_SDDL), ("C:\\ProgramData\\HALDO\\logs", DATA_SDDL),
                                 ("C:\\HALDOMedia", MEDIA_SDDL), (DEFAULT_DIR, PROGRAM_SDDL)])
        # Each folder gets its list in the call that makes it: no moment in which a junction could
        # take its place before the list is set by name.
        self.assertEqual(self.made_with_list, ["C:\\ProgramData\\HALDO", "C:\\ProgramData\\HALDO\\logs",
                                               "C:\\HALDOMedia", DEFAULT_DIR])

        self.assert_installed(DEFAULT_DIR)
        self.assertIs(self.health()["service_mode"], True)
        self.assertTrue(os.path.isdir(self.c_drive("C:\\HALDOMedia")))
        self.assertEqual(request("GET", "/media/list")[0], 403, "pairing first")
        self.pair()
        self.assertEqual(request("GET", "/media/list")[0], 200, "the default media folder exists")
        log = self.install_log()
        self.assertRegex(log, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d setup: version %s, installing into %s\r\n"
                         % (re.escape(project_version()), re.escape(DEFAULT_DIR)))
        self.assertIn("setup: version %s installed; the service HALDOAgent runs %s\\agent.exe\r\n"
                      % (project_version(), DEFAULT_DIR), log)
        self.assertNotIn("failed", log)

    def test_program_folder_outside_program_files_gets_its_list(self):
        # A folder made under C:\\ would inherit "Authenticated Users: Modify".
        calls, _ = self.setup_trace("/D=C:\\HALDO")
        self.assertEqual(calls[-1], ("C:\\HALDO", PROGRAM_SDDL))
        # Made with its list: no moment in which the folder has the list inherited from C:\.
        self.assertEqual(self.made_with_list, ["C:\\ProgramData\\HALDO", "C:\\ProgramData\\HALDO\\logs",
                                               "C:\\HALDOMedia", "C:\\HALDO"])
        self.assertTrue(os.path.isfile(self.c_drive("C:\\HALDO\\agent.exe")))
        self.assertEqual(self.service_status(), "running")

    def test_data_folder_someone_else_made_is_set_aside(self):
        """A C:\\ProgramData\\HALDO that a standard user made before the install, with a config.json
        of their own (wine shows a folder of another Unix owner as owned by ANONYMOUS LOGON): it is
        moved aside, never adopted, and the service runs on a new data folder."""
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another owner needs root")
        data = self.c_drive("C:\\ProgramData\\HALDO")
        os.makedirs(data)
        foreign = '{"media_root": "C:\\\\users"}'
        with open(os.path.join(data, "config.json"), "w") as f:
            f.write(foreign)
        for path in (data, os.path.join(data, "config.json")):
            os.chown(path, 4321, 4321)
        self.assertEqual(self.run_setup(), 0, (self.install_log(), self.temp_log()))
        aside = [n for n in os.listdir(self.c_drive("C:\\ProgramData")) if n.startswith("HALDO.untrusted-")]
        self.assertEqual(len(aside), 1)
        self.assertRegex(aside[0], r"^HALDO\.untrusted-\d{8}-\d{6}$")
        with open(os.path.join(self.c_drive("C:\\ProgramData"), aside[0], "config.json")) as f:
            self.assertEqual(f.read(), foreign, "the foreign folder is kept as it was, aside")
        self.assertIn("setup: C:\\ProgramData\\HALDO was owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM"
                      " or Administrators: moved it aside to C:\\ProgramData\\%s (its files are not used) and made a"
                      " new one\r\n" % aside[0], self.install_log())
        with open(os.path.join(data, "config.json")) as f:
            self.assertEqual(json.load(f)["media_root"], "C:\\HALDOMedia")
        self.assert_installed(DEFAULT_DIR)

    def test_existing_folders_are_taken_over_through_a_handle(self):
        """The data folder, logs\\, the media folder and the program folder, when they exist, are judged
        and given their lists on a handle opened on the folder itself (FILE_FLAG_OPEN_REPARSE_POINT:
        a junction put in a folder's place after the checks is never followed, and the list never
        passed on to what it leads to; wine shows the flag in CreateFileW's trace only), never by
        name; a logs\\ that someone else made in an administrator's data folder is refused (code 10),
        never adopted."""
        data = self.c_drive("C:\\ProgramData\\HALDO")
        folders = ("C:\\ProgramData\\HALDO", "C:\\ProgramData\\HALDO\\logs", "C:\\HALDOMedia", "C:\\HALDO")

        def left_open_to_everyone():
            # Made by an administrator (the setup's account here), open to everyone.
            for folder in folders:
                os.makedirs(self.c_drive(folder), exist_ok=True)
                os.chmod(self.c_drive(folder), 0o777)
            return 0, None

        def logs_of_another_user():
            os.makedirs(os.path.join(data, "logs"))
            os.chown(os.path.join(data, "logs"), 4321, 4321)
            return 10, ("C:\\ProgramData\\HALDO\\logs is owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by"
                        " SYSTEM or Administrators; move it away and run the setup again.")

        for index, prepare in enumerate((left_open_to_everyone, logs_of_another_user)):
            with self.subTest(prepare.__name__):
                if index:
                    self.remove_service()
                    self.prefix.close()
                    self.prefix = agentlib.WinePrefix()
                    self.addCleanup(self.prefix.close)
                    data = self.c_drive("C:\\ProgramData\\HALDO")
                code, text = prepare()
                if code:
                    self.assertEqual(self.run_setup(), code, (self.install_log(), self.temp_log()))
                    self.assertIn("setup: failed with code %d: %s\r\n" % (code, text), self.temp_log())
                    self.assertEqual(os.stat(os.path.join(data, "logs")).st_uid, 4321, "left as it was")
                    continue
                calls, trace = self.setup_trace("/D=C:\\HALDO")
                for folder in folders:
                    self.assertTrue(re.search(r'CreateFileW L"%s" .*creation 3 attributes 0x2200000\n'
                                              % re.escape(folder.replace("\\", "\\\\")), trace),
                                    "no handle opened on the folder itself: " + folder)
                    self.assertNotIn(folder, [f for f, _ in calls], "its list was set by name")
                    # Wine derives the Unix mode from the list it was given: no write for others now.
                    self.assertEqual(os.stat(self.c_drive(folder)).st_mode & 0o002, 0, "the list did not reach " + folder)
                self.assertTrue(os.path.isfile(self.c_drive("C:\\HALDO\\agent.exe")))
                self.assertEqual(self.service_status(), "running")

    def test_media_folder_a_user_made_is_set_aside(self):
        """A C:\\HALDOMedia that a standard user made before the install (wine shows another Unix
        owner as ANONYMOUS LOGON): renamed aside with what is in it, never adopted; a new one is made
        with its list in the same call, and install.log says so. (A link there is moved aside too on
        Windows, which renames a link itself; wine renames what it leads to, so there the setup
        refuses it: see the failure table.)"""
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another owner needs root")
        media = self.c_drive("C:\\HALDOMedia")
        os.makedirs(media)
        with open(os.path.join(media, "planted.mp4"), "w") as f:
            f.write("x")
        os.chown(media, 4321, 4321)
        calls, _ = self.setup_trace()
        self.assertIn(("C:\\HALDOMedia", MEDIA_SDDL), calls)
        aside = [n for n in os.listdir(self.c_drive("C:\\")) if n.startswith("HALDOMedia.untrusted-")]
        self.assertEqual(len(aside), 1)
        self.assertRegex(aside[0], r"^HALDOMedia\.untrusted-\d{8}-\d{6}$")
        self.assertEqual(os.listdir(self.c_drive("C:\\" + aside[0])), ["planted.mp4"])
        self.assertIn("setup: C:\\HALDOMedia was owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM or"
                      " Administrators: moved it aside to C:\\%s (nothing in it is listed) and made a new one\r\n"
                      % aside[0], self.install_log())
        self.assertEqual(os.listdir(media), [])
        self.assertNotEqual(os.stat(media).st_uid, 4321)
        self.assert_installed(DEFAULT_DIR)

    def test_set_aside_names_taken_in_advance(self):
        """A standard user makes C:\\HALDOMedia and C:\\ProgramData\\HALDO and, beforehand, every
        <folder>.untrusted-<date>-<time> name of the minutes around the run: the setup moves each folder
        aside to that name with a random suffix instead of failing, and leaves the user's names as
        they were."""
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another owner needs root")
        folders = {"C:\\HALDOMedia": "C:\\", "C:\\ProgramData\\HALDO": "C:\\ProgramData\\"}
        now = time.time()
        for folder in folders:
            os.makedirs(self.c_drive(folder))
            open(os.path.join(self.c_drive(folder), "users-file"), "w").close()
            os.chown(self.c_drive(folder), 4321, 4321)
            for second in range(-60, 300):
                taken = self.c_drive(folder + time.strftime(".untrusted-%Y%m%d-%H%M%S", time.localtime(now + second)))
                os.makedirs(taken)
                os.chown(taken, 4321, 4321)
        self.assertEqual(self.run_setup(), 0, (self.install_log(), self.temp_log()))
        log = self.install_log()
        for folder, parent in folders.items():
            name = folder[len(parent):]
            names = [n for n in os.listdir(self.c_drive(parent)) if n.startswith(name + ".untrusted-")]
            random = [n for n in names if re.fullmatch(re.escape(name) + r"\.untrusted-\d{8}-\d{6}-[0-9A-F]{8}", n)]
            self.assertEqual(len(random), 1, names)
            self.assertEqual(len(names), 361, "the names the user made are kept")
            self.assertEqual(os.listdir(self.c_drive(parent + random[0])), ["users-file"])
            self.assertIn(" moved it aside to %s%s " % (parent, random[0]), log)
            self.assertNotEqual(os.stat(self.c_drive(folder)).st_uid, 4321)
        self.assert_installed(DEFAULT_DIR)

    def test_setup_reports_a_service_that_stops_at_once(self):
        """After the start the setup waits for the service to run and /health to answer; a service that
        refuses its files and stops gets exit code 15, with the service's exit codes and the last line
        of agent.log in install.log."""
        self.assertEqual(self.run_setup(), 0, self.install_log())
        data = self.c_drive("C:\\ProgramData\\HALDO")
        stopped = "The HALDOAgent service stopped during its start (exit code 1066, service-specific exit code 1); " \
                  "last line of agent.log: "

        def bad_config():
            with open(os.path.join(data, "config.json"), "w") as f:
                f.write('{"media_root": ')
            return "service run error: config.json line 1 column 16: incomplete JSON"

        def state_everyone_may_write():
            os.chmod(os.path.join(data, "state.json"), 0o666)
            return ("service run error: refusing C:\\ProgramData\\HALDO\\state.json: its access list lets Everyone"
                    " (S-1-1-0) change it; ")

        for spoil in (bad_config, state_everyone_may_write):
            with self.subTest(spoil.__name__):
                last_line = spoil()
                self.assertEqual(self.run_setup(), 15, self.install_log())
                self.assertRegex(self.install_log(), r"setup: failed with code 15: %s\d{4}/\d\d/\d\d \d\d:\d\d:\d\d %s"
                                 % (re.escape(stopped), re.escape(last_line)))
                self.assertEqual(self.service_status(), "stopped")
                if os.path.exists(os.path.join(data, "config.json")):
                    os.remove(os.path.join(data, "config.json"))
                os.chmod(os.path.join(data, "state.json"), 0o644)

    def test_quoted_install_folder(self):
        # /D= with quotes, as an administrator may type it out of habit, installs into that folder.
        self.assertEqual(self.run_setup('/D="C:\\Quoted Folder"'), 0, (self.install_log(), self.temp_log()))
        self.assert_installed("C:\\Quoted Folder")
        self.assertFalse(os.path.exists(self.c_drive(DEFAULT_DIR)))

    def test_installers_refuse_to_install_over_each_other(self):
        msi = os.path.join(self.build_dir, "HALDOAgent.msi")
        if not os.path.exists(msi):
            self.skipTest("HALDOAgent.msi not built")
        shutil.copy(msi, self.c_drive("C:\\HALDOAgent.msi"))
        # The MSI over the setup's installation: refused by its launch condition, nothing changed.
        self.assertEqual(self.run_setup(), 0, self.install_log())
        pid = self.health()["pid"]
        code, _, _ = run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn", "/l*v", "C:\\msi.log"], self.prefix.env)
        # Windows' msiexec ends with 1603 (ERROR_INSTALL_FAILURE) and logs the condition's message;
        # wine's returns 67 and logs only that the launch conditions ended the installation.
        self.assertNotEqual(code, 0)
        with open(self.c_drive("C:\\msi.log"), "rb") as f:
            raw = f.read()
        log = raw.decode("utf-16", "replace") if raw[:2] == b"\xff\xfe" else raw.decode("utf-8", "replace")
        self.assertIn("Property(S): NSISINSTALL = C:\\Program Files\\HALDO", log)
        self.assertRegex(log, r"LaunchConditions\. Return value 0\.\r?\nAction ended [\d:]+: INSTALL\. Return value 0\.")
        self.assertNotIn("InstallFiles", log)
        if shutil.which("msiinfo"):
            table = subprocess.run(["msiinfo", "export", msi, "LaunchCondition"], capture_output=True).stdout.decode()
            self.assertIn("Installed OR NOT NSISINSTALL\tHALDO Agent is installed by HALDOAgentSetup.exe in [NSISINSTALL]; "
                          "remove it with its uninstaller first, or upgrade it with HALDOAgentSetup.exe.", table)
        self.assertEqual(self.health()["pid"], pid, "the running service is untouched")
        self.assert_installed(DEFAULT_DIR)

        # The setup over the MSI's installation: exit code 18, nothing changed.
        self.remove_service()
        self.prefix.close()
        self.prefix = agentlib.WinePrefix()
        shutil.copy(msi, self.c_drive("C:\\HALDOAgent.msi"))
        self.assertEqual(run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], self.prefix.env)[0], 0)
        self.assertEqual(self.run_setup(), 18, self.temp_log())
        self.assertRegex(self.temp_log(), r"setup: failed with code 18: HALDO Agent is installed from its MSI package "
                                          r"\(product \{[0-9A-F-]{36}\}\); remove it first \(msiexec /x \{")
        self.assertIsNone(reg_values(self.prefix, UNINSTALL_KEY), "no second uninstall entry")
        self.assertFalse(os.path.exists(self.c_drive(DEFAULT_DIR + "\\uninstall.exe")))
        self.assertEqual(self.service_status(), "running")

    def test_upgrade_keeps_the_data_and_moves_the_service(self):
        # (folder of the first install, arguments of the second, folder the service ends in)
        cases = [
            (None, [], DEFAULT_DIR),
            ("C:\\HALDO Custom", [], "C:\\HALDO Custom"),  # the second setup finds the first one's folder
            (None, ["/D=C:\\HALDO Moved"], "C:\\HALDO Moved"),
        ]
        for first, second, final in cases:
            with self.subTest(first=first, second=second):
                if (first, second) != cases[0][:2]:
                    self.remove_service()
                    self.prefix.close()
                    self.prefix = agentlib.WinePrefix()
                self.assertEqual(self.run_setup(*(["/D=" + first] if first else [])), 0, self.install_log())
                first = first or DEFAULT_DIR
                before = self.health()
                self.pair()
                agent_id = json.loads(request("GET", "/pair/info")[2])["agent_id"]

                self.assertEqual(self.run_setup(*second), 0, self.install_log())
                self.assert_installed(final)
                after = self.health()
                self.assertNotEqual(after["pid"], before["pid"], "the service was started again")
                info = json.loads(request("GET", "/pair/info")[2])
                self.assertEqual((info["agent_id"], info["paired"]), (agent_id, True), "data kept")
                if final != first:
                    self.assertFalse(os.path.exists(self.c_drive(first)), "the earlier copy is removed")
                self.assertIn("setup: upgrading the service HALDOAgent of %s\r\n" % first, self.install_log())

    def build_planted_program(self, name, windows_path):
        """Builds tests/e2e/planted/<name>.c into windows_path, a program a standard user could run."""
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "planted", name + ".c")
        p = subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", self.c_drive(windows_path), src],
                           capture_output=True)
        if p.returncode != 0:
            self.skipTest("cannot build %s: %s" % (name, p.stderr.decode("utf-8", "replace")))

    def test_upgrade_while_a_user_holds_the_program_open(self):
        """Any user may hold agent.exe open for reading (sharing reading only), so that it cannot be
        deleted: the upgrade, which has stopped the service by then, fails with 12 naming the cause,
        and starts the service again with the agent.exe now in the program folder (the old one here)
        rather than leaving the port free. Once the file is let go, the next run upgrades."""
        self.assertEqual(self.run_setup(), 0, self.install_log())
        before = self.health()
        self.build_planted_program("hold_open", "C:\\hold_open.exe")
        holder = subprocess.Popen(["wine", "C:\\hold_open.exe", DEFAULT_DIR + "\\agent.exe", "120"], env=self.prefix.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        time.sleep(5)  # the holder's wine process starts and opens the file
        self.assertIsNone(holder.poll(), "hold_open.exe could not open agent.exe")

        self.assertEqual(self.run_setup(), 12, self.install_log())
        log = self.install_log()
        self.assertIn("setup: started the service again with the agent.exe now in the program folder\r\n", log)
        self.assertIn("setup: failed with code 12: agent.exe could not be written to %s: the installed agent.exe is in"
                      " use by another program, which holds it open; close that program and run the setup again.\r\n"
                      % DEFAULT_DIR, log)
        self.assertLess(log.index("started the service again"), log.rindex("failed with code 12"))
        self.assertEqual(self.service_status(), "running")
        self.assertNotEqual(self.health()["pid"], before["pid"], "the service was stopped and started again")

        holder.kill()
        holder.wait()
        self.assertEqual(self.run_setup(), 0, self.install_log())
        self.assert_installed(DEFAULT_DIR)

    # -- silent failures ---------------------------------------------------------------------------

    def test_silent_failures_leave_a_log_line_and_their_code(self):
        elsewhere = os.path.join(self.prefix.root, "elsewhere")

        def data_folder_is_a_link():
            os.makedirs(elsewhere)
            os.makedirs(self.c_drive("C:\\ProgramData"), exist_ok=True)
            os.symlink(elsewhere, self.c_drive("C:\\ProgramData\\HALDO"))
            return []

        def install_folder_is_read_only():
            # Immutable: not even root (wine's administrator) may create a file in it. (A /D= folder
            # that is a file, or lies under one, is refused by the setup, which takes its default.)
            folder = self.c_drive("C:\\HALDO Locked")
            os.makedirs(folder)
            if subprocess.run(["chattr", "+i", folder]).returncode != 0:
                self.skipTest("chattr +i refused")
            self.addCleanup(subprocess.run, ["chattr", "-i", folder])
            return ["/D=C:\\HALDO Locked"]

        def service_is_disabled():
            self.assertEqual(self.run_setup(), 0, self.install_log())
            self.assertEqual(run(["wine", "sc", "stop", "HALDOAgent"], self.prefix.env)[0], 0)
            self.assertTrue(wait_until(lambda: self.service_status() == "stopped", timeout=30))
            # Disabled in the registry (wine's sc has no config verb); the service manager reads it
            # when the prefix starts again.
            self.assertEqual(run(["wine", "reg", "add", SERVICE_KEY, "/v", "Start", "/t", "REG_DWORD", "/d", "4", "/f"],
                                 self.prefix.env)[0], 0)
            subprocess.run(["wineserver", "-k"], env=self.prefix.env, check=False)
            subprocess.run(["wineserver", "-w"], env=self.prefix.env, check=False)
            return []

        def program_folder_of_another_owner():
            folder = self.c_drive("C:\\Taken")
            os.makedirs(folder)
            os.chown(folder, 4321, 4321)
            return ["/D=C:\\Taken"]

        def program_folder_is_a_link():
            os.makedirs(elsewhere, exist_ok=True)
            os.symlink(elsewhere, self.c_drive("C:\\Linked"))
            return ["/D=C:\\Linked"]

        def media_folder_is_a_link():
            os.makedirs(elsewhere, exist_ok=True)
            os.symlink(elsewhere, self.c_drive("C:\\HALDOMedia"))
            return []

        def relative_install_folder():
            return ["/D=HALDO"]

        def drive_root_as_install_folder():
            return ["/D=C:\\"]

        # (what goes wrong, exit code, which log holds the line, text of the line)
        cases = [
            (data_folder_is_a_link, 10, self.temp_log,
             "C:\\ProgramData\\HALDO is a link or junction; remove it and run the setup again."),
            (install_folder_is_read_only, 12, self.install_log, "The access list of C:\\HALDO Locked could not be set (error 5)."),
            (service_is_disabled, 15, self.install_log, "The HALDOAgent service could not be started (agent.exe start: 1 "),
            (program_folder_of_another_owner, 12, self.install_log,
             "C:\\Taken is owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM or Administrators; choose"
             " another folder or remove it and run the setup again."),
            (program_folder_is_a_link, 12, self.install_log,
             "C:\\Linked is a link or junction; remove it and run the setup again."),
            (media_folder_is_a_link, 16, self.install_log,
             "C:\\HALDOMedia is a link or junction that could not be moved aside; remove it and run the setup again."),
            (relative_install_folder, 17, self.temp_log,
             "The folder given with /D= (HALDO) is not a full path such as C:\\HALDO; nothing was installed."),
            (drive_root_as_install_folder, 17, self.temp_log,
             "The folder given with /D= (C:\\) is not a full path such as C:\\HALDO; nothing was installed."),
        ]
        for prepare, code, log, text in cases:
            with self.subTest(prepare.__name__):
                if prepare is not cases[0][0]:
                    self.remove_service()
                    self.prefix = agentlib.WinePrefix()
                    self.addCleanup(self.prefix.close)
                args = prepare()
                self.assertEqual(self.run_setup(*args), code, (self.install_log(), self.temp_log()))
                self.assertRegex(log(), r"\d\d:\d\d:\d\d setup: failed with code %d: %s" % (code, re.escape(text)))
                self.assertEqual(os.listdir(elsewhere) if os.path.exists(elsewhere) else [], [],
                                 "nothing written through the link")

    def test_fallback_log_is_never_a_file_someone_made_beforehand(self):
        """Run as SYSTEM (Intune, SCCM), the setup's %TEMP% is C:\\Windows\\Temp, where any user may make
        a file or a link by the fallback log's name before the setup runs: to read what it writes, or
        to have it append to another file. A setup that fails before the data folder can be used (here
        /D= is not a full path) writes only into a file it made itself, under a name with 8 random hex
        digits when the usual one is taken."""
        victim = self.c_drive("C:\\victim.txt")

        def a_file_anyone_may_read():
            planted = os.path.join(self.temp_dirs()[0], "HALDO-install.log")
            with open(planted, "wb") as f:
                f.write(b"planted\n")
            os.chmod(planted, 0o666)
            return planted

        def a_link_to_another_file():
            with open(victim, "wb") as f:
                f.write(b"victim\n")
            planted = os.path.join(self.temp_dirs()[0], "HALDO-install.log")
            os.symlink(victim, planted)
            return victim

        line = ("setup: failed with code 17: The folder given with /D= (HALDO) is not a full path such as"
                " C:\\HALDO; nothing was installed.\r\n")
        for index, prepare in enumerate([a_file_anyone_may_read, a_link_to_another_file]):
            with self.subTest(prepare.__name__):
                if index:
                    self.remove_service()
                    self.prefix = agentlib.WinePrefix()
                    self.addCleanup(self.prefix.close)
                self.assertTrue(self.temp_dirs())
                untouched = prepare()
                with open(untouched, "rb") as f:
                    before = f.read()
                self.assertEqual(self.run_setup("/D=HALDO"), 17, self.temp_log())
                with open(untouched, "rb") as f:
                    self.assertEqual(f.read(), before, "the setup wrote into a file it did not make")
                made = [p for p in self.fallback_logs() if not p.endswith("HALDO-install.log")]
                self.assertEqual(len(made), 1, self.fallback_logs())
                with open(made[0], "rb") as f:
                    self.assertTrue(f.read().decode("utf-8", "replace").endswith(line))

    # -- uninstall ---------------------------------------------------------------------------------

    def test_silent_uninstall(self):
        # (the command, whether it returns only once done, whether the data folder goes)
        quiet = '"%s\\uninstall.exe" /S _?=%s' % (DEFAULT_DIR, DEFAULT_DIR)
        cases = [
            (quiet, True, False),  # the uninstall entry's QuietUninstallString
            ('"%s\\uninstall.exe" /S /REMOVEDATA _?=%s' % (DEFAULT_DIR, DEFAULT_DIR), True, True),
            # Without _?= the uninstaller hands over to a copy of itself in the temporary folder and
            # returns at once.
            ('"%s\\uninstall.exe" /S' % DEFAULT_DIR, False, False),
        ]
        for command, waits, removes_data in cases:
            with self.subTest(command=command):
                if command is not cases[0][0]:
                    self.prefix.close()
                    self.prefix = agentlib.WinePrefix()
                self.assertEqual(self.run_setup(), 0, self.install_log())
                self.assertEqual(reg_values(self.prefix, UNINSTALL_KEY)["QuietUninstallString"], ("REG_SZ", quiet))
                self.health()
                self.assertEqual(self.run_line(command), 0)
                folder = self.c_drive(DEFAULT_DIR)
                if waits:
                    # Done on return, but for the running uninstaller's own file, which (as on
                    # Windows) goes with its folder at the next restart.
                    self.assertEqual(os.listdir(folder), ["uninstall.exe"])
                    _, out, _ = run(["wine", "reg", "query", r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager",
                                     "/v", "PendingFileRenameOperations"], self.prefix.env)
                    self.assertIn("\\??\\%s\\uninstall.exe" % DEFAULT_DIR, out.decode("utf-8", "replace"))
                else:
                    self.assertTrue(wait_until(lambda: not os.path.exists(folder), timeout=120))
                self.assertEqual(self.service_status(), "unknown")
                self.assertIsNone(reg_values(self.prefix, UNINSTALL_KEY))
                self.assertIsNone(reg_values(self.prefix, EVENT_SOURCE_KEY))
                self.assertFalse(listening())
                self.assertTrue(os.path.isdir(self.c_drive("C:\\HALDOMedia")), "the media folder stays")
                data = self.c_drive("C:\\ProgramData\\HALDO")
                if removes_data:
                    self.assertFalse(os.path.exists(data))
                    self.assertRegex(self.temp_log(), r"\d\d:\d\d:\d\d uninstall: done\r\n$")
                else:
                    self.assertTrue(os.path.isfile(os.path.join(data, "state.json")))
                    with open(os.path.join(data, "logs", "agent.log"), "rb") as f:
                        self.assertTrue(f.read().rstrip(b"\n").endswith(b"http server stopped"))
                    self.assertRegex(self.install_log(), r"uninstall: removing %s\r\n.*uninstall: done\r\n$"
                                     % re.escape(DEFAULT_DIR))

    # -- MSI ---------------------------------------------------------------------------------------

    def test_msi_installs_starts_and_removes_the_service(self):
        msi = os.path.join(self.build_dir, "HALDOAgent.msi")
        if not os.path.exists(msi):
            self.skipTest("HALDOAgent.msi not built")
        shutil.copy(msi, self.c_drive("C:\\HALDOAgent.msi"))
        code, _, _ = run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], self.prefix.env)
        self.assertEqual(code, 0)
        self.assertTrue(os.path.isfile(self.c_drive(DEFAULT_DIR + "\\agent.exe")))
        service = reg_values(self.prefix, SERVICE_KEY)
        # The registration agent.exe's install verb makes, but for the program path: wine's installer
        # writes the ServiceInstall path as it is, unquoted, where the verb quotes a path with a space.
        self.assertEqual(service["ImagePath"][1], "%s\\agent.exe" % DEFAULT_DIR)
        self.assertEqual((service["Type"][1], service["Start"][1], service["ErrorControl"][1]), ("0x10", "0x2", "0x0"))
        self.assertEqual(service["DisplayName"][1], "HALDOAgent")
        self.assertEqual(service["Description"][1], "HALDO agent")
        self.assertEqual(service.get("ObjectName", ("", "LocalSystem"))[1], "LocalSystem")
        source = reg_values(self.prefix, EVENT_SOURCE_KEY)
        self.assertEqual((source["TypesSupported"], source["CustomSource"]), (("REG_DWORD", "0x7"), ("REG_DWORD", "0x1")))
        # The event source `install` writes, never [SystemFolder] (SysWOW64 for a 64-bit package).
        self.assertEqual(source["EventMessageFile"], ("REG_EXPAND_SZ", "%SystemRoot%\\System32\\EventCreate.exe"))
        self.assertEqual(self.service_status(), "running")
        self.assertIs(self.health()["service_mode"], True)
        # What the MSI cannot give (wixl has no recovery or access-list elements), the service gives
        # itself at its start: its recovery (wine accepts it and does not read it back) and the media
        # folder with its list.
        log = test_service.log_text(self.prefix)
        self.assertRegex(log, r"\d\d:\d\d:\d\d set the service's recovery: restart after 5 s, 10 s, then 60 s\n")
        self.assertRegex(log, r"\d\d:\d\d:\d\d made the media folder C:\\HALDOMedia with its access list\n")
        self.assertTrue(os.path.isdir(self.c_drive("C:\\HALDOMedia")))

        code, _, _ = run(["wine", "msiexec", "/x", "C:\\HALDOAgent.msi", "/qn"], self.prefix.env)
        self.assertEqual(code, 0)
        self.assertEqual(self.service_status(), "unknown")
        self.assertFalse(os.path.exists(self.c_drive(DEFAULT_DIR + "\\agent.exe")))
        self.assertIsNone(reg_values(self.prefix, EVENT_SOURCE_KEY))
        self.assertFalse(listening())
        self.assertTrue(os.path.isdir(self.c_drive("C:\\ProgramData\\HALDO\\logs")), "the data folder stays")


    def test_msi_never_installs_outside_its_program_files_folder(self):
        """The folder properties an administrator might set on msiexec's command line to choose another
        folder: INSTALLDIR is refused by a launch condition; ProgramFiles64Folder and TARGETDIR, which
        the installer sets itself, never move the program (wine's msiexec takes a name from the command
        line in capitals, so there they are other properties; on Windows the launch condition compares
        ProgramFiles64Folder with the system's %ProgramW6432%)."""
        msi = os.path.join(self.build_dir, "HALDOAgent.msi")
        if not os.path.exists(msi):
            self.skipTest("HALDOAgent.msi not built")
        shutil.copy(msi, self.c_drive("C:\\HALDOAgent.msi"))
        evil = self.c_drive("C:\\Chosen")
        os.makedirs(evil)
        for prop in ("ProgramFiles64Folder=C:\\Chosen\\", "TARGETDIR=C:\\Chosen\\"):
            with self.subTest(prop):
                code = run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn", prop], self.prefix.env)[0]
                self.assertEqual(os.listdir(evil), [], "installed into a folder given on the command line")
                if code == 0:
                    self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1], "%s\\agent.exe" % DEFAULT_DIR)
                    self.assertEqual(run(["wine", "msiexec", "/x", "C:\\HALDOAgent.msi", "/qn"], self.prefix.env)[0], 0)
                self.assertEqual(self.service_status(), "unknown")
        if shutil.which("msiinfo"):
            # The whole folder, not how it begins (C:\Program FilesX\ is a folder any user may make):
            # wine's msiexec ignores the property on the command line and sets %ProgramW6432% itself, so
            # this is read from the package ("LaunchCondition table", "Conditional statement syntax",
            # "Custom action type 51").
            def export(table):
                return subprocess.run(["msiinfo", "export", msi, table], capture_output=True).stdout.decode()
            self.assertIn("Installed OR ProgramFiles64Folder ~= ExpectedProgramFiles64\t", export("LaunchCondition"))
            self.assertNotIn("~<<", export("LaunchCondition"))
            action = [l.split("\t") for l in export("CustomAction").splitlines() if l.startswith("SetExpectedProgramFiles\t")]
            self.assertEqual(len(action), 1)
            self.assertEqual(int(action[0][1]) & 0x3f, 51)  # sets a property from formatted text
            self.assertEqual(action[0][2:4], ["ExpectedProgramFiles64", "[%ProgramW6432]\\"])
            for sequence in ("InstallUISequence", "InstallExecuteSequence"):
                rows = dict((l.split("\t")[0], int(l.split("\t")[-1])) for l in export(sequence).splitlines()[3:])
                self.assertLess(rows["SetExpectedProgramFiles"], rows["LaunchConditions"], sequence)

    def test_msi_program_folder_others_may_write_is_protected_by_the_service(self):
        """The MSI's program folder made writable by others after the install (here mode 0777, which
        wine shows as an entry letting Everyone write; on Windows, an administrator's careless
        icacls): the service gives the folder the setup's program-folder list at its next start,
        and says so once."""
        msi = os.path.join(self.build_dir, "HALDOAgent.msi")
        if not os.path.exists(msi):
            self.skipTest("HALDOAgent.msi not built")
        shutil.copy(msi, self.c_drive("C:\\HALDOAgent.msi"))
        self.assertEqual(run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], self.prefix.env)[0], 0)
        self.assertTrue(os.path.isfile(self.c_drive(DEFAULT_DIR + "\\agent.exe")))
        self.health()
        self.assertNotIn("program folder", test_service.log_text(self.prefix), "a folder only admins may write is left")
        os.chmod(self.c_drive(DEFAULT_DIR), 0o777)
        line = ("gave the program folder " + DEFAULT_DIR + " its protected access list (its access list let Everyone"
                " (S-1-1-0) change it)\n")
        for _ in range(2):
            self.assertEqual(run(["wine", "sc", "stop", "HALDOAgent"], self.prefix.env)[0], 0)
            self.assertTrue(wait_until(lambda: self.service_status() == "stopped", timeout=30))
            self.assertEqual(run(["wine", "sc", "start", "HALDOAgent"], self.prefix.env)[0], 0)
            self.health()
        # Wine derives the folder's Unix mode from the list it was given: no write for others now,
        # so the second start found nothing to do.
        self.assertEqual(test_service.log_text(self.prefix).count(line), 1, test_service.log_text(self.prefix))
        self.assertEqual(os.stat(self.c_drive(DEFAULT_DIR)).st_mode & 0o002, 0)


    # -- a standard user's files in the program folder ---------------------------------------------

    def plant_bcrypt(self, folder):
        """Builds tests/e2e/planted/planted_bcrypt.c and leaves it as folder\\bcrypt.dll, as a standard
        user could in a folder under C:\\ (which lets Authenticated Users create files), and makes
        wine look for bcrypt.dll beside agent.exe first, as Windows' loader does for a DLL that is not
        a known DLL (wine would otherwise take its built-in one). Returns the marker file's path."""
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "planted")
        os.makedirs(self.c_drive(folder), exist_ok=True)
        p = subprocess.run(["x86_64-w64-mingw32-gcc", "-shared", "-O2", "-o", self.c_drive(folder + "\\bcrypt.dll"),
                            os.path.join(src, "planted_bcrypt.c"), os.path.join(src, "planted_bcrypt.def")],
                           capture_output=True)
        if p.returncode != 0:
            self.skipTest("cannot build the planted DLL: " + p.stderr.decode("utf-8", "replace"))
        self.assertEqual(run(["wine", "reg", "add", r"HKCU\Software\Wine\AppDefaults\agent.exe\DllOverrides",
                              "/v", "bcrypt", "/d", "native,builtin", "/f"], self.prefix.env)[0], 0)
        return self.c_drive("C:\\planted-dll-ran.txt")

    def planted_lines(self, marker):
        try:
            with open(marker, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def test_msi_into_a_folder_a_user_made_never_runs_the_users_dll(self):
        """msiexec /i ... INSTALLDIR=C:\\HALDO into a folder a standard user made beforehand (on Windows
        any user may create folders in C:\\ and owns what they make). The service's fix of the
        program folder's list comes after Windows has loaded agent.exe's imports from that folder:
        the user's bcrypt.dll runs in the service (LocalSystem on Windows)."""
        msi = os.path.join(self.build_dir, "HALDOAgent.msi")
        if not os.path.exists(msi):
            self.skipTest("HALDOAgent.msi not built")
        marker = self.plant_bcrypt("C:\\HALDO")
        shutil.copy(msi, self.c_drive("C:\\HALDOAgent.msi"))
        code = run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn", "INSTALLDIR=C:\\HALDO"], self.prefix.env)[0]
        if code == 0:
            self.health()
        self.assertEqual(self.planted_lines(marker), "", "the service ran a DLL a standard user left in its folder")
        self.assertNotEqual(code, 0, "the MSI installed into a folder other than its Program Files one")
        self.assertFalse(os.path.exists(self.c_drive("C:\\HALDO\\agent.exe")))
        self.assertEqual(self.service_status(), "unknown")

    def test_setup_into_a_folder_with_files_it_did_not_put_there_never_runs_them(self):
        """HALDOAgentSetup.exe /S /D=C:\\HALDO into an existing folder the owner check accepts (on
        Windows: one an administrator made, which inherits "Authenticated Users: Modify" from C:\\, or
        the setup's own new folder in the moment between CreateDirectory and its protected list) that
        holds a bcrypt.dll a standard user put there. The setup protects the folder but keeps the
        file, and the service loads it."""
        marker = self.plant_bcrypt("C:\\HALDO")
        code = self.run_setup("/D=C:\\HALDO")
        self.assertEqual(self.planted_lines(marker), "",
                         "setup exit %d; the service ran a DLL it found in the program folder" % code)
        self.assertEqual(code, 12, self.install_log())
        self.assertIn("setup: failed with code 12: C:\\HALDO holds files this setup did not install (bcrypt.dll);"
                      " choose another folder or remove them and run the setup again.\r\n", self.install_log())
        self.assertEqual(self.service_status(), "unknown")
        # A folder holding only what a setup installs there is an upgrade's or a reinstall's: taken.
        os.remove(self.c_drive("C:\\HALDO\\bcrypt.dll"))
        with open(self.c_drive("C:\\HALDO\\uninstall.exe"), "wb") as f:
            f.write(b"left by an earlier uninstall")
        self.assertEqual(self.run_setup("/D=C:\\HALDO"), 0, self.install_log())
        self.assertTrue(os.path.isfile(self.c_drive("C:\\HALDO\\agent.exe")))
        self.assertEqual(self.service_status(), "running")

    def test_upgrade_refused_for_a_users_dll_never_starts_the_service_from_that_folder(self):
        """An upgrade finds a bcrypt.dll someone else left in the program folder after the install: it
        fails with 12 naming the file, and the service it stopped stays stopped rather than being
        started again beside the file (its program would load it, as LocalSystem on Windows)."""
        self.assertEqual(self.run_setup(), 0, self.install_log())
        marker = self.plant_bcrypt(DEFAULT_DIR)
        self.assertEqual(self.run_setup(), 12, self.install_log())
        self.assertIn("setup: failed with code 12: %s holds files this setup did not install (bcrypt.dll)" % DEFAULT_DIR,
                      self.install_log())
        self.assertNotIn("started the service again", self.install_log())
        self.assertEqual(self.planted_lines(marker), "", "the service was started beside a DLL the setup refused")
        self.assertEqual(self.service_status(), "stopped")

    def test_program_files_a_user_made_are_replaced_never_reused(self):
        """An agent.exe and an uninstall.exe in an existing program folder that a standard user made and
        owns, with full control for Everyone (on Windows: in an administrator's folder under C:\\, which
        lets Authenticated Users create files; here another Unix owner and mode 0777, which wine shows
        as ANONYMOUS LOGON and an entry letting Everyone change them). Written over in place, they
        would keep their owner and list, and the user could replace the service's program after the
        setup. They are deleted first: the new files are the setup's, with the folder's list."""
        folder = self.c_drive("C:\\HALDO")
        os.makedirs(folder)
        for name in ("agent.exe", "uninstall.exe"):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(b"a standard user's " + name.encode())
            os.chown(path, 4321, 4321)
            os.chmod(path, 0o777)
        self.assertEqual(self.run_setup("/D=C:\\HALDO"), 0, self.install_log())
        for name in ("agent.exe", "uninstall.exe"):
            with self.subTest(name):
                st = os.stat(os.path.join(folder, name))
                self.assertEqual((st.st_uid, st.st_mode & 0o022), (os.geteuid(), 0),
                                 "%s kept the owner or list a standard user gave it" % name)
        with open(os.path.join(folder, "agent.exe"), "rb") as f, open(agentlib.ARGS.agent, "rb") as built:
            self.assertEqual(f.read(), built.read())
        self.assertEqual(self.service_status(), "running")

    def test_folders_above_the_program_folder(self):
        """/D=C:\\Apps\\HALDO: a folder above the program folder that others may rename, delete or write
        lets them move the program folder away while the service is stopped and put their own
        agent.exe at the service's path. One the setup makes gets the program folder's protected list
        in the call that makes it; one that exists and that anyone but SYSTEM, the Administrators
        (or TrustedInstaller) owns or may change is refused with code 12."""
        def missing():
            return None

        def owned_by_a_user():
            os.makedirs(self.c_drive("C:\\Apps"))
            os.chown(self.c_drive("C:\\Apps"), 4321, 4321)
            return "C:\\Apps is owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM or Administrators"

        def everyone_may_change_it():
            os.makedirs(self.c_drive("C:\\Apps"))
            os.chmod(self.c_drive("C:\\Apps"), 0o777)
            return "the access list of C:\\Apps lets Everyone (S-1-1-0) change it"

        def an_administrators_folder():
            os.makedirs(self.c_drive("C:\\Apps"))
            return None

        # (the folder above as prepared, the folder given, the folders the setup makes with a list)
        cases = [
            (missing, "C:\\Apps\\HALDO", ["C:\\Apps", "C:\\Apps\\HALDO"]),
            (missing, "C:\\Apps\\Deep\\HALDO", ["C:\\Apps", "C:\\Apps\\Deep", "C:\\Apps\\Deep\\HALDO"]),
            (an_administrators_folder, "C:\\Apps\\Deep\\HALDO", ["C:\\Apps\\Deep", "C:\\Apps\\Deep\\HALDO"]),
            (owned_by_a_user, "C:\\Apps\\HALDO", None),
            (everyone_may_change_it, "C:\\Apps\\Deep\\HALDO", None),
        ]
        for index, (prepare, target, made) in enumerate(cases):
            with self.subTest(prepare=prepare.__name__, target=target):
                if index:
                    self.remove_service()
                    self.prefix.close()
                    self.prefix = agentlib.WinePrefix()
                    self.addCleanup(self.prefix.close)
                reason = prepare()
                if made is not None:
                    calls, _ = self.setup_trace("/D=" + target)
                    self.assertEqual([f for f in self.made_with_list if f.startswith("C:\\Apps")], made)
                    for folder in made:
                        self.assertIn((folder, PROGRAM_SDDL), calls)
                    self.assertTrue(os.path.isfile(self.c_drive(target + "\\agent.exe")))
                    self.assertEqual(self.service_status(), "running")
                    continue
                self.assertEqual(self.run_setup("/D=" + target), 12, self.install_log())
                self.assertIn("setup: failed with code 12: %s: whoever may change it could replace the service's"
                              " program below it; choose another folder, or let only administrators change it, and"
                              " run the setup again.\r\n" % reason, self.install_log())
                self.assertFalse(os.path.exists(self.c_drive(target)))
                self.assertEqual(self.service_status(), "unknown")

    # -- a media folder a standard user made ---------------------------------------------------------

    def test_msi_service_never_lists_what_a_users_media_folder_link_leads_to(self):
        """Before the MSI is installed (it never makes C:\\HALDOMedia; the service makes it only when
        missing), a standard user makes C:\\HALDOMedia a directory junction (no privilege needed on
        Windows; here a Unix link, which wine reports as a reparse point) to a folder only
        administrators may read. The service takes the link for a configured root and lists the
        target to any local program that pairs (pairing is open to every local program)."""
        msi = os.path.join(self.build_dir, "HALDOAgent.msi")
        if not os.path.exists(msi):
            self.skipTest("HALDOAgent.msi not built")
        secret = self.c_drive("C:\\AdminOnly")
        os.makedirs(secret)
        with open(os.path.join(secret, "payroll-2026.mp4"), "w") as f:
            f.write("x")
        os.makedirs(os.path.join(secret, "Private Letters"))
        os.symlink(secret, self.c_drive("C:\\HALDOMedia"))
        shutil.copy(msi, self.c_drive("C:\\HALDOAgent.msi"))
        self.assertEqual(run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], self.prefix.env)[0], 0)
        self.health()
        log = test_service.log_text(self.prefix)
        if "could not move aside C:\\HALDOMedia (it was a link or junction): the system opens what the link leads to" in log:
            # Wine 8 opens (and renames) what a link leads to even with FILE_FLAG_OPEN_REPARSE_POINT;
            # the service then leaves both alone. Windows opens the link itself and it is moved.
            self.assertEqual(sorted(os.listdir(secret)), ["Private Letters", "payroll-2026.mp4"])
            self.assertTrue(os.path.islink(self.c_drive("C:\\HALDOMedia")))
            self.skipTest("wine cannot open a link itself: the service cannot move it aside here")
        self.pair()
        status, _, body = request("GET", "/media/list?path=")
        self.assertFalse(b"payroll-2026.mp4" in body or b"Private Letters" in body,
                         "the service listed the target of a media folder link a user made (status %d)" % status)
        self.assertEqual(status, 200, body)
        aside = [n for n in os.listdir(self.c_drive("C:\\")) if n.startswith("HALDOMedia.untrusted-")]
        self.assertEqual(len(aside), 1)
        self.assertRegex(aside[0], r"^HALDOMedia\.untrusted-\d{8}-\d{6}$")
        self.assertTrue(os.path.islink(self.c_drive("C:\\" + aside[0])), "the link itself is moved, not its target")
        self.assertEqual(sorted(os.listdir(secret)), ["Private Letters", "payroll-2026.mp4"])
        self.assertFalse(os.path.islink(self.c_drive("C:\\HALDOMedia")))
        log = test_service.log_text(self.prefix)
        self.assertIn("moved C:\\HALDOMedia aside to C:\\%s (it was a link or junction; nothing in it is listed)\n"
                      % aside[0], log)
        self.assertIn("made the media folder C:\\HALDOMedia with its access list\n", log)

    # -- port 19422 taken while the service is stopped ---------------------------------------------

    def test_upgrade_with_the_port_taken_is_not_reported_as_installed(self):
        """A standard user's program binds 127.0.0.1:19422 in the moment an upgrade stops the service
        and answers /health itself. The new service cannot bind (it retries every 2 s, "running"),
        yet the setup's wait takes the stranger's 200 for the agent's and reports success; the
        companion then talks to the stranger (and sends it the Web UI password)."""
        import http.server
        import socket
        import threading
        self.assertEqual(self.run_setup(), 0, self.install_log())
        self.health()

        class stranger(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b'{"status": "ok", "version": "v6"}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class squatter(http.server.HTTPServer):
            allow_reuse_address = False

        stop = threading.Event()
        held = []

        def squat():
            while not stop.is_set() and not held:
                try:
                    server = squatter(("127.0.0.1", agentlib.PORT), stranger)
                except OSError:
                    stop.wait(0.005)
                    continue
                held.append(server)
                threading.Thread(target=server.serve_forever, daemon=True).start()

        t = threading.Thread(target=squat, daemon=True)
        t.start()

        def release():
            stop.set()
            t.join()
            for server in held:
                server.shutdown()
                server.server_close()
        self.addCleanup(release)
        code = self.run_setup()
        self.assertTrue(held, "the port was never free during the upgrade")
        self.assertEqual(code, 15, "the setup reported success while another program answered on the port: " +
                         self.install_log())
        self.assertIn("setup: failed with code 15: The HALDOAgent service is running, but another program answers on"
                      " 127.0.0.1:19422: the agent could not listen there within 30 s", self.install_log())


if __name__ == "__main__":
    agentlib.main()
