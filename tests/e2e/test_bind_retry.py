"""An agent started while another program holds its port keeps running, tries to bind again every few
seconds, and serves once the port is free; the failure and the success are logged once each. A stop
while it waits for the port ends it at once."""
import socket
import time

import agentlib
from agentlib import Agent, request, wait_until

BIND_ERROR = "http server error: listen tcp 127.0.0.1:19422: bind: "
BOUND_AFTER_RETRY = "http server listening on 127.0.0.1:19422 after retrying"


def hold_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", agentlib.PORT))
    s.listen(1)
    return s


class BindRetryTest(agentlib.PrefixTestCase):
    def start_behind_a_held_port(self):
        """(the agent, the socket that holds its port) once the agent has logged its bind failure."""
        holder = hold_port()
        self.addCleanup(holder.close)
        a = Agent(prefix=self.prefix)
        self.addCleanup(a.kill)
        self.log_start = len(a.log_text())  # under wine the tests of this class share one data folder
        a.start(wait=False)
        self.assertTrue(wait_until(lambda: BIND_ERROR in self.new_log(a), timeout=60), a.log_text())
        return a, holder

    def new_log(self, a):
        """What this test's agent logged."""
        return a.log_text()[self.log_start:]

    def test_serves_once_the_port_is_free(self):
        a, holder = self.start_behind_a_held_port()
        time.sleep(5)  # long enough for two more tries, which must not log again
        self.assertIsNone(a.proc.poll(), "the agent keeps running without a listener")
        holder.close()
        agentlib.wait_listening(timeout=60)
        status, _, _ = request("GET", "/health")
        self.assertEqual(status, 200)
        log = self.new_log(a)
        self.assertEqual(log.count(BIND_ERROR), 1, log)
        self.assertEqual(log.count(BOUND_AFTER_RETRY), 1, log)
        self.assertLess(log.index(BIND_ERROR), log.index(BOUND_AFTER_RETRY))
        self.assertEqual(a.interrupt(), 0)
        self.assertTrue(a.log_lines()[-1].endswith("http server stopped"), a.log_text())

    def test_stop_while_waiting_for_the_port(self):
        a, _ = self.start_behind_a_held_port()
        self.assertEqual(a.interrupt(), 0)
        self.assertTrue(a.log_lines()[-1].endswith("http server stopped"), a.log_text())
        self.assertNotIn(BOUND_AFTER_RETRY, self.new_log(a))


if __name__ == "__main__":
    agentlib.main()
