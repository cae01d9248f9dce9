"""Seventh round, a media root missing at start (Linux build): another local user makes it first.

  lateroot_link   the root is missing when the agent starts; a user puts a link to /etc in its
                  place; the owner then makes the real folder. Prints what /media/list shows at each
                  step: does the agent list /etc, and do listings of the real library work after?
  lateroot_dir    the same with a plain folder the user makes and then removes (the owner's real
                  folder made in its place): do listings of the real library fail until a restart?

Run: python3 tests/attack/round7_lateroot.py [--only lateroot_link]"""
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attacklib import base_args, http, run_shapes  # noqa: E402


def show(step):
    st, body, _ = http("GET", "/media/list?path=")
    try:
        names = [e.get("name") for e in json.loads(body).get("entries", [])][:6]
    except ValueError:
        names = body[:60]
    print("  %-44s list %s %s" % (step, st, names), flush=True)


def late(kind):
    def shape(t):
        show("root missing")
        if kind == "link":
            os.symlink("/etc", t.media)
            time.sleep(1)
            show("a user's link to /etc in its place")
            os.unlink(t.media)
        else:
            os.mkdir(t.media)
            open(os.path.join(t.media, "decoy.mp4"), "w").close()
            time.sleep(1)
            show("a user's own folder in its place")
            shutil.rmtree(t.media)
        os.mkdir(t.media)
        open(os.path.join(t.media, "movie.mp4"), "w").close()
        for i in range(3):
            time.sleep(2)
            show("the owner's real folder, +%d s" % (2 * i + 2))
        st, body, _ = http("POST", "/media/rescan", b"{}")
        time.sleep(1)
        print("  rescan %s; stats %s" % (st, http("GET", "/stats")[1][:200]), flush=True)
        for line in t.log_lines():
            if "media root" in line:
                print("   log:", line[:160], flush=True)
    return shape



SHAPES = {"lateroot_link": late("link"), "lateroot_dir": late("dir")}

if __name__ == "__main__":
    import attacklib
    args = base_args(__doc__).parse_args()
    start = attacklib.Target.start

    def start_without_root(self, pair=True):
        os.rmdir(self.media)
        start(self, pair)
    attacklib.Target.start = start_without_root
    run_shapes(args, SHAPES)
