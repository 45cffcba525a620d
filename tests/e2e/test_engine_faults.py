#!/usr/bin/python3
"""The engine under faults, seen from outside: a shell started without one of
its standard descriptors, an engine that stops by itself after its ready line,
and one that closes its output but goes on serving."""
import os
import unittest

import harness
from harness import FAILURE_TEXT, RING_TRACK, colour_count, note
import stub_engine

SETUP_KEYS_POSITION = 2  # "Setup and downloads" in the Quelmar menu


def failure_on_loader(img):
    return colour_count(img, FAILURE_TEXT) >= 30 and harness.loader_shown(img)


def stub_page(colour):
    rgb = harness.hex_colour(colour)
    return lambda img: (colour_count(img, rgb) > img.width * img.height // 2
                        and not colour_count(img, FAILURE_TEXT))


class EngineFaultsTest(unittest.TestCase):

    def test_shell_started_without_a_standard_descriptor(self):
        for fd in (0, 1, 2):
            with self.subTest(closed=fd):
                session = harness.Session(f"{self.id()}-{fd}", engine="demo")
                self.addCleanup(session.close)
                shell = session.start_shell(closed_fds=(fd,))
                wid = session.wait_window()
                harness.wait_for(lambda: session.requests("/"), "the demo engine to serve its page")
                engine = session.engine_pids()[0]
                streams = [harness.fd_target(engine, n) for n in (0, 1, 2)]
                self.assertTrue(streams[0].startswith("pipe:") and streams[1].startswith("pipe:"), streams)
                self.assertEqual(streams[2], "/dev/null")
                session.close_window(wid)
                self.assertEqual(shell.wait_exit(timeout=60), 0)

    def test_engine_that_stops_after_its_ready_line(self):
        session, shell, wid = harness.open_shell(self, self.id(), "stub",
                                                 {"QUELMAR_STUB_AFTER_READY": "exit 3 5"})
        harness.wait_for(lambda: session.requests("/"), "the engine's page to be asked for")
        harness.wait_for(lambda: "EXIT 5" in session.engine_lines(), "the engine to stop", timeout=60)
        img = session.wait_image(wid, "engine-stopped", failure_on_loader,
                                 "the loader page with the engine-stopped text")
        note(f"engine-stopped text box: {harness.bounding_box(img, [FAILURE_TEXT])}")
        self.assertTrue(shell.running())
        # The menu no longer leads to the engine that is gone: the text stays.
        requests = len(session.requests())
        session.choose_menu_item(wid, SETUP_KEYS_POSITION)
        session.choose_menu_item(wid, 1)
        self.assertTrue(failure_on_loader(session.window_image(wid, "engine-stopped-after-menu")))
        self.assertEqual(len(session.requests()), requests)
        session.close_window(wid)
        self.assertEqual(shell.wait_exit(timeout=60), 0)
        self.assertNotIn("CRITICAL", shell.output()[1])

    def test_engine_that_closes_its_output_goes_on_serving(self):
        session, shell, wid = harness.open_shell(self, self.id(), "stub",
                                                 {"QUELMAR_STUB_AFTER_READY": "close-stdout"})
        harness.wait_for(lambda: "STDOUT CLOSED" in session.engine_lines(), "the engine to close its output")
        session.choose_menu_item(wid, SETUP_KEYS_POSITION)
        harness.wait_for(lambda: session.requests("/setup"), "the engine to serve /setup")
        session.wait_image(wid, "closed-output-setup-page", stub_page(stub_engine.SETUP_COLOUR),
                           "the setup page, with no failure text")
        self.assertFalse(colour_count(session.window_image(wid, "closed-output-final"), RING_TRACK))
        self.assertTrue(shell.running())
        self.assertEqual(len(session.engine_pids()), 1)


if __name__ == "__main__":
    harness.main()
