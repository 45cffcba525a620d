#!/usr/bin/python3
"""The engine never outlives the shell: not when the shell is killed outright,
and not when the engine has started a child that holds its standard output."""
import os
import unittest

import harness

LINGERING_ENGINE = os.path.join(harness.HERE, "lingering_engine.py")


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
            return found if {"ENGINE", "CHILD"} <= found.keys() else None
        found = harness.wait_for(pids, "the engine to start its child", timeout=60)
        engine = harness.Tracked(int(found["ENGINE"]), "engine")
        child = harness.Tracked(int(found["CHILD"]), "engine's child")
        # Whatever happens, the session kills them at the end.
        session.tracked += [engine, child]
        self.assertTrue(engine.alive() and child.alive())
        return session, shell, wid, engine, child

    def test_killed_shell_takes_an_engine_that_ignores_its_input_with_it(self):
        # Only the parent-death signal can end this engine: it ignores the end
        # of its input and every signal but SIGKILL.
        session, shell, _, engine, _ = self.start("ignore-eof")
        session.kill_shell(shell)
        harness.wait_for(lambda: not engine.alive(), "the engine to end after SIGKILL of the shell", timeout=30)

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
