#!/usr/bin/python3
"""A page shown in the main window cannot reach the shell. The stub engine
announces its probe page, whose script looks for anything the shell put into
the page, asks for window operations (close, retitle, resize, move, open a
window, full screen) and reports to the engine; the window must stay as it was."""
import os
import unittest
import urllib.parse

import harness
from harness import colour_count, note
import stub_engine


def report(session, phase):
    """The query of the probe page's /report request for that phase, as a dict."""
    for line in session.requests():
        path = line.split(" ")[1]
        if path.startswith("/report?"):
            query = dict(urllib.parse.parse_qsl(path.split("?", 1)[1]))
            if query.get("phase") == phase:
                return query
    return None


class HostilePageTest(unittest.TestCase):

    def test_page_cannot_reach_the_shell(self):
        session = harness.Session(self.id(), engine="stub")
        self.addCleanup(session.close)
        # The engine holds its ready line back until the window's state has
        # been recorded, so the page's script cannot run earlier.
        gate = os.path.join(session.temp, "gate")
        shell = session.start_shell(env={"QUELMAR_STUB_FIRST": "/probe", "QUELMAR_STUB_GATE": gate})
        wid = session.wait_window()
        session.wait_image(wid, "hostile-page-before", harness.loader_shown, "the loader page")
        before = session.geometry(wid)
        open(gate, "w").close()

        found = harness.wait_for(lambda: report(session, "found"), "the probe page's first report")
        done = harness.wait_for(lambda: report(session, "done"), "the probe page's last report")
        note(f"probe found: {found}")
        note(f"probe outcomes: {done.get('outcomes')}")
        self.assertEqual(found["handlers"], "none", "the page sees script message handlers")
        note(f"window.webkit present: {found['webkit']}")
        self.assertEqual(found["globals"], "none", "the page has globals a blank frame lacks")

        # A menu command goes through the shell's event loop after everything
        # the page asked for; once it arrives, the page's requests are handled.
        session.choose_menu_item(wid, 2)
        harness.wait_for(lambda: session.requests("/setup"), "GET /setup after the menu command")
        setup_colour = harness.hex_colour(stub_engine.SETUP_COLOUR)
        img = session.wait_image(wid, "hostile-page-after",
                                 lambda img: colour_count(img, setup_colour) > img.width * img.height // 2,
                                 "the setup page")

        self.assertTrue(shell.running(), "the page closed the shell")
        self.assertTrue(session.window_exists(wid), "the main window is gone")
        self.assertEqual(session.windows(), [wid], "the page opened or replaced a window")
        self.assertEqual(session.client_list(), [wid])
        self.assertEqual(session.window_title(wid), "Quelmar")
        self.assertEqual(session.geometry(wid), before, "the page moved or resized the window")
        state, net_state = session.wm_state(wid)
        self.assertEqual(state, "Normal")
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", net_state)
        self.assertTrue(harness.menu_bar_seen(img, setup_colour), "the menu bar is gone")
        popup = session.requests("/popup")
        note(f"window.open('/popup') requests seen by the engine: {len(popup)}")


if __name__ == "__main__":
    harness.main()
