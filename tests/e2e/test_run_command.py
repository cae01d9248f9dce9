"""The run command (scripts/run.sh) and the package setup behind it (scripts/setup.sh), run on a copy of
the scripts with stand-ins for apt-get, dpkg-query, npm, node and cmake and for the built agent, which
record what they are asked:

- the run command installs what building and running the Linux agent needs and no test tool (no
  GoogleTest, wine, chromium, qbittorrent-nox, Node.js packages ...), builds without the tests and
  starts the agent;
- the full setup, which scripts/test.sh (and so .ci/run) calls, still installs every package;
- packages already present are not installed again;
- the media root it prints is the one in force: HALDO_MEDIA_ROOT on a first start, the one saved in
  config.json on every later start.
Nothing is installed or built for real."""
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import agentlib

# What building and running the Linux agent needs: compiler and build tools, Boost and libcurl.
RUN_PACKAGES = {"cmake", "ninja-build", "g++", "pkg-config", "libboost1.81-dev", "libboost-json1.81-dev",
                "libboost-url1.81-dev", "libcurl4-openssl-dev"}
# What only the tests, the Windows build and the benchmarks need.
TEST_PACKAGES = {"libgtest-dev", "googletest", "g++-mingw-w64-x86-64-posix", "wine", "wine64", "curl", "python3",
                 "procps", "psmisc", "python3-jsonschema", "python3-yaml", "chromium", "qbittorrent-nox", "debootstrap", "nsis",
                 "msitools", "wixl", "clang-14", "libclang-rt-14-dev", "wrk", "golang-go"}

# Stand-ins: each appends one line "name arg..." to $CALLS. dpkg-query reports installed only the
# packages listed in $INSTALLED; cmake's build step leaves nothing to do (the agent stand-in is there).
STUBS = {
    "apt-get": 'echo "apt-get $*" >>"$CALLS"',
    "dpkg-query": 'echo "dpkg-query $*" >>"$CALLS"\n'
                  'for p in $INSTALLED; do [ "$p" = "${!#}" ] && { echo "install ok installed"; exit 0; }; done\n'
                  'exit 1',
    "sudo": 'echo "sudo $*" >>"$CALLS"; exec "$@"',
    "npm": 'echo "npm $*" >>"$CALLS"; mkdir -p node_modules',
    "node": 'echo "node $*" >>"$CALLS"; echo 20',
    "cmake": 'echo "cmake $*" >>"$CALLS"',
}
AGENT_STUB = 'echo "agent $* HALDO_MEDIA_ROOT=${HALDO_MEDIA_ROOT:-}"'


