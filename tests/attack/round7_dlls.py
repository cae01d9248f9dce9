"""Which DLLs agent.exe loads, and from where, when a user has left DLLs beside it (under wine).

  discover  agent.exe (copied to C:\\Program Files\\HALDO) run with WINEDEBUG=+loaddll: the verbs
            `status`, `install`, `uninstall`, then `run` with /health, pairing, /host, /media/list,
            /media/rescan, a qBittorrent test (WinHTTP) to a closed loopback port: every DLL loaded.
  planted   planted_any.dll copied beside agent.exe under the name of every DLL `discover` saw that is
            not one of Windows 10's KnownDLLs (the loader never looks beside a program for those),
            wine told to prefer a DLL found beside agent.exe for each (AppDefaults), and the same run:
            what loaded from the program folder, and what the planted DLLs wrote to
            C:\\planted-any-ran.txt.
  control   the same planted folder with control_load.exe (LoadLibraryW by name, the default search):
            shows that wine does load the planted copies when a program lets it, so a clean `planted`
            is the agent's doing.

    python3 tests/attack/round7_dlls.py --agent build/windows/agent.exe

Wine cannot show the access lists that keep a user out of C:\\Program Files\\HALDO, nor KnownDLLs;
this shows only which names agent.exe would take from its own folder if one were put there."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import agentlib  # noqa: E402
import attacklib  # noqa: E402

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 22H2 (and what those
# import, which the loader takes from the same section).
KNOWN = {n.lower() for n in """advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32
    kernel32 msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32
    shlwapi user32 wldap32 wow64 wow64win ws2_32 ntdll kernelbase gdi32full msvcp_win ucrtbase
    win32u bcryptprimitives cfgmgr32 crypt32 devobj wintrust msasn1 cryptbase sspicli""".split()}
LOADED = re.compile(r'Loaded L"([^"]+)" at [0-9A-Fa-f]+: (\w+)')


def sh(cmd, env, timeout=120):
    p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def exercise():
    http = attacklib.http
    http("GET", "/health")
    http("POST", "/pair/start")
    http("POST", "/pair/approve")
    http("GET", "/host")
    http("GET", "/media/list?path=")
    http("POST", "/media/rescan")
    attacklib.set_qb("http://127.0.0.1:1")
    print("  qb test:", http("POST", "/integrations/qb/test")[:2])
    http("GET", "/qb/summary")
    time.sleep(1)


def traced_run(prefix, exe_linux, trace_path):
    env = dict(prefix.env, WINEDEBUG="+loaddll")
    with open(trace_path, "wb") as trace:
        for verb in ("status", "install", "uninstall"):
            p = subprocess.run(["wine", exe_linux, verb], env=env, stdout=subprocess.PIPE, stderr=trace, timeout=120)
            print("  %s -> %d %s" % (verb, p.returncode, p.stdout.decode("utf-8", "replace").strip()[:120]))
        proc = subprocess.Popen(["wine", exe_linux, "run"], env=env, stdout=subprocess.DEVNULL, stderr=trace)
        try:
            agentlib.wait_listening(timeout=60)
            exercise()
        finally:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    with open(trace_path, "rb") as f:
        return LOADED.findall(f.read().decode("utf-8", "replace"))


def build(src, out, shared):
    cmd = ["x86_64-w64-mingw32-gcc", "-O2", "-o", out, os.path.join(HERE, src)] + (["-shared"] if shared else ["-municode"])
    p = subprocess.run(cmd, capture_output=True)
    if p.returncode != 0:
        sys.exit("cannot build %s: %s" % (src, p.stderr.decode()))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--agent", default="build/windows/agent.exe")
    args = ap.parse_args()
    attacklib.prepare()
    agentlib.ARGS = argparse.Namespace(agent=os.path.abspath(args.agent), os="windows", source=None)
    prefix = agentlib.WinePrefix()
    try:
        folder = os.path.join(prefix.path, "drive_c", "Program Files", "HALDO")
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "agent.exe")
        shutil.copy(args.agent, exe)
        work = os.path.join(prefix.root, "build")
        os.makedirs(work)

        print("attack discover")
        seen = traced_run(prefix, exe, os.path.join(prefix.root, "trace-discover.txt"))
        names = sorted({os.path.basename(p.replace("\\", "/")).lower() for p, _ in seen})
        print("  %d DLLs loaded: %s" % (len(names), " ".join(names)))
        plant = [n for n in names if n.endswith(".dll") and n[:-4] not in KNOWN and n != "agent.exe"]
        print("  not KnownDLLs on Windows 10 (planted next): %s" % " ".join(plant))

        build("planted_any.c", os.path.join(work, "planted_any.dll"), True)
        build("control_load.c", os.path.join(folder, "control_load.exe"), False)
        for n in plant:
            shutil.copy(os.path.join(work, "planted_any.dll"), os.path.join(folder, n))
            for app in ("agent.exe", "control_load.exe"):
                sh(["wine", "reg", "add", r"HKCU\Software\Wine\AppDefaults\%s\DllOverrides" % app, "/v", n[:-4],
                    "/d", "native,builtin", "/f"], prefix.env)
        marker = os.path.join(prefix.path, "drive_c", "planted-any-ran.txt")

        print("attack planted")
        shutil.rmtree(prefix.data_dir(), ignore_errors=True)
        seen = traced_run(prefix, exe, os.path.join(prefix.root, "trace-planted.txt"))
        beside = sorted({p for p, _ in seen if "\\program files\\haldo\\" in p.lower() and not p.lower().endswith("agent.exe")})
        print("  loaded from the program folder: %s" % (", ".join(beside) or "none"))
        print("  marker: %s" % (open(marker, encoding="utf-8", errors="replace").read().strip() if os.path.exists(marker) else "none"))

        print("attack control")
        if os.path.exists(marker):
            os.remove(marker)
        code, out, _ = sh(["wine", os.path.join(folder, "control_load.exe")] + [n for n in plant], prefix.env)
        print("  control_load -> %d; marker lines: %d of %d names" % (
            code, len(open(marker).read().splitlines()) if os.path.exists(marker) else 0, len(plant)))
    finally:
        prefix.close()


if __name__ == "__main__":
    main()
