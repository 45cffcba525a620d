#!/usr/bin/python3
"""The shell's window as a user sees it: size, size limits, title, menu bar,
the loader page and its failure text, and closing the window."""
import os
import time
import unittest

import harness
from harness import FAILURE_TEXT, LOADER_BG, RING_ARC, RING_TRACK, colour_count, note


class WindowTest(unittest.TestCase):

    def start(self, engine=None, env=None):
        return harness.open_shell(self, self.id(), engine, env)

    def wait_loader(self, session, wid, name, extra=lambda img: True, what="the loader page"):
        def shown(img):
            return harness.loader_shown(img) and extra(img)
        return session.wait_image(wid, name, shown, what)

    def test_window_size_limits_title_and_menu_bar(self):
        session, shell, wid = self.start()
        self.assertEqual(session.window_title(wid), "Quelmar")
        hints = session.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"])
        self.assertIn("program specified minimum size: 380 by 560", hints)

        img = self.wait_loader(session, wid, "window-menu-bar")
        self.assertTrue(harness.menu_bar_seen(img, LOADER_BG),
                        "no menu bar strip above the loader page (see window-menu-bar.png)")
        menu_bar = harness.page_top(img, LOADER_BG)
        note(f"menu bar height: {menu_bar} px")
        # The page gets 1180x820; the menu bar comes on top of that.
        self.assertEqual(session.geometry(wid)[2:], (1180, 820 + menu_bar))

        # The strip is a working menu bar: F10 opens its menu, Escape closes it.
        session.activate(wid)
        session.keys("F10")
        harness.wait_for(session.menu_popups, "the menu to open after F10")
        session.screenshot("menu-open")
        session.keys("Escape")
        harness.wait_for(lambda: not session.menu_popups(), "the menu to close after Escape")
        self.assertTrue(shell.running())

    def test_loader_page_while_the_engine_starts(self):
        # An engine that never announces itself keeps the loader page up
        # without any failure text.
        gate = os.path.join(harness.ARTIFACTS, "never-created-gate")
        session, shell, wid = self.start("stub", {"QUELMAR_STUB_GATE": gate})
        harness.wait_for(lambda: any(l.startswith("START") for l in session.engine_lines()),
                         "the engine to start")
        img = self.wait_loader(session, wid, "loader")
        self.assertEqual(colour_count(img, FAILURE_TEXT), 0, "failure text shown while the engine starts")

        # The ring (a 40 px circle) stands centred horizontally in the page,
        # in the middle third vertically.
        box = harness.bounding_box(img, [RING_ARC, RING_TRACK])
        left, top, right, bottom = box
        note(f"ring bounding box in the window: {box}")
        self.assertLessEqual(right - left, 44)
        self.assertLessEqual(bottom - top, 44)
        self.assertAlmostEqual((left + right) / 2, img.width / 2, delta=6)
        self.assertTrue(img.height / 3 < (top + bottom) / 2 < img.height * 2 / 3)

    def test_missing_engine_shows_launch_failure(self):
        session, shell, wid = self.start(engine=None)
        img = self.wait_loader(session, wid, "launch-failure", lambda img: colour_count(img, FAILURE_TEXT) >= 30,
                               "the launch failure text on the loader page")
        # "Could not start Quelmar's engine: No such file or directory (os
        # error 2)" at 14 px is one line, centred, below the ring.
        text = harness.bounding_box(img, [FAILURE_TEXT])
        ring = harness.bounding_box(img, [RING_ARC, RING_TRACK])
        note(f"failure text box: {text}, ring box: {ring}")
        self.assertLess(text[3] - text[1], 24, "the launch failure text should be a single line")
        self.assertTrue(200 < text[2] - text[0] <= 520)
        self.assertAlmostEqual((text[0] + text[2]) / 2, img.width / 2, delta=8)
        self.assertGreater(text[1], ring[3])
        self.assertTrue(shell.running(), "the shell must keep running without its engine")
        self.assertEqual(session.engine_pids(), [])

    def test_first_frames_show_no_white(self):
        """From the moment the window maps until the loader page shows, the
        page area never flashes white (or the toolkit's near-white window
        colour): the web view starts in the page's colour."""
        session = harness.Session(self.id(), engine=None)
        self.addCleanup(session.close)
        session.start_shell()
        wid = session.wait_window()
        # As fast as the server hands them out, until the page has painted.
        frames = harness.frames_until(self, session, wid, harness.loader_shown, "the loader page")
        menu_bar = harness.page_top(frames[-1], LOADER_BG)
        note(f"{len(frames)} frames before the loader page showed; menu bar {menu_bar} px")
        for number, image in enumerate(frames):
            page = image.crop((0, menu_bar, image.width, image.height))
            # The page's own light text covers far less than a hundredth.
            if harness.light_pixels(page) * 100 > page.width * page.height:
                image.save(os.path.join(harness.ARTIFACTS, "first-frames-white.png"))
                self.fail(f"frame {number} of {len(frames)} is mostly white (see first-frames-white.png)")

    def test_closing_the_window_ends_the_shell(self):
        session, shell, wid = self.start(engine=None)
        self.wait_loader(session, wid, "before-close", lambda img: colour_count(img, FAILURE_TEXT) >= 30)
        started = time.monotonic()
        session.close_window(wid)
        status = shell.wait_exit(timeout=30)
        note(f"shell exited {time.monotonic() - started:.2f} s after WM_DELETE_WINDOW")
        self.assertEqual(status, 0)
        self.assertFalse(session.window_exists(wid))
        out, err = shell.output()
        self.assertNotIn("Failed to setup app", err)


if __name__ == "__main__":
    harness.main()
