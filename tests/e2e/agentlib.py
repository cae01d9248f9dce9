"""Helpers for the end-to-end tests: start the built agent (Linux binary, or agent.exe under wine in a
private prefix) in a fresh data folder, talk HTTP to it, stop it and read its log.

Every test script runs inside its own network namespace when it can (see isolate()), so its
127.0.0.1:19422 is its own and scripts never disturb one another or a running agent.
"""
import argparse
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import contract

PORT = 19422
ARGS = None


def parse_args():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--agent", required=True)
    p.add_argument("--os", choices=["posix", "windows"], required=True)
    p.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    ARGS, rest = p.parse_known_args()
    return rest


SCRIPTS_LIB = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                           "scripts", "lib")


def isolate():
    """Re-runs this script in a private network namespace when it can (scripts/lib/isolate.sh decides,
    as for every other script); returns at once when that was done already."""
    if os.environ.get("HALDO_NETNS"):
        return
    os.execvp("bash", ["bash", os.path.join(SCRIPTS_LIB, "isolate.sh"), sys.executable] + sys.argv)


def main():
    """Entry for a test script: isolate, parse the arguments, run unittest."""
    isolate()
    rest = parse_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def is_windows():
    return ARGS.os == "windows"


def wine_helper(*args):
    """Runs scripts/lib/wine.sh with these arguments; returns its standard output."""
    p = subprocess.run(["bash", os.path.join(SCRIPTS_LIB, "wine.sh")] + list(args), capture_output=True,
                       check=True)
    return p.stdout.decode()


class WinePrefix:
    """A throwaway wine prefix, made ready by scripts/lib/wine.sh (its wineserver outlives the last wine
    process by 60 s); C:\\ProgramData\\HALDO is <prefix>/drive_c/ProgramData/HALDO."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="haldo-wine-")
        self.path = os.path.join(self.root, "wp")
        settings = dict(line.split("=", 1) for line in wine_helper("env").splitlines())
        self.env = dict(os.environ, WINEPREFIX=self.path, **settings)
        wine_helper("prepare", self.path, "60")

    def data_dir(self):
        return os.path.join(self.path, "drive_c", "ProgramData", "HALDO")

    def media_dir(self):
        """The Linux path of C:\\HALDOMedia, the media folder the tests give an agent under wine."""
        return os.path.join(self.path, "drive_c", "HALDOMedia")

    def close(self):
        wine_helper("close", self.path)
        shutil.rmtree(self.root, ignore_errors=True)


class PrefixTestCase(unittest.TestCase):
    """A test class whose tests share one wine prefix, `cls.prefix` (None on the POSIX stand-in)."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = WinePrefix() if is_windows() else None

    @classmethod
    def tearDownClass(cls):
        if cls.prefix:
            cls.prefix.close()

    def new_agent(self):
        """An agent (not started) in an empty data folder, killed when the test ends."""
        a = fresh_agent(self.prefix)
        self.addCleanup(a.kill)
        return a


def fresh_agent(prefix):
    """An agent (not started) in an empty data folder: a new folder on the POSIX stand-in, the prefix's
    C:\\ProgramData\\HALDO emptied under wine."""
    if is_windows():
        shutil.rmtree(prefix.data_dir(), ignore_errors=True)
    return Agent(prefix=prefix)


def media_dir(agent):
    """The Linux path of the folder an agent started by these helpers takes as its media root."""
    return agent.prefix.media_dir() if is_windows() else os.path.join(agent.data_dir, "media")


def make_files(root, files):
    """Makes a tree: `files` maps a path relative to `root` ("a/b.mkv") to its size in bytes; folders
    are made on the way."""
    for rel, size in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x" * size)


def use_agent(path):
    """For a script that ctest does not run: the Linux agent at `path` is the one Agent starts."""
    global ARGS
    ARGS = argparse.Namespace(agent=os.path.abspath(path), os="posix", source=None)


def proc_status(pid, field):
    """One number of /proc/PID/status: "VmRSS" and "VmHWM" in kB (resident memory now and at its
    peak), "Threads" a count; 0 when the field is missing."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Starts VmHWM again from the resident memory of now."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def wine_agent_pid(prefix_path, launcher):
    """The process that holds agent.exe in our prefix (the launcher itself when wine ran it in place)."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmd = f.read()
            with open("/proc/%s/environ" % name, "rb") as f:
                env = f.read()
        except OSError:
            continue
        if b"agent.exe" in cmd and (b"WINEPREFIX=" + prefix_path.encode() + b"\0") in env:
            return int(name)
    return launcher


