"""What the load scripts share: their ending."""
import subprocess


def conclude(tag, agent, data, failures):
    """Interrupts the agent (a non-zero exit status is a failure), removes its data folder, prints
    every failure and the last line ("<tag>: ok" or the count), and returns the exit status."""
    status = agent.interrupt()
    if status != 0:
        failures.append("agent exit status %d after SIGINT" % status)
    subprocess.run(["rm", "-rf", data])
    for f in failures:
        print("%s: FAIL %s" % (tag, f))
    print("%s: %s" % (tag, "ok" if not failures else "%d check(s) failed" % len(failures)))
    return 1 if failures else 0
