"""What the attack scripts share: an agent started in a data folder of its own (the Linux build, or
agent.exe under wine in a throw-away prefix), a watchdog that kills it past 3 GB resident, a prober
that times /health and a paired /host on fresh connections, and small HTTP helpers that never raise.

Run the scripts inside a private network namespace (they re-run themselves through
scripts/lib/isolate.sh), so 127.0.0.1:19422 is their own."""
import argparse
import http.client as httpc
import json
import os
import resource
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
import agentlib  # noqa: E402
from agentlib import proc_status, reset_peak  # noqa: E402

PORT = 19422
HOST = b"Host: 127.0.0.1:19422\r\n"
WATCHDOG_KB = 3 * 1024 * 1024


def read_reply(f):
    """Reads one reply (its head and a Content-Length body) from a socket's file: its status line,
    b"" when the stream has ended."""
    status = f.readline()
    if not status:
        return b""
    length = 0
    while True:
        h = f.readline()
        if h in (b"\r\n", b""):
            break
        if h.lower().startswith(b"content-length:"):
            length = int(h.split(b":")[1])
    f.read(length)
    return status


def http(method, path, body=None, timeout=15, headers=None):
    """One request on a fresh connection: (status or an error name, body bytes, seconds)."""
    t = time.perf_counter()
    conn = httpc.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", "127.0.0.1:%d" % PORT)
        for k, v in (headers or {}).items():
            conn.putheader(k, v)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        r = conn.getresponse()
        out = r.status, r.read()
    except Exception as e:  # noqa: BLE001 (a time-out or a reset is the finding)
        out = type(e).__name__, b""
    finally:
        conn.close()
    return out[0], out[1], time.perf_counter() - t


class Watchdog(threading.Thread):
    """Kills the agent's process once it holds more than 3 GB resident; notes the highest figure."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak_kb = 0
        self.fired = False
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                rss = proc_status(self.pid, "VmRSS")
            except OSError:
                return
            self.peak_kb = max(self.peak_kb, rss)
            if rss > WATCHDOG_KB:
                self.fired = True
                os.kill(self.pid, 9)
                print("attack: WATCHDOG killed the agent at %.0f MB" % (rss / 1024), flush=True)
                return
            self.stop.wait(0.05)


class Prober(threading.Thread):
    """/health and /host on fresh connections every 200 ms; counts the answers within 3 s."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.asked = 0
        self.late = []
        self.slowest = 0.0

    def run(self):
        while not self.stop.is_set():
            for path in ("/health", "/host"):
                status, _, took = http("GET", path, timeout=3.0)
                self.asked += 1
                self.slowest = max(self.slowest, took)
                if status != 200 or took > 3.0:
                    self.late.append("%s %s %.1fs" % (path, status, took))
            self.stop.wait(0.2)

    def summary(self):
        return "probes %d, late/failed %d, slowest %.2f s" % (self.asked, len(self.late), self.slowest)


class Target:
    """The agent under attack, started (and paired) by `start()`, stopped by `stop()`."""

    def __init__(self, args):
        self.args = args
        self.prefix = None
        if args.wine:
            agentlib.ARGS = argparse.Namespace(agent=os.path.abspath(args.agent), os="windows", source=None)
            self.prefix = agentlib.WinePrefix()
            self.data = self.prefix.root
            self.media = self.prefix.media_dir()
            self.media_win = "C:\\HALDOMedia"
        else:
            agentlib.use_agent(args.agent)
            self.data = tempfile.mkdtemp(prefix="haldo-attack-")
            self.media = os.path.join(self.data, "media")
        os.makedirs(self.media, exist_ok=True)
        self.agent = None
        self.pid = None
        self.watchdog = None

    def start(self, pair=True):
        self.agent = agentlib.fresh_agent(self.prefix) if self.prefix else agentlib.Agent(data_dir=self.data)
        self.agent.start(quiet=True)
        self.pid = agentlib.wine_agent_pid(self.prefix.path, self.agent.proc.pid) if self.prefix else self.agent.proc.pid
        self.watchdog = Watchdog(self.pid)
        self.watchdog.start()
        if pair:
            http("POST", "/pair/start")
            s, b, _ = http("POST", "/pair/approve")
            assert s == 200, (s, b)

    def rss_mb(self):
        try:
            return proc_status(self.pid, "VmRSS") / 1024
        except OSError:
            return -1

    def hwm_reset(self):
        try:
            reset_peak(self.pid)
        except OSError:
            pass

    def hwm_mb(self):
        try:
            return proc_status(self.pid, "VmHWM") / 1024
        except OSError:
            return -1

    def threads(self):
        try:
            return proc_status(self.pid, "Threads")
        except OSError:
            return -1

    def cpu_s(self):
        """User + system CPU seconds of the agent's process so far."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                parts = f.read().rsplit(")", 1)[1].split()
            return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            return -1

    def alive(self):
        return self.agent.proc.poll() is None and not self.watchdog.fired

    def log_lines(self):
        return self.agent.log_lines()

    def stop(self):
        if self.watchdog:
            self.watchdog.stop.set()
        try:
            if self.agent and self.agent.proc.poll() is None:
                self.agent.interrupt(timeout=30)
        except Exception:  # noqa: BLE001
            self.agent.kill()
        if self.prefix:
            os.system("rm -rf '%s'" % self.media)  # deep trees are past shutil.rmtree's recursion
            self.prefix.close()
        else:
            os.system("rm -rf '%s'" % self.data)


def base_args(description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--agent", default="build/linux/agent")
    p.add_argument("--wine", action="store_true", help="run agent.exe (--agent) under wine")
    p.add_argument("--only", default="", help="comma-separated shape names")
    return p


def prepare():
    agentlib.isolate()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def set_qb(url):
    return http("POST", "/integrations/qb/config",
                json.dumps({"enabled": True, "base_url": url, "username": "u", "password": "p"}))


def run_shapes(args, shapes, settle=0.0, run=None, pair=None):
    """Runs each shape named by --only (all of `shapes` without it) against an agent of its own, with
    the prober asking for /health and /host meanwhile, and prints the peak memory above idle and
    what the prober saw. `run(name, target)` runs one shape (default: shapes[name](target));
    `pair(name)` says whether the agent is paired first (default: always); `settle` seconds pass
    between the agent's start and its idle figure."""
    prepare()
    names = [n for n in args.only.split(",") if n] or list(shapes)
    for name in names:
        t = Target(args)
        t.start(pair=pair(name) if pair else True)
        prober = Prober()
        prober.start()
        if settle:
            time.sleep(settle)
        t.hwm_reset()
        base = t.rss_mb()
        print("attack %s (%s): idle rss %.1f MB" % (name, "wine" if args.wine else "linux", base), flush=True)
        try:
            if run:
                run(name, t)
            else:
                shapes[name](t)
        finally:
            prober.stop.set()
            prober.join()
            print("  peak +%.1f MB; %s; agent %s" % (t.hwm_mb() - base, prober.summary(),
                                                   "alive" if t.alive() else "ENDED"), flush=True)
            if prober.late:
                print("  late probes:", prober.late[:6])
            t.stop()