class Agent:
    """One agent process in a data folder of its own."""

    def __init__(self, prefix=None, data_dir=None):
        self.prefix = prefix
        if is_windows():
            if self.prefix is None:
                raise ValueError("a wine prefix is needed")
            self.data_dir = prefix.data_dir()
        else:
            self.data_dir = data_dir or tempfile.mkdtemp(prefix="haldo-data-")
        self.proc = None
        self.stdout = b""
        self.stderr = b""

    def env(self, extra=None):
        env = dict(self.prefix.env) if is_windows() else dict(os.environ, HALDO_DATA_DIR=self.data_dir)
        if not is_windows():
            env.setdefault("HALDO_MEDIA_ROOT", os.path.join(self.data_dir, "media"))
        env.update(extra or {})
        return env

    def command(self, *args):
        return (["wine", ARGS.agent] if is_windows() else [ARGS.agent]) + list(args)

    def run_verb(self, *args, timeout=120, env=None):
        """Runs the agent to its end and returns (exit status, stdout bytes, stderr bytes)."""
        p = subprocess.run(self.command(*args), env=self.env(env), capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def start(self, *args, wait=True, env=None, quiet=False):
        """Starts the agent; with `wait`, returns once it listens and fails at once if it ends first.
        With `quiet`, its console output goes nowhere (a pipe that nobody reads while a long load runs
        would fill up and stall the agent's logging; agent.log has every line).
        Under wine, a start that ended with a non-zero status before the program wrote anything (wine
        now and then fails to run a program on a loaded machine) is tried again, at most twice."""
        args = args or ("run",)
        for attempt in range(3):
            out = subprocess.DEVNULL if quiet else subprocess.PIPE
            self.proc = subprocess.Popen(self.command(*args), env=self.env(env), stdout=out, stderr=out)
            if not wait:
                return self
            deadline = time.time() + 60
            while time.time() < deadline and self.proc.poll() is None and not listening():
                time.sleep(0.05)
            if self.proc.poll() is None:
                wait_listening(timeout=max(0.1, deadline - time.time()))
                return self
            code = self.wait()
            if is_windows() and code != 0 and not self.stdout and attempt < 2:
                sys.stderr.write("agentlib: wine ended with %d before the agent ran: %r; starting it again\n"
                                 % (code, self.stderr[-500:]))
                time.sleep(0.5)
                continue
            raise AssertionError("agent ended with %d before listening: stdout %r, stderr %r"
                                 % (code, self.stdout[-2000:], self.stderr[-2000:]))
        return self

    def interrupt(self, timeout=30):
        """Sends SIGINT (Ctrl+C under wine) and waits for the exit; returns the exit status."""
        self.proc.send_signal(signal.SIGINT)
        return self.wait(timeout)

    def wait(self, timeout=30):
        out, err = self.proc.communicate(timeout=timeout)
        self.stdout, self.stderr = out or b"", err or b""
        return self.proc.returncode

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()

    def log_path(self):
        return os.path.join(self.data_dir, "logs", "agent.log")

    def log_text(self):
        try:
            with open(self.log_path(), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return [l for l in self.log_text().split("\n") if l]


def listening(port=PORT):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_listening(port=PORT, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if listening(port):
            return True
        time.sleep(0.05)
    raise AssertionError("agent did not listen on 127.0.0.1:%d" % port)


def wait_until(predicate, timeout=10, step=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def request(method, path, body=None, headers=None, port=PORT, timeout=30):
    """One request on a fresh connection; returns (status, headers as a list of pairs, body bytes). The
    reply must be one that docs/api/openapi.yaml describes (contract.py), or the test fails."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        hdrs = {"Host": "127.0.0.1:%d" % port}
        hdrs.update(headers or {})
        for k, v in hdrs.items():
            if v is not None:
                conn.putheader(k, v)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        resp = conn.getresponse()
        reply = resp.status, resp.getheaders(), resp.read()
    finally:
        conn.close()
    contract.contract().check(method, path, *reply, request_headers=hdrs)  # docs/api/openapi.yaml
    return reply


def raw(data, port=PORT, timeout=10, half_close=False):
    """Sends raw bytes and returns everything the agent answers until it closes or goes quiet. The
    agent may close before it has read everything (a body over the limit): a reset counts as a close.
    With `half_close`, the sending side is shut once the data is out. Every reply in the bytes must be
    one that docs/api/openapi.yaml describes (contract.py), or the test fails."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if half_close:
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        chunks = []
        try:
            while True:
                c = s.recv(65536)
                if not c:
                    break
                chunks.append(c)
        except (socket.timeout, ConnectionResetError):
            pass
    reply = b"".join(chunks)
    contract.contract().check_raw(data, reply)  # docs/api/openapi.yaml
    return reply


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def pair(port=PORT):
    """Pairs the running agent (start a code, approve it)."""
    s, _, _ = request("POST", "/pair/start", port=port)
    assert s == 200, s
    s, _, b = request("POST", "/pair/approve", port=port)
    assert s == 200, (s, b)
