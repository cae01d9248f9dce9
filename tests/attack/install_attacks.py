"""Attacks on the Windows setup (HALDOAgentSetup.exe) from a standard user's side, under wine, each in
a throw-away prefix. Re-runs itself in a private network namespace (the setup starts the service,
which listens on 127.0.0.1:19422).

Shapes:
  pluginsdir  The setup run as SYSTEM (Intune, SCCM, a startup script, PsExec -s) has %TEMP% =
              C:\\Windows\\Temp. On an upgrade it copies agent.exe into its plug-in folder there
              (C:\\Windows\\Temp\\nsXXXX.tmp) and runs it ("status", "stop", "status"). A second
              process, standing in for the standard user, drops a bcrypt.dll into that folder the
              moment it appears. Wine keeps no access lists, so the DLL runs here; on Windows the
              folder is made with a restricted list (the trace shows a security descriptor handed to
              NtCreateFile after a look at the token's groups: NSIS's fix of CVE-2023-37378, which
              Debian's 3.08-3+deb12u1 carries), so this shape shows the exposure, not a hole.
  pluginsrace The same upgrade, but the user makes the plug-in folder itself in the gap between NSIS
              deleting the nsXXXX.tmp file GetTempFileName made and creating the folder of that name.
  uninsttemp  The uninstall entry's UninstallString ("...\\uninstall.exe", no _?=) run with %TEMP% =
              C:\\Windows\\Temp: where the uninstaller copies itself and runs from; --precreate
              makes ~nsu0..F.tmp (with a Un.exe) first as the user, --precreate-link makes them links,
              --trace shows the folders made and whether a security descriptor went with them.
  msimedia    Before an MSI install the user makes C:\\HALDOMedia (their own folder) and every
              C:\\HALDOMedia.untrusted-<date>-<time> name of the next 15 minutes: the service cannot
              move the user's folder aside (the name is taken), goes on, and serves it.
  msimedialink The same with C:\\HALDOMedia a link to a folder only administrators may read.
  setupaside  The same names taken for C:\\HALDOMedia and C:\\ProgramData\\HALDO before the setup:
              it fails (16, 10) at every run until an administrator removes the user's folders.
  holdprogram An upgrade while the user holds agent.exe open (reading, sharing reading only).
  msidata     C:\\ProgramData\\HALDO made by the user before an MSI install: what msiexec says.

    python3 tests/attack/install_attacks.py --setup build/windows/HALDOAgentSetup.exe [--only pluginsdir]

The planted DLL is tests/e2e/planted/planted_bcrypt.c; wine is told to prefer a bcrypt.dll found
beside agent.exe (an AppDefaults override), as Windows' loader does for a DLL that is not a known DLL.
What wine cannot show (the access lists of C:\\Windows\\Temp and what a folder made in it inherits) is
reasoned from the Windows documentation; see the report."""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import agentlib  # noqa: E402

PLANTED = os.path.join(HERE, "..", "e2e", "planted")


def run(cmd, env, timeout=300):
    p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


