#!/usr/bin/python3
"""The "Quelmar" menu, used with the keyboard on the real menu bar: F10 opens
it, Down selects "Chat", Down Down "Setup and downloads", Return activates."""
import os
import time
import unittest

import harness
from harness import FAILURE_TEXT, colour_count, note
import stub_engine

CHAT, SETUP = 1, 2


loader_shown = harness.loader_shown


class MenuTest(unittest.TestCase):

    def start(self, engine, env=None, label=""):
        return harness.open_shell(self, f"{self.id()}{label}", engine, env)

    def test_menu_does_nothing_before_the_engine_is_ready(self):
        # (label, engine, shell environment, failure text expected)
        cases = [
            ("engine-starting", "stub", {"QUELMAR_STUB_GATE": "GATE"}, False),
            ("engine-missing", None, {}, True),
        ]
        for label, engine, env, failure in cases:
            with self.subTest(label):
                gate = None
                if "QUELMAR_STUB_GATE" in env:
                    gate = os.path.join(harness.ARTIFACTS, f"gate-{os.getpid()}-{label}")
                    if os.path.exists(gate):
                        os.remove(gate)
                    self.addCleanup(lambda g=gate: os.path.exists(g) and os.remove(g))
                    env = dict(env, QUELMAR_STUB_GATE=gate)
                session, shell, wid = self.start(engine, env, "-" + label)

                def expected(img):
                    return loader_shown(img) and (colour_count(img, FAILURE_TEXT) >= 30) == failure
                session.wait_image(wid, f"menu-before-ready-{label}", expected, "the loader page")

                session.choose_menu_item(wid, SETUP)
                session.choose_menu_item(wid, CHAT)
                # "Nothing happens" can only be watched for a while: the loader
                # page must stay in every picture for the next two seconds.
                until = time.monotonic() + 2
                while time.monotonic() < until:
                    img = session.window_image(wid, f"menu-before-ready-{label}")
                    self.assertTrue(expected(img), f"the loader page changed after a menu command ({label})")
                self.assertEqual(session.requests(), [])
                self.assertTrue(shell.running())

                if gate:
                    # Once the engine announces itself, the only request is the
                    # hand-over's GET /: the earlier commands left nothing behind.
                    open(gate, "w").close()
                    harness.wait_for(lambda: session.requests("/"), "the hand-over to the engine's page")
                    lines = session.engine_lines()
                    ready = next(i for i, line in enumerate(lines) if line.startswith("READY"))
                    first_get = next(i for i, line in enumerate(lines) if line.startswith("GET"))
                    self.assertLess(ready, first_get)
                    self.assertEqual(session.requests("/setup"), [])

    def test_menu_commands_open_the_engines_pages(self):
        for engine in ("stub", "demo"):
            with self.subTest(engine=engine):
                if engine == "demo" and not harness.DEMO_ENGINE:
                    self.skipTest("the demo engine is not built")
                session, shell, wid = self.start(engine, label="-" + engine)
                harness.wait_for(lambda: len(session.requests("/")) == 1, "the hand-over's GET /")

                def page(colour):
                    rgb = harness.hex_colour(colour)
                    return lambda img: colour_count(img, rgb) > img.width * img.height // 2
                if engine == "stub":
                    session.wait_image(wid, "menu-chat-stub", page(stub_engine.CHAT_COLOUR), "the chat page")

                # (item, path, how many times that path is then logged, picture)
                steps = [
                    (SETUP, "/setup", 1, stub_engine.SETUP_COLOUR),
                    (CHAT, "/", 2, stub_engine.CHAT_COLOUR),
                    (CHAT, "/", 3, stub_engine.CHAT_COLOUR),  # again, while already on it
                    (SETUP, "/setup", 2, stub_engine.SETUP_COLOUR),
                ]
                for number, (item, path, times, colour) in enumerate(steps, 1):
                    started = time.monotonic()
                    session.choose_menu_item(wid, item)
                    harness.wait_for(lambda: len(session.requests(path)) >= times,
                                     f"step {number}: GET {path} logged {times} times")
                    note(f"{engine} step {number}: GET {path} {time.monotonic() - started:.2f} s after F10")
                    if engine == "stub":
                        session.wait_image(wid, f"menu-step{number}-stub", page(colour), f"step {number}'s page")
                self.assertEqual(len(session.requests("/")), 3)
                self.assertEqual(len(session.requests("/setup")), 2)
                self.assertEqual(session.window_title(wid), "Quelmar")


if __name__ == "__main__":
    harness.main()
