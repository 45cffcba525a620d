#!/usr/bin/python3
"""The engine never outlives the shell: not when the shell is killed outright,
and not when the engine has started a child that holds its standard output.
What the engine started in its process group goes with it too."""
import os
import signal
import time
import unittest

import harness

LINGERING_ENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lingering_engine.py")


class EngineLifetimeTest(unittest.TestCase):

    def start(self, mode):
        session = harness.Session(f"{self.id()}-{mode}", engine=LINGERING_ENGINE)
        self.addCleanup(session.close)
        log = os.path.join(session.temp, "linger.log")
        shell = session.start_shell(env={"LINGER_LOG": log, "LINGER_MODE": mode})
        wid = session.wait_window()

        def pids():
            try:
                with open(log) as f:
                    found = dict(line.split() for line in f if line.strip())
            except FileNotFoundError:
                return None
            return found if {"ENGINE", "CHILD", "GRANDCHILD"} <= found.keys() else None
        found = harness.wait_for(pids, "the engine to start its child and grandchild", timeout=60)
        engine = harness.Tracked(int(found["ENGINE"]), "engine")
        child = harness.Tracked(int(found["CHILD"]), "engine's child")
        grandchild = harness.Tracked(int(found["GRANDCHILD"]), "engine's grandchild")
        # Whatever happens, the session kills them at the end.
        session.tracked += [engine, child, grandchild]
        self.assertTrue(engine.alive() and child.alive() and grandchild.alive())
        self.assertEqual(len({os.getpgid(p.pid) for p in (engine, child, grandchild)}), 1)
        self.grandchild = grandchild
        return session, shell, wid, engine, child

    def test_killed_shell_takes_the_engine_and_its_group_with_it(self):
        # This engine and its children ignore the end of their input and every
        # signal but SIGKILL: only the parent-death signal and the watchdog
        # can end them.
        for how in (signal.SIGKILL, signal.SIGSEGV):
            with self.subTest(signal=how.name):
                session, shell, _, engine, child = self.start("ignore-eof")
                group = [engine, child, self.grandchild]
                for pid in harness.descendants(shell.pid):
                    session.tracked.append(harness.Tracked(pid, f"child of shell {shell.pid}"))
                started = time.monotonic()
                os.kill(shell.pid, how)
                shell.proc.wait(timeout=30)
                harness.wait_for(lambda: not any(p.alive() for p in group),
                                 f"the engine, its child and grandchild to end after {how.name} of the shell",
                                 timeout=30)
                harness.note(f"{how.name} of the shell: engine, child and grandchild gone after "
                             f"{time.monotonic() - started:.3f} s")

    def test_normal_exit_ends_the_engine_and_the_child_holding_its_output(self):
        for mode in ("ignore-eof", "exit-on-eof"):
            with self.subTest(mode=mode):
                session, shell, wid, engine, child = self.start(mode)
                session.close_window(wid)
                self.assertEqual(shell.wait_exit(timeout=60), 0)
                harness.wait_for(lambda: not engine.alive(), "the engine to end", timeout=30)
                harness.wait_for(lambda: not child.alive(), "the engine's child to end", timeout=30)


if __name__ == "__main__":
    harness.main()
