"""A standard user blocks the installers' and the service's set-aside of a folder they made by holding
it open (sharing reading and writing, not deletion): no name is taken, so the random suffixes do not
help. Under wine, each shape in a throw-away prefix, re-run in a private network namespace.

Shapes:
  msimediahold  The user makes C:\\HALDOMedia (their own folder, their own files) and holds it open;
                then the MSI is installed. The service cannot move the folder aside, refuses it as
                the media root, and msiexec reports success: listings answer 500 for as long as the
                user keeps the handle (every start of the service meets the same).
  msimediaspelling The same, with the media root written in config.json by an administrator in another
                spelling of C:\\HALDOMedia ("C:/HALDOMedia", "C:\\HALDOMedia\\.", "\\\\?\\C:\\HALDOMedia"):
                not judged as the default folder, the user's folder is served.
  msimedialinkspelling The same with C:\\HALDOMedia a link to a folder only administrators may read.
  setupmediahold The same before the setup: it fails (16) at every run while the handle is held.
  setupdatahold C:\\ProgramData\\HALDO made by the user and held open before the setup: it fails (10)
                at every run while the handle is held.
  upgradeholduninst An upgrade while the user holds uninstall.exe open: code 12, the service started
                again, running the new agent.exe ("the agent.exe now in the program folder").

    python3 tests/attack/round4_holdopen.py --setup build/windows/HALDOAgentSetup.exe [--only msimediahold]

Wine keeps share modes in wineserver as Windows does (a rename opens the source with DELETE access
and meets the sharing violation), so these shapes show the Windows behaviour; the owner is another
Unix user, which wine shows as ANONYMOUS LOGON."""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import install_attacks as ia  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import agentlib  # noqa: E402


def build_holder(out):
    p = subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", out,
                        os.path.join(HERE, "hold_folder.c")], capture_output=True)
    if p.returncode != 0:
        sys.exit("building hold_folder.exe failed: " + p.stderr.decode())


class Holder:
    """hold_folder.exe run in the prefix, standing in for the standard user's program."""

    def __init__(self, p, folder, seconds=900):
        build_holder(p.c("C:\\hold_folder.exe"))
        self.proc = subprocess.Popen(["wine", "C:\\hold_folder.exe", folder, str(seconds)], env=p.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        print("holder:", line)
        if line != "held":
            raise SystemExit("the holder could not open " + folder)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def users_folder(p, which, files=("chosen-by-the-user.mp4",)):
    d = p.c(which)
    os.makedirs(d)
    for f in files:
        open(os.path.join(d, f), "w").close()
        os.chown(os.path.join(d, f), ia.FOREIGN_UID, ia.FOREIGN_UID)
    os.chown(d, ia.FOREIGN_UID, ia.FOREIGN_UID)


def any_install_log(p):
    log = p.install_log()
    if not log:
        for root, _, files in os.walk(p.c("C:\\users")):
            if "HALDO-install.log" in files:
                log = open(os.path.join(root, "HALDO-install.log"), "rb").read().decode("utf-8", "replace")
    return log


def shape_msi_media_hold(args):
    p = ia.Prefix()
    holder = None
    try:
        users_folder(p, "C:\\HALDOMedia")
        holder = Holder(p, "C:\\HALDOMedia")
        shutil.copy(os.path.join(os.path.dirname(args.setup), "HALDOAgent.msi"), p.c("C:\\HALDOAgent.msi"))
        code = ia.run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], p.env)[0]
        print("msiexec exit code:", code)
        status, body = ia.list_media(p)
        still = os.path.exists(p.c("C:\\HALDOMedia\\chosen-by-the-user.mp4"))
        print("the user's folder still at C:\\HALDOMedia:", still)
        print("RESULT:", "msiexec succeeded, the media root is refused (%d) while the user holds the folder" % status
              if code == 0 and status == 500 and still else "held")
        return 0
    finally:
        if holder:
            holder.close()
        p.close()


def shape_setup_hold(args, which, expected):
    p = ia.Prefix()
    holder = None
    try:
        users_folder(p, which)
        holder = Holder(p, which)
        shutil.copy(args.setup, p.c("C:\\HALDOAgentSetup.exe"))
        codes = []
        for _ in range(2):
            codes.append(p.line("C:\\HALDOAgentSetup.exe /S"))
        print(which, "setup exit codes (two runs):", codes)
        print("\n".join("  " + l for l in any_install_log(p).splitlines()[-2:]))
        print("RESULT:", "the setup cannot install while the user holds %s" % which
              if all(c == expected for c in codes) else "held")
        return 0
    finally:
        if holder:
            holder.close()
        p.close()