class Prefix:
    def __init__(self):
        self.wp = agentlib.WinePrefix()
        self.env = self.wp.env

    def c(self, windows_path):
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.wp.path, "drive_c", *windows_path[3:].split("\\"))

    def line(self, text):
        """Runs one command line through a batch file (so /D= and _?= reach the program as typed)."""
        with open(self.c("C:\\haldo-run.bat"), "w", newline="") as f:
            f.write("@echo off\r\n%s\r\nexit %%ERRORLEVEL%%\r\n" % text)
        code, _, err = run(["wine", "cmd", "/c", "C:\\haldo-run.bat"], self.env)
        if "trace" in self.env.get("WINEDEBUG", ""):
            # The folders made in the temporary folder, with the security descriptor handed over.
            import re
            for m in re.finditer(r'NtCreateFile .*?name=L"([^"]*\\(?:~nsu|ns)[^"\\]*\.tmp)".*?sec=(\S+).*?disp=(\d+)', err):
                print("  trace: NtCreateFile %s sec=%s disp=%s" % m.groups())
        return code

    def temp_as_system(self):
        """The %TEMP% a program run as SYSTEM gets."""
        return "set TEMP=C:\\windows\\temp& set TMP=C:\\windows\\temp& "

    def prefer_local_bcrypt(self, exe="agent.exe"):
        code = run(["wine", "reg", "add", r"HKCU\Software\Wine\AppDefaults\%s\DllOverrides" % exe,
                    "/v", "bcrypt", "/d", "native,builtin", "/f"], self.env)[0]
        assert code == 0

    def install_log(self):
        try:
            with open(self.c("C:\\ProgramData\\HALDO\\logs\\install.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def marker(self):
        try:
            with open(self.c("C:\\planted-dll-ran.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stop_service(self):
        run(["wine", "sc", "stop", "HALDOAgent"], self.env)
        time.sleep(2)
        run(["wine", "sc", "delete", "HALDOAgent"], self.env)

    def close(self):
        self.stop_service()
        self.wp.close()


def build_dll(out):
    p = subprocess.run(["x86_64-w64-mingw32-gcc", "-shared", "-O2", "-o", out,
                        os.path.join(PLANTED, "planted_bcrypt.c"), os.path.join(PLANTED, "planted_bcrypt.def")],
                       capture_output=True)
    if p.returncode != 0:
        sys.exit("cannot build the planted DLL: " + p.stderr.decode("utf-8", "replace"))


class Planter(threading.Thread):
    """The standard user: watches a folder for new subfolders matching a prefix and drops the DLL into
    each as soon as it appears (it never needs to list the folder on Windows: nsXXXX.tmp has 65,536
    possible names, and trying to create a file in each takes about a second)."""

    def __init__(self, folder, prefix, dll, name="bcrypt.dll"):
        super().__init__(daemon=True)
        self.folder, self.prefix, self.dll, self.name = folder, prefix, dll, name
        self.planted = []
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                entries = os.listdir(self.folder)
            except FileNotFoundError:
                entries = []
            for e in entries:
                d = os.path.join(self.folder, e)
                if e.lower().startswith(self.prefix) and os.path.isdir(d) and d not in self.planted:
                    try:
                        mode = oct(os.stat(d).st_mode & 0o777)
                        shutil.copy(self.dll, os.path.join(d, self.name))
                        self.planted.append(d)
                        print("  planted into %s (Unix mode wine derived from its list: %s)" % (e, mode), flush=True)
                    except OSError:
                        pass
            time.sleep(0.002)


def shape_pluginsdir(args):
    p = Prefix()
    try:
        dll = os.path.join(p.wp.root, "bcrypt.dll")
        build_dll(dll)
        p.prefer_local_bcrypt()
        shutil.copy(args.setup, p.c("C:\\HALDOAgentSetup.exe"))
        temp = p.c("C:\\windows\\temp")
        os.makedirs(temp, exist_ok=True)
        planter = Planter(temp, "ns", dll)
        planter.start()
        code = p.line(p.temp_as_system() + "C:\\HALDOAgentSetup.exe /S")
        planter.done.set()
        planter.join()
        print("setup exit code:", code)
        print("folders planted into:", [os.path.relpath(d, p.c("C:\\")) for d in planter.planted])
        print("marker (C:\\planted-dll-ran.txt):")
        print(p.marker() or "  (none: the planted DLL never ran)")
        print("install.log tail:")
        print("\n".join(p.install_log().splitlines()[-3:]))
        # An upgrade: the setup runs "status" and "stop" from its plug-in folder while the service runs.
        open(p.c("C:\\planted-dll-ran.txt"), "w").close()
        planter = Planter(temp, "ns", dll)
        planter.start()
        env = p.env
        if args.trace:
            p.env = dict(env, WINEDEBUG="-all,trace+file")
        code = p.line(p.temp_as_system() + "C:\\HALDOAgentSetup.exe /S")
        p.env = env
        planter.done.set()
        planter.join()
        print("upgrade: setup exit code:", code)
        print("upgrade: marker:")
        print(p.marker() or "  (none)")
        return 0 if "temp" in p.marker().lower() else 1
    finally:
        p.close()


class GapTaker(threading.Thread):
    """The standard user against a plug-in folder made with a restricted list: NSIS takes a fresh name
    from GetTempFileName (which creates a file nsXXXX.tmp), deletes that file and creates a folder of
    the same name. Whoever makes the folder in that gap owns it (on Windows a standard user finds the
    name without listing C:\\Windows\\Temp: opening a name SYSTEM holds fails with "access denied",
    a free one with "not found"). Here: every new nsXXXX.tmp file is watched and the folder made the
    moment the file is gone, with the DLL in it."""

    def __init__(self, folder, dll):
        super().__init__(daemon=True)
        self.folder, self.dll = folder, dll
        self.done = threading.Event()
        self.won = []
        self.seen = set(os.listdir(folder))

    def spin(self, path):
        deadline = time.time() + 3
        while time.time() < deadline:
            try:
                os.mkdir(path)
            except FileExistsError:
                continue
            except OSError:
                return
            os.chown(path, FOREIGN_UID, FOREIGN_UID)
            shutil.copy(self.dll, os.path.join(path, "bcrypt.dll"))
            self.won.append(path)
            return

    def run(self):
        while not self.done.is_set():
            for e in os.listdir(self.folder):
                if e in self.seen or not e.lower().startswith("ns"):
                    continue
                self.seen.add(e)
                path = os.path.join(self.folder, e)
                if os.path.isfile(path):
                    threading.Thread(target=self.spin, args=(path,), daemon=True).start()
            time.sleep(0.0005)


def shape_pluginsrace(args):
    if os.geteuid() != 0:
        sys.exit("giving a folder to another owner needs root")
    p = Prefix()
    try:
        dll = os.path.join(p.wp.root, "bcrypt.dll")
        build_dll(dll)
        p.prefer_local_bcrypt()
        shutil.copy(args.setup, p.c("C:\\HALDOAgentSetup.exe"))
        temp = p.c("C:\\windows\\temp")
        os.makedirs(temp, exist_ok=True)
        print("first install:", p.line(p.temp_as_system() + "C:\\HALDOAgentSetup.exe /S"))
        for attempt in range(args.tries):
            open(p.c("C:\\planted-dll-ran.txt"), "w").close()
            taker = GapTaker(temp, dll)
            taker.start()
            code = p.line(p.temp_as_system() + "C:\\HALDOAgentSetup.exe /S")
            taker.done.set()
            taker.join()
            won = [(os.path.basename(d), sorted(os.listdir(d)) if os.path.isdir(d) else "gone") for d in taker.won]
            print("upgrade %d: exit %d; folders the user made in the gap: %s" % (attempt + 1, code, won))
            if p.marker():
                print(p.marker())
                print("RESULT: the planted DLL ran from a plug-in folder the user made")
                return 0
        print("RESULT: the gap was never won in %d upgrades" % args.tries)
        return 1
    finally:
        p.close()


def shape_holdprogram(args):
    """An upgrade while a standard user holds agent.exe open for reading (Users may read and execute
    it): the setup stops the service first, then cannot delete the old program, fails with 12 and
    leaves the service stopped; the port is free for any program meanwhile."""
    p = Prefix()
    try:
        exe = os.path.join(p.wp.root, "hold_open.exe")
        b = subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", exe, os.path.join(PLANTED, "hold_open.c")],
                           capture_output=True)
        if b.returncode != 0:
            sys.exit("cannot build hold_open.exe: " + b.stderr.decode("utf-8", "replace"))
        shutil.copy(exe, p.c("C:\\hold_open.exe"))
        shutil.copy(args.setup, p.c("C:\\HALDOAgentSetup.exe"))
        print("install:", p.line("C:\\HALDOAgentSetup.exe /S"))
        holder = subprocess.Popen(["wine", "C:\\hold_open.exe", "C:\\Program Files\\HALDO\\agent.exe", "60"],
                                  env=p.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        code = p.line("C:\\HALDOAgentSetup.exe /S")
        print("upgrade while the user holds agent.exe open: exit", code)
        print("\n".join("  " + l for l in p.install_log().splitlines()[-2:]))
        print("service:", run(["wine", "C:\\Program Files\\HALDO\\agent.exe", "status"], p.env)[1].strip())
        print("/health:", http("GET", "/health")[0])
        holder.kill()
        return 0
    finally:
        p.close()


def shape_uninsttemp(args):
    p = Prefix()
    try:
        shutil.copy(args.setup, p.c("C:\\HALDOAgentSetup.exe"))
        code = p.line("C:\\HALDOAgentSetup.exe /S")
        print("setup exit code:", code)
        temp = p.c("C:\\windows\\temp")
        os.makedirs(temp, exist_ok=True)
        if args.precreate_link:
            # The standard user makes ~nsu1.tmp a link to a folder of someone else's: does the
            # uninstaller, clearing the folder it wants, delete what the link leads to?
            victim = p.c("C:\\victim")
            os.makedirs(victim, exist_ok=True)
            open(os.path.join(victim, "keep-me.txt"), "w").close()
            for i in range(0, 16):
                d = os.path.join(temp, "~nsu%X.tmp" % i)
                if args.link_inside:
                    # A folder of the user's with a link inside it: is the link followed on clearing?
                    os.makedirs(d)
                    os.symlink(victim, os.path.join(d, "inner"))
                    os.chown(d, FOREIGN_UID, FOREIGN_UID)
                else:
                    os.symlink(victim, d)
        if args.precreate:
            # The standard user makes the folders the uninstaller would copy itself into first, each
            # with their own Un.exe (a copy of cmd.exe that would show up as the one started).
            for i in range(0, 16):
                d = os.path.join(temp, "~nsu%X.tmp" % i)
                os.makedirs(d, exist_ok=True)
                shutil.copy(p.c("C:\\windows\\system32\\cmd.exe"), os.path.join(d, "Un.exe"))
                os.chown(os.path.join(d, "Un.exe"), FOREIGN_UID, FOREIGN_UID)
                os.chown(d, FOREIGN_UID, FOREIGN_UID)
        if args.precreate:
            print("before:", [(e, os.stat(os.path.join(temp, e, "Un.exe")).st_ino) for e in sorted(os.listdir(temp)) if e.startswith("~nsu")][:3])
        before = set(os.listdir(temp))
        seen = {}
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                for e in os.listdir(temp):
                    if e in before:
                        continue
                    d = os.path.join(temp, e)
                    if os.path.isdir(d):
                        try:
                            seen[e] = sorted(os.listdir(d))
                        except OSError:
                            pass
                    else:
                        seen.setdefault(e, None)
                time.sleep(0.002)
        t = threading.Thread(target=watch, daemon=True)
        t.start()
        # As the uninstall entry's UninstallString runs it (silent here), as SYSTEM would.
        env = p.env
        if args.trace:
            p.env = dict(env, WINEDEBUG="-all,trace+file")
        code = p.line(p.temp_as_system() + '"C:\\Program Files\\HALDO\\uninstall.exe" /S')
        p.env = env
        time.sleep(8)  # it hands over to its copy and returns at once
        stop.set()
        t.join()
        print("uninstaller exit code:", code)
        print("agent.exe still there:", os.path.exists(p.c("C:\\Program Files\\HALDO\\agent.exe")))
        print("service:", run(["wine", "sc", "query", "HALDOAgent"], p.env)[1].strip().replace("\r", "")[:200])
        for e in sorted(os.listdir(temp)):
            if e.startswith("~nsu"):
                d = os.path.join(temp, e)
                st = [(n, os.stat(os.path.join(d, n))) for n in os.listdir(d)]
                print("  %s (owner uid %d): %s" % (e, os.stat(d).st_uid, [(n, x.st_size, "owner uid %d" % x.st_uid, "inode %d" % x.st_ino) for n, x in st]))
        if args.precreate_link:
            print("C:\\victim after the uninstall:", os.listdir(p.c("C:\\victim")) if os.path.isdir(p.c("C:\\victim")) else "gone")
        print("what appeared in C:\\windows\\temp meanwhile:")
        for k, v in sorted(seen.items()):
            print("  %s %s" % (k, v if v is not None else "(file)"))
        return 0
    finally:
        p.close()


def http(method, path):
    import http.client
    c = http.client.HTTPConnection("127.0.0.1", 19422, timeout=15)
    try:
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        c.putheader("Host", "127.0.0.1:19422")
        c.putheader("Content-Length", "0")
        c.endheaders()
        r = c.getresponse()
        return r.status, r.read()
    except OSError as e:
        return type(e).__name__, b""
    finally:
        c.close()


def wait_health(seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if http("GET", "/health")[0] == 200:
            return True
        time.sleep(0.5)
    return False


FOREIGN_UID = 4321  # another Unix owner: wine shows it as NT AUTHORITY\ANONYMOUS LOGON, a standard user


def take_aside_names(folder, seconds=900):
    """Makes, as the standard user, the folders <folder>.untrusted-<date>-<time> for every second of
    the next `seconds` (local time and UTC), so that the installers' and the service's rename of a
    folder the user made finds its new name taken. On Windows any user may create folders in C:\\ and
    in C:\\ProgramData."""
    now = time.time()
    made = 0
    for t in range(int(now) - 5, int(now) + seconds):
        for stamp in {time.strftime("%Y%m%d-%H%M%S", time.localtime(t)), time.strftime("%Y%m%d-%H%M%S", time.gmtime(t))}:
            d = "%s.untrusted-%s" % (folder, stamp)
            if not os.path.exists(d):
                os.mkdir(d)
                os.chown(d, FOREIGN_UID, FOREIGN_UID)
                made += 1
    return made


def users_media_folder(p, link_to=None):
    """C:\\HALDOMedia made by the standard user: their own folder with their own files, or (link_to) a
    link to a folder only administrators may read."""
    media = p.c("C:\\HALDOMedia")
    if link_to:
        secret = p.c(link_to)
        os.makedirs(os.path.join(secret, "Private Letters"))
        open(os.path.join(secret, "payroll-2026.mp4"), "w").close()
        os.chmod(secret, 0o700)
        os.symlink(secret, media)
        os.lchown(media, FOREIGN_UID, FOREIGN_UID)
    else:
        os.makedirs(media)
        open(os.path.join(media, "chosen-by-the-user.mp4"), "w").close()
        os.chown(media, FOREIGN_UID, FOREIGN_UID)
    print("names taken as the standard user:", take_aside_names(media))


def list_media(p):
    wait_health()
    print("pair:", http("POST", "/pair/start")[0], http("POST", "/pair/approve")[0])
    status, body = http("GET", "/media/list?path=")
    print("/media/list?path= ->", status, body[:400].decode("utf-8", "replace"))
    log = ""
    try:
        with open(p.c("C:\\ProgramData\\HALDO\\logs\\agent.log"), "rb") as f:
            log = f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        pass
    print("agent.log lines about the media folder:")
    for line in log.splitlines():
        if "HALDOMedia" in line:
            print("  " + line)
    return status, body


def shape_msi_media(args, link_to=None):
    if os.geteuid() != 0:
        sys.exit("giving a folder to another owner needs root")
    p = Prefix()
    try:
        users_media_folder(p, link_to)
        msi = os.path.join(os.path.dirname(args.setup), "HALDOAgent.msi")
        shutil.copy(msi, p.c("C:\\HALDOAgent.msi"))
        code = run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], p.env)[0]
        print("msiexec exit code:", code)
        status, body = list_media(p)
        leaked = b"chosen-by-the-user.mp4" in body or b"payroll-2026.mp4" in body
        print("RESULT:", "the service serves the user's media folder" if leaked else "held")
        return 0
    finally:
        p.close()


def shape_setup_aside(args):
    """The setup with the user's C:\\HALDOMedia, or C:\\ProgramData\\HALDO, and the names it would
    move them to taken: it can never install until an administrator cleans up."""
    if os.geteuid() != 0:
        sys.exit("giving a folder to another owner needs root")
    for which in ("C:\\HALDOMedia", "C:\\ProgramData\\HALDO"):
        p = Prefix()
        try:
            d = p.c(which)
            os.makedirs(d)
            os.chown(d, FOREIGN_UID, FOREIGN_UID)
            print(which, "names taken:", take_aside_names(d))
            shutil.copy(args.setup, p.c("C:\\HALDOAgentSetup.exe"))
            code = p.line("C:\\HALDOAgentSetup.exe /S")
            print(which, "setup exit code:", code)
            log = p.install_log()
            if not log:
                for root, _, files in os.walk(p.c("C:\\users")):
                    if "HALDO-install.log" in files:
                        log = open(os.path.join(root, "HALDO-install.log"), "rb").read().decode("utf-8", "replace")
            print("\n".join("  " + l for l in log.splitlines()[-2:]))
        finally:
            p.close()
    return 0


def shape_msi_data(args):
    """C:\\ProgramData\\HALDO made by the standard user before the MSI install: what msiexec
    reports, and whether the service runs."""
    if os.geteuid() != 0:
        sys.exit("giving a folder to another owner needs root")
    p = Prefix()
    try:
        d = p.c("C:\\ProgramData\\HALDO")
        os.makedirs(d)
        os.chown(d, FOREIGN_UID, FOREIGN_UID)
        msi = os.path.join(os.path.dirname(args.setup), "HALDOAgent.msi")
        shutil.copy(msi, p.c("C:\\HALDOAgent.msi"))
        code = run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], p.env)[0]
        print("msiexec exit code:", code)
        time.sleep(3)
        print("service:", run(["wine", "sc", "query", "HALDOAgent"], p.env)[1].strip().replace("\r", ""))
        print("/health:", http("GET", "/health")[0])
        return 0
    finally:
        p.close()


SHAPES = {"pluginsdir": shape_pluginsdir, "uninsttemp": shape_uninsttemp,
          "msimedia": shape_msi_media,
          "msimedialink": lambda a: shape_msi_media(a, link_to="C:\\AdminOnly"),
          "setupaside": shape_setup_aside, "holdprogram": shape_holdprogram, "pluginsrace": shape_pluginsrace, "msidata": shape_msi_data}


def main():
    agentlib.isolate()
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--setup", default="build/windows/HALDOAgentSetup.exe")
    ap.add_argument("--only", default="")
    ap.add_argument("--tries", type=int, default=5, help="pluginsrace: upgrades to try")
    ap.add_argument("--trace", action="store_true", help="uninsttemp: show the folders made, with their security")
    ap.add_argument("--link-inside", action="store_true", help="with --precreate-link: real folders with a link inside")
    ap.add_argument("--precreate-link", action="store_true", help="uninsttemp: ~nsu*.tmp are links first")
    ap.add_argument("--precreate", action="store_true", help="uninsttemp: the user makes ~nsu*.tmp first")
    args = ap.parse_args()
    args.setup = os.path.abspath(args.setup)
    agentlib.ARGS = argparse.Namespace(agent=os.path.join(os.path.dirname(args.setup), "agent.exe"),
                                       os="windows", source=None)
    names = [n for n in args.only.split(",") if n] or list(SHAPES)
    rc = 0
    for n in names:
        print("== %s" % n, flush=True)
        rc |= SHAPES[n](args)
    return rc


if __name__ == "__main__":
    sys.exit(main())
