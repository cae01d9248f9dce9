"""The log on a full volume: its lines stay whole. The agent's logs folder is a small tmpfs (a real
volume that fills up) in a mount namespace of this script's own; a file fills it while requests keep
coming, then the file is removed and more requests come.

Before, a line the full volume took only the first part of was glued to the next line once there was
room again ("... GET /health 127.0.0.1:43546 202027/01/04 22:42:07 GET /health ..."), on both builds.
Now every line starts with its date and holds no other, a cut line ends with "...[cut short]", one
line says that lines were lost, and every request made after the room came back has its line.

Under wine the wine server of the prefix runs in the same mount namespace (the prefix is made in it),
so the file agent.exe appends to is the one on the small volume. Skipped, with a message saying so,
where no mount namespace can be made (not root, or no unshare)."""
import os
import re
import subprocess
import sys
import unittest

import agentlib
from agentlib import request

DATED = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
VOLUME = 64 * 1024


def mount_namespace_possible():
    return (os.geteuid() == 0 and subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0)


def in_own_mount_namespace():
    """Runs this script again in a mount namespace of its own (mounts made there vanish with it)."""
    if os.environ.get("HALDO_MOUNTNS") or not mount_namespace_possible():
        return
    os.environ["HALDO_MOUNTNS"] = "private"
    os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)


def fill(folder):
    """Writes a file into `folder` until the volume is full; returns its path."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"x" * 1024)
        except OSError:
            pass
    return path


@unittest.skipUnless(os.environ.get("HALDO_MOUNTNS"), "no mount namespace can be made here (needs root and unshare): "
                                                     "the full-volume test cannot run")
class FullLogVolumeTest(agentlib.PrefixTestCase):
    def setUp(self):
        self.agent = self.new_agent()
        # Under wine a mount point reads as a reparse point, which the agent refuses as its data or logs
        # folder: there the volume holds C:\ProgramData, and the agent makes its folders on it.
        if agentlib.is_windows():
            self.volume = os.path.dirname(self.agent.data_dir)
        else:
            self.volume = os.path.join(self.agent.data_dir, "logs")
        os.makedirs(self.volume, mode=0o755, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % VOLUME, "haldo-log-volume", self.volume],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.volume])

    def test_lines_stay_whole_and_the_loss_is_told_once(self):
        self.agent.start(quiet=True)
        for _ in range(5):
            self.assertEqual(request("GET", "/health")[0], 200)
        filler = fill(self.volume)
        # Enough lines to fill what is left of the log's last page and more: some are cut, the rest lost.
        for _ in range(300):
            self.assertEqual(request("GET", "/health?while=full")[0], 200)
        os.remove(filler)
        for _ in range(20):
            self.assertEqual(request("GET", "/health")[0], 200)
        told = "lost or cut short while the log could not be written"

        def lines_after_the_notice():
            text = self.agent.log_text()
            return text[text.find(told):].count(" /health 127.0.0.1:") if told in text else 0
        # A request's line is written just after its reply.
        agentlib.wait_until(lambda: lines_after_the_notice() >= 20, timeout=10)
        text = self.agent.log_text()
        lines = text.split("\n")
        self.assertEqual(lines[-1], "", "the log ends in the middle of a line")
        for line in lines[:-1]:
            # A cut line may have been cut inside its date; every other line starts with one.
            if not line.endswith("...[cut short]"):
                self.assertRegex(line, r"^" + DATED.pattern, "a line without its date (glued or cut): %r" % line)
            self.assertIsNone(DATED.search(line, 1), "two lines glued together: %r" % line)
        notices = [l for l in lines if told in l]
        self.assertEqual(len(notices), 1, "the loss is told once: %r" % notices)
        self.assertGreaterEqual(lines_after_the_notice(), 20, "every request after the room came back has its "
                                                               "line: %r" % lines[-25:])
        cut = [l for l in lines if l.endswith("...[cut short]")]
        self.assertLessEqual(len(cut), 1, cut)


if __name__ == "__main__":
    in_own_mount_namespace()
    agentlib.main()