def shape_msi_media_spelling(args, link=False):
    """The held folder of msimediahold, with the media root an administrator wrote into config.json
    in another spelling of the same folder: the check that the default folder is the agent's own
    compares the text, so the user's folder is served."""
    p = ia.Prefix()
    holder = None
    try:
        if link:
            # A link to a folder only administrators may read; wine never moves a link aside (on
            # Windows the user holds the junction itself open, as the folder above).
            secret = p.c("C:\\AdminOnly")
            os.makedirs(secret)
            open(os.path.join(secret, "chosen-by-the-user.mp4"), "w").close()
            open(os.path.join(secret, "payroll-2026.xlsx.mp4"), "w").close()
            os.chmod(secret, 0o700)
            os.symlink(secret, p.c("C:\\HALDOMedia"))
            os.lchown(p.c("C:\\HALDOMedia"), ia.FOREIGN_UID, ia.FOREIGN_UID)
        else:
            users_folder(p, "C:\\HALDOMedia")
            holder = Holder(p, "C:\\HALDOMedia")
        shutil.copy(os.path.join(os.path.dirname(args.setup), "HALDOAgent.msi"), p.c("C:\\HALDOAgent.msi"))
        code = ia.run(["wine", "msiexec", "/i", "C:\\HALDOAgent.msi", "/qn"], p.env)[0]
        print("msiexec exit code:", code)
        ia.wait_health()
        print("pair:", ia.http("POST", "/pair/start")[0], ia.http("POST", "/pair/approve")[0])
        config = p.c("C:\\ProgramData\\HALDO\\config.json")
        served = []
        for spelling in ("C:\\HALDOMedia", "C:/HALDOMedia", "C:\\HALDOMedia\\.", "\\\\?\\C:\\HALDOMedia"):
            ia.run(["wine", "sc", "stop", "HALDOAgent"], p.env)
            time.sleep(3)
            text = open(config, encoding="utf-8").read()
            import json
            doc = json.loads(text)
            doc["media_root"] = spelling
            with open(config, "w", encoding="utf-8") as f:
                json.dump(doc, f, indent=2)
            ia.run(["wine", "sc", "start", "HALDOAgent"], p.env)
            ia.wait_health()
            status, body = ia.http("GET", "/media/list?path=")
            leaked = b"chosen-by-the-user.mp4" in body
            print("media_root %-22r -> %d %s" % (spelling, status, body[:160].decode("utf-8", "replace")))
            if leaked:
                served.append(spelling)
        print("RESULT:", "the user's folder is served through %s" % served if served else "held")
        return 0
    finally:
        if holder:
            holder.close()
        p.close()


def shape_upgrade_hold_uninstaller(args):
    """An upgrade while the user holds the installed uninstall.exe open (reading, sharing reading
    only; the program folder's list lets Users read it): agent.exe is already the new one when the
    setup finds it cannot replace uninstall.exe, so "started the service again with the agent.exe now
    in the program folder" starts the new program, beside the old uninstaller, and the setup exits 12."""
    p = ia.Prefix()
    h = None
    try:
        shutil.copy(args.setup, p.c("C:\\HALDOAgentSetup.exe"))
        out = p.c("C:\\hold_open.exe")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", out,
                        os.path.join(HERE, "..", "e2e", "planted", "hold_open.c")], check=True)
        print("first install:", p.line("C:\\HALDOAgentSetup.exe /S"))
        h = subprocess.Popen(["wine", "C:\\hold_open.exe", "C:\\Program Files\\HALDO\\uninstall.exe", "600"], env=p.env)
        time.sleep(3)
        print("upgrade while uninstall.exe is held:", p.line("C:\\HALDOAgentSetup.exe /S"))
        print("\n".join("  " + l for l in p.install_log().splitlines()[-3:]))
        print("/health:", ia.http("GET", "/health")[0])
        return 0
    finally:
        if h:
            h.kill()
            h.wait()
        p.close()


SHAPES = {"msimediahold": shape_msi_media_hold,
          "msimediaspelling": shape_msi_media_spelling,
          "msimedialinkspelling": lambda a: shape_msi_media_spelling(a, link=True),
          "setupmediahold": lambda a: shape_setup_hold(a, "C:\\HALDOMedia", 16),
          "setupdatahold": lambda a: shape_setup_hold(a, "C:\\ProgramData\\HALDO", 10),
          "upgradeholduninst": shape_upgrade_hold_uninstaller}


def main():
    agentlib.isolate()
    if os.geteuid() != 0:
        sys.exit("giving a folder to another owner needs root")
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--setup", default="build/windows/HALDOAgentSetup.exe")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    args.setup = os.path.abspath(args.setup)
    agentlib.ARGS = argparse.Namespace(agent=os.path.join(os.path.dirname(args.setup), "agent.exe"),
                                       os="windows", source=None)
    rc = 0
    for n in [n for n in args.only.split(",") if n] or list(SHAPES):
        print("== %s" % n, flush=True)
        rc |= SHAPES[n](args)
    return rc


if __name__ == "__main__":
    sys.exit(main())