class Tree:
    """A copy of scripts/ (and tools/api's lock file) in a temporary repository root, the stand-ins
    first on PATH."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="haldo-run-")
        source = agentlib.ARGS.source
        shutil.copytree(os.path.join(source, "scripts"), os.path.join(self.root, "scripts"))
        os.makedirs(os.path.join(self.root, "tools", "api"))
        shutil.copy(os.path.join(source, "tools", "api", "package-lock.json"), os.path.join(self.root, "tools", "api"))
        self.bin = os.path.join(self.root, "stub-bin")
        os.makedirs(self.bin)
        for name, body in STUBS.items():
            self.script(os.path.join(self.bin, name), body)
        self.script(os.path.join(self.root, "build", "run", "agent"), AGENT_STUB)
        self.calls = os.path.join(self.root, "calls")
        self.data = os.path.join(self.root, "data")

    @staticmethod
    def script(path, body):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + body + "\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def run(self, script, *args, installed=(), env=None):
        """Runs scripts/<script>; returns (exit status, output, the stand-ins' calls)."""
        open(self.calls, "w").close()
        e = {"PATH": self.bin + ":/usr/bin:/bin", "CALLS": self.calls, "INSTALLED": " ".join(installed),
             "HOME": self.root, "HALDO_DATA_DIR": self.data}
        e.update(env or {})
        p = subprocess.run(["bash", os.path.join(self.root, "scripts", script)] + list(args), cwd=self.root,
                           env=e, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        with open(self.calls) as f:
            calls = f.read().splitlines()
        return p.returncode, p.stdout + p.stderr, calls

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def installed_by(calls):
    """The packages of every `apt-get install` call."""
    out = []
    for c in calls:
        words = c.split()
        if "apt-get" in words and "install" in words:
            out += [w for w in words[words.index("install") + 1:] if not w.startswith("-")]
    return out


class SetupTest(unittest.TestCase):
    """Which packages each command installs, on a machine that has none of them and on one that has
    them all."""

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def test_the_run_command_installs_the_build_and_nothing_for_the_tests(self):
        status, out, calls = self.tree.run("run.sh")
        self.assertEqual(status, 0, out)
        self.assertEqual(sorted(installed_by(calls)), sorted(RUN_PACKAGES), out)
        self.assertEqual([c for c in calls if c.startswith(("npm", "node"))], [], "the run command set up Node.js")
        # The tests' build needs GoogleTest: the run command builds the agent alone, in a folder of its own.
        configure = [c for c in calls if c.startswith("cmake --preset")]
        self.assertEqual(configure, ["cmake --preset linux -B build/run -DBUILD_TESTING=OFF"])
        self.assertIn("cmake --build build/run --target agent", calls)
        self.assertIn("agent run HALDO_MEDIA_ROOT=", out)

    def test_the_full_setup_installs_every_package_and_the_node_tools(self):
        status, out, calls = self.tree.run("setup.sh")
        self.assertEqual(status, 0, out)
        self.assertEqual(sorted(installed_by(calls)), sorted(RUN_PACKAGES | TEST_PACKAGES), out)
        self.assertTrue([c for c in calls if c.startswith("npm ci")], "no npm ci in tools/api:\n%s" % "\n".join(calls))

    def test_packages_present_are_not_installed_again(self):
        for script, args, present in [("setup.sh", ["--run"], RUN_PACKAGES),
                                      ("setup.sh", [], RUN_PACKAGES | TEST_PACKAGES)]:
            with self.subTest(args=args):
                status, out, calls = self.tree.run(script, *args, installed=sorted(present))
                self.assertEqual(status, 0, out)
                self.assertEqual([c for c in calls if c.startswith("apt-get")], [], out)
                self.assertIn("setup: all packages present", out)

    def test_an_unknown_argument_is_refused(self):
        status, out, calls = self.tree.run("setup.sh", "--all")
        self.assertEqual(status, 2, out)
        self.assertEqual(installed_by(calls), [])

    def test_the_test_command_and_ci_take_the_full_setup(self):
        source = agentlib.ARGS.source
        with open(os.path.join(source, "scripts", "test.sh")) as f:
            setup_lines = [l.strip() for l in f if "scripts/setup.sh" in l and not l.lstrip().startswith("#")]
        self.assertEqual(setup_lines, ['timed "setup (packages)" bash scripts/setup.sh || { echo "setup failed"; exit 1; }'])
        with open(os.path.join(source, ".ci", "run")) as f:
            self.assertIn("exec bash scripts/test.sh\n", f.read())


class MediaRootTest(unittest.TestCase):
    """The media root the run command prints is the one the agent will use."""

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)
        self.installed = sorted(RUN_PACKAGES)

    def test_first_start_uses_and_makes_the_default_or_the_one_given(self):
        for given, expected in [(None, os.path.join(self.tree.data, "media")),
                                (os.path.join(self.tree.root, "films"), os.path.join(self.tree.root, "films"))]:
            with self.subTest(given=given):
                status, out, _ = self.tree.run("run.sh", installed=self.installed,
                                               env={"HALDO_MEDIA_ROOT": given} if given else None)
                self.assertEqual(status, 0, out)
                self.assertIn("media root: %s (first start" % expected, out)
                self.assertIn("agent run HALDO_MEDIA_ROOT=%s\n" % expected, out)
                self.assertTrue(os.path.isdir(expected))

    def test_later_starts_print_the_saved_one(self):
        os.makedirs(self.tree.data)
        config = os.path.join(self.tree.data, "config.json")
        for saved in ["/srv/films", '/srv/my "films"\\2027', "/srv/a, b"]:
            with self.subTest(saved=saved):
                with open(config, "w") as f:  # the agent's canonical form
                    json.dump({"media_root": saved, "scan": {"max_depth": 8}}, f, indent=2)
                    f.write("\n")
                status, out, _ = self.tree.run("run.sh", installed=self.installed,
                                               env={"HALDO_MEDIA_ROOT": "/not/this/one"})
                self.assertEqual(status, 0, out)
                self.assertIn("media root: %s (saved in %s;" % (saved, config), out)
                self.assertNotIn("/not/this/one (", out)
                self.assertNotIn("first start:", out)

    def test_a_saved_file_without_a_readable_root_names_the_file(self):
        os.makedirs(self.tree.data)
        config = os.path.join(self.tree.data, "config.json")
        with open(config, "w") as f:
            f.write('{"media_root":"/compact/form"}\n')
        status, out, _ = self.tree.run("run.sh", installed=self.installed)
        self.assertEqual(status, 0, out)
        self.assertIn("media root: the one saved in %s" % config, out)


if __name__ == "__main__":
    agentlib.main()
