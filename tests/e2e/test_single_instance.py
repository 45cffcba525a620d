#!/usr/bin/python3
"""One instance per user: a second start hands over to the first and ends,
the first window comes back and to the front, and only one engine runs.
With a session bus the hand-over goes over it; without one a lock file in the
runtime folder keeps the second start from running."""
import os
import signal
import time
import unittest

import harness
from harness import note

EXTRA_ARGS = ["--open", "chat", "two words", "quelmar://localhost/index.html"]


class SingleInstanceTest(unittest.TestCase):

    def start_first(self, bus, label=""):
        session = harness.Session(f"{self.id()}{label}", bus=bus, engine="stub")
        self.addCleanup(session.close)
        first = session.start_shell()
        wid = session.wait_window()
        harness.wait_for(lambda: session.requests("/"), "the first instance's engine to serve its page")
        return session, first, wid

    def engine_starts(self, session):
        return [line for line in session.engine_lines() if line.startswith("START")]

    def test_second_start_restores_and_focuses_the_first_window(self):
        session, first, wid = self.start_first(bus=True)
        session.minimise(wid)
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Iconic", "the window to be minimised")
        self.assertNotEqual(session.active_window(), wid)

        cwd = os.path.join(session.temp, "elsewhere")
        os.mkdir(cwd)
        started = time.monotonic()
        second = session.start_shell(args=EXTRA_ARGS, cwd=cwd)
        status = second.wait_exit(timeout=30)
        note(f"second start with a bus exited with {status} after {time.monotonic() - started:.3f} s")
        self.assertEqual(status, 0)

        harness.wait_for(lambda: session.wm_state(wid)[0] == "Normal", "the first window to be restored")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", session.wm_state(wid)[1])
        harness.wait_for(lambda: session.active_window() == wid, "the first window to become the active window")
        note(f"restored and active {time.monotonic() - started:.3f} s after the second start")
        session.screenshot("second-start-restored")

        self.assertEqual(session.windows(), [wid])
        self.assertEqual(session.client_list(), [wid])
        self.assertTrue(first.running())
        self.assertEqual(len(session.engine_pids()), 1)
        self.assertEqual(len(first.engines()), 1)
        self.assertEqual(len(self.engine_starts(session)), 1)
        # The arguments change nothing: no navigation followed the hand-over.
        self.assertEqual(len(session.requests("/")), 1)
        self.assertEqual(len(session.requests()), 1)

    def test_second_start_without_a_bus(self):
        session, first, wid = self.start_first(bus=False)
        started = time.monotonic()
        second = session.start_shell(args=EXTRA_ARGS)
        status = second.wait_exit(timeout=30)
        note(f"second start without a bus exited with {status} after {time.monotonic() - started:.3f} s")
        self.assertEqual(status, 0)
        self.assertTrue(first.running())
        self.assertEqual(session.windows(), [wid])
        self.assertEqual(session.client_list(), [wid])
        self.assertEqual(len(session.engine_pids()), 1)
        self.assertEqual(len(self.engine_starts(session)), 1)

    def test_ten_starts_at_once_leave_one_instance(self):
        for bus in (True, False):
            with self.subTest(bus=bus):
                session = harness.Session(f"{self.id()}-bus-{bus}", bus=bus, engine="stub")
                self.addCleanup(session.close)
                shells = [session.start_shell() for _ in range(10)]
                ended = harness.wait_for(lambda: [s for s in shells if not s.running()] if sum(
                    not s.running() for s in shells) >= 9 else None, "nine of ten starts to end", timeout=60)
                survivors = [s for s in shells if s.running()]
                self.assertEqual(len(survivors), 1, "exactly one start must keep running")
                self.assertEqual([s.proc.returncode for s in ended], [0] * 9)

                wid = session.wait_window()
                harness.wait_for(lambda: session.requests("/"), "the survivor's engine to serve its page")
                self.assertEqual(session.window_pid(wid), survivors[0].pid)
                self.assertEqual(session.windows(), [wid])
                self.assertEqual(session.client_list(), [wid])
                self.assertEqual(len(self.engine_starts(session)), 1)
                self.assertEqual(survivors[0].engines(), session.engine_pids())
                self.assertEqual(len(session.engine_pids()), 1)

    def test_new_start_after_the_first_was_killed(self):
        for bus in (True, False):
            with self.subTest(bus=bus):
                session, first, wid = self.start_first(bus, f"-bus-{bus}")
                old_engine = session.engine_pids()
                session.kill_shell(first)
                harness.wait_for(lambda: not session.windows(), "the killed instance's window to go")
                harness.wait_for(lambda: not any(harness.process_alive(p) for p in old_engine),
                                 "the killed instance's engine to end")

                started = time.monotonic()
                new = session.start_shell()
                new_wid = session.wait_window()
                note(f"bus={bus}: new first instance's window after {time.monotonic() - started:.2f} s")
                self.assertTrue(new.running())
                self.assertEqual(session.window_pid(new_wid), new.pid)
                harness.wait_for(lambda: len(session.requests("/")) == 2, "the new instance's engine page")
                self.assertEqual(len(new.engines()), 1)
                self.assertEqual(session.engine_pids(), new.engines())

    def test_stopped_first_instance_bounds_a_second_start(self):
        session, first, wid = self.start_first(bus=True)
        os.kill(first.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            second = session.start_shell(args=EXTRA_ARGS)
            status = second.wait_exit(timeout=120)
            took = time.monotonic() - started
        finally:
            os.kill(first.pid, signal.SIGCONT)
        note(f"second start against a stopped first instance exited with {status} after {took:.2f} s")
        self.assertEqual(status, 0)
        # It waits for the hand-over's 10 s, and not much longer.
        self.assertGreaterEqual(took, 9.5)
        self.assertLess(took, 20)
        self.assertNotIn("CRITICAL", second.output()[1])
        self.assertEqual(len(self.engine_starts(session)), 1)

        # A first instance that is gone leaves the next start to take over.
        os.kill(first.pid, signal.SIGSTOP)
        session.kill_shell(first)
        new = session.start_shell()
        new_wid = session.wait_window(timeout=60)
        self.assertEqual(session.window_pid(new_wid), new.pid)
        self.assertTrue(new.running())
        for shell in (first, new):
            self.assertNotIn("CRITICAL", shell.output()[1])

    def test_activation_over_the_bus_brings_the_window_forward(self):
        # As launchers and desktop searches do it; a call of the wrong shape
        # is refused by the bus layer and changes nothing.
        session, first, wid = self.start_first(bus=True)
        bus_call = ["gdbus", "call", "--session", "--dest", "com.quelmar.desktop",
                    "--object-path", "/com/quelmar/desktop", "--method"]
        wrong = session.run(bus_call + ["com.quelmar.desktop.SingleInstance.HandOver", "'text'"], check=False)
        self.assertEqual(wrong, "")
        session.minimise(wid)
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Iconic", "the window to be minimised")
        session.run(bus_call + ["org.freedesktop.Application.Activate", "{}"])
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Normal", "the window to be restored")
        harness.wait_for(lambda: session.active_window() == wid, "the window to become the active window")
        self.assertTrue(first.running())
        self.assertEqual(len(self.engine_starts(session)), 1)

    def stop_in_exit_wait(self, session, shell, wid):
        """Closes the window and stops the shell while it waits for its engine
        at exit (the stub logs EOF as its input ends, at the wait's start)."""
        session.close_window(wid)
        harness.wait_for(lambda: "EOF" in session.engine_lines(), "the engine to see the end of its input",
                         interval=0.005)
        os.kill(shell.pid, signal.SIGSTOP)
        self.addCleanup(lambda: shell.running() and os.kill(shell.pid, signal.SIGCONT))
        # The stop takes effect once the process is next scheduled.
        harness.wait_for(lambda: harness.process_state(shell.pid) in ("T", "Z", None), "the stop", interval=0.005)
        if harness.process_state(shell.pid) != "T":
            self.skipTest("the shell had already ended its exit wait: the machine is too slow to stop it in it")

    def test_start_during_the_exit_wait_becomes_a_new_instance(self):
        for bus in (True, False):
            with self.subTest(bus=bus):
                session, first, wid = self.start_first(bus, f"-bus-{bus}")
                self.stop_in_exit_wait(session, first, wid)
                new = session.start_shell()
                new_wid = harness.wait_for(lambda: [w for w in session.windows() if w != wid],
                                           "a new window from the start during the exit wait", timeout=60)[0]
                self.assertEqual(session.window_pid(new_wid), new.pid)
                os.kill(first.pid, signal.SIGCONT)
                self.assertEqual(first.wait_exit(timeout=60), 0)
                self.assertTrue(new.running())
                harness.wait_for(lambda: len(self.engine_starts(session)) == 2, "the new instance's engine")


if __name__ == "__main__":
    harness.main()
