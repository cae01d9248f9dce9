"""The benchmark scripts' clean-up (bench/lib.sh): however a script ends, its work folder (which holds
trees of hundreds of thousands of files) is removed, the background jobs it left running are stopped,
and the script keeps its own exit status; jobs that ended already are no failure of the clean-up.
Each case runs a small script under `set -euo pipefail`, as the benchmark scripts run."""
import os
import signal
import subprocess
import tempfile
import unittest

import agentlib

# name -> (script body after bench_work, the exit status expected, a signal sent once it has started)
CASES = {
    "no job was ever started": ("true", 0, None),
    "a job still running": ("sleep 600 &\necho $! >\"$PIDS/job\"", 0, None),
    "one job ended, one still running": ("true &\nsleep 0.3\nsleep 600 &\necho $! >\"$PIDS/job\"", 0, None),
    "a failing command under set -e": ("false", 1, None),
    "an exit status of its own": ("exit 3", 3, None),
    # As a job that gets TERM before it has started its program, which may lose the signal.
    "a job that ignores TERM": ("bash -c 'trap \"\" TERM; exec sleep 600' &\necho $! >\"$PIDS/job\"\nsleep 0.3", 0, None),
    "terminated while it waits": ("sleep 600 &\necho $! >\"$PIDS/job\"\nwait", 143, signal.SIGTERM),
}


def alive(pid):
    """True while the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class BenchCleanupTest(unittest.TestCase):
    def run_case(self, body, sig):
        lib = os.path.join(agentlib.ARGS.source, "bench", "lib.sh")
        pids = tempfile.mkdtemp(prefix="haldo-cleanup-test-")
        self.addCleanup(subprocess.run, ["rm", "-rf", pids])
        script = 'set -euo pipefail\n. "%s"\nbench_work cleanup-test\necho "$work" >"$PIDS/work"\n%s\n' % (lib, body)
        p = subprocess.Popen(["bash", "-c", script], env=dict(os.environ, PIDS=pids), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        if sig:
            self.assertTrue(agentlib.wait_until(lambda: os.path.exists(os.path.join(pids, "job")), timeout=30))
            p.send_signal(sig)
        out, err = p.communicate(timeout=60)
        with open(os.path.join(pids, "work")) as f:
            work = f.read().strip()
        job = None
        if os.path.exists(os.path.join(pids, "job")):
            with open(os.path.join(pids, "job")) as f:
                job = int(f.read())
        return p.returncode, work, job, err

    def test_every_ending_cleans_up(self):
        for name, (body, status, sig) in CASES.items():
            with self.subTest(name):
                code, work, job, err = self.run_case(body, sig)
                self.assertEqual(code, status, err)
                self.assertTrue(work.startswith("/tmp/haldo-cleanup-test."), work)
                self.assertFalse(os.path.exists(work), "the work folder is left behind")
                if job is not None:
                    self.assertTrue(agentlib.wait_until(lambda: not alive(job), timeout=10),
                                    "a background job is left running")


if __name__ == "__main__":
    agentlib.main()
