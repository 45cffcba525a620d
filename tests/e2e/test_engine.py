#!/usr/bin/python3
"""The shell with an engine beside it: the hand-over to the engine's page, an
engine that never announces itself, and the engine's end with the shell."""
import time
import unittest

import harness
from harness import FAILURE_TEXT, LOADER_BG, RING_TRACK, colour_count, note
import stub_engine

# Engines to run the shared cases with: the demo engine when it is built, and
# our stub engine, whose page has a colour of its own.
ENGINES = ["demo", "stub"]


class EngineTest(unittest.TestCase):

    def start(self, engine, env=None, label=""):
        return harness.open_shell(self, f"{self.id()}-{engine}{label}", engine, env)

    def wait_engine_page(self, session, wid, engine):
        """Waits until the engine served "/" and the window no longer shows the
        loader page (the stub's page must show its own colour)."""
        harness.wait_for(lambda: session.requests("/"), "the engine to log GET /")

        def shown(img):
            if colour_count(img, RING_TRACK) or colour_count(img, FAILURE_TEXT):
                return False
            if engine == "stub":
                return colour_count(img, harness.hex_colour(stub_engine.CHAT_COLOUR)) > img.width * img.height // 2
            return colour_count(img, LOADER_BG) > img.width * img.height // 3
        return session.wait_image(wid, f"engine-page-{engine}", shown, f"the {engine} engine's page")

    def test_window_shows_the_engines_page(self):
        for engine in ENGINES:
            with self.subTest(engine=engine):
                if engine == "demo" and not harness.DEMO_ENGINE:
                    self.skipTest("the demo engine is not built")
                session, shell, wid = self.start(engine)
                img = self.wait_engine_page(session, wid, engine)
                self.assertTrue(harness.menu_bar_seen(img, img.getpixel((img.width // 2, img.height - 5))),
                                f"no menu bar above the {engine} engine's page")
                # Exactly one engine, a child of the shell.
                engines = session.engine_pids()
                self.assertEqual(len(engines), 1, engines)
                self.assertEqual(shell.engines(), engines)
                self.assertEqual(session.window_title(wid), "Quelmar")

    def test_engine_that_exits_without_ready_line(self):
        session, shell, wid = self.start("stub", {"QUELMAR_STUB_MODE": "no-ready"})
        img = session.wait_image(
            wid, "engine-did-not-start",
            lambda img: colour_count(img, FAILURE_TEXT) >= 30 and harness.loader_shown(img),
            "the did-not-start text on the loader page")
        # The did-not-start text is long: it wraps within 520 px onto more
        # than one centred line.
        box = harness.bounding_box(img, [FAILURE_TEXT])
        note(f"did-not-start text box: {box}")
        self.assertLessEqual(box[2] - box[0], 520)
        self.assertGreater(box[3] - box[1], 24, "expected the long text to wrap onto several lines")
        self.assertAlmostEqual((box[0] + box[2]) / 2, img.width / 2, delta=8)
        self.assertTrue(shell.running())
        self.assertEqual(session.requests(), [])

    def test_closing_the_window_stops_the_engine(self):
        for engine in ENGINES:
            with self.subTest(engine=engine):
                if engine == "demo" and not harness.DEMO_ENGINE:
                    self.skipTest("the demo engine is not built")
                session, shell, wid = self.start(engine)
                self.wait_engine_page(session, wid, engine)
                engine_pid = session.engine_pids()[0]
                started = time.monotonic()
                session.close_window(wid)
                self.assertEqual(shell.wait_exit(timeout=30), 0)
                exited = time.monotonic() - started
                harness.wait_for(lambda: not harness.process_alive(engine_pid), "the engine to end", timeout=30)
                note(f"{engine}: shell exited {exited:.2f} s and the engine was gone "
                     f"{time.monotonic() - started:.2f} s after WM_DELETE_WINDOW")
                self.assertEqual(session.engine_pids(), [])
                if engine == "stub":
                    # It ended because its stdin ended, not only by the kill.
                    self.assertIn("EOF", session.engine_lines())

    def test_killed_shell_leaves_no_engine(self):
        # However the shell dies, its engine must not outlive it. The engine's
        # stdin pipe must be held by the shell alone (the web content
        # processes started after the engine must not inherit it), or the
        # engine would not see the end of its input.
        session, shell, wid = self.start("stub")
        self.wait_engine_page(session, wid, "stub")
        engine_pid = session.engine_pids()[0]
        stdin_pipe = harness.fd_target(engine_pid, 0)
        self.assertTrue(stdin_pipe and stdin_pipe.startswith("pipe:"), stdin_pipe)
        holders = {pid: harness.fds_pointing_to(pid, stdin_pipe)
                   for pid in [shell.pid] + harness.descendants(shell.pid) if pid != engine_pid}
        holders = {pid: fds for pid, fds in holders.items() if fds}
        self.assertEqual(list(holders), [shell.pid], f"processes holding the engine's stdin: {holders}")

        session.kill_shell(shell)
        harness.wait_for(lambda: not harness.process_alive(engine_pid), "the engine to end", timeout=30)
        ended = "EOF" if "EOF" in session.engine_lines() else "killed"
        note(f"after SIGKILL of the shell the engine ended ({ended})")
        self.assertEqual(session.engine_pids(), [])


if __name__ == "__main__":
    harness.main()
