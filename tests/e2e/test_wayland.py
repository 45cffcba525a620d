#!/usr/bin/python3
"""The window on a Wayland desktop: weston on a 1366x768 output, GDK's
Wayland backend, GTK drawing its own title bar and shadow (as on GNOME).
Start and first page, the size and smallest size the compositor is told, the
whole page on a small screen, the menu, the keyboard in the page, a page's
dialog, the note, a second start and closing the window.

Through weston's X11 backend xdotool types into the shell and moves the
pointer, so what a user does with keys and clicks is tested here as on X11.
Not here: what X11 tools read of a window (xprop, its place on the screen,
WM_DELETE_WINDOW; the compositor keeps these to itself), so neither every
frame from the window's first (X11 hands out a window's picture at any time,
weston only its whole output) nor a minimized window restored by a second
start (Wayland has no request to leave the minimized state). weston 10
offers no xdg-activation, so a second start's activation token is tested on
sway, which has it and draws the window's frame itself.
"""
import os
import signal
import unittest

import harness
from harness import FAILURE_TEXT, colour_count, note
import pages_engine
import wayland_session

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES_ENGINE = os.path.join(HERE, "pages_engine.py")
EDGES = {edge: harness.hex_colour(colour) for edge, colour in pages_engine.EDGE_COLOURS.items()}


class Desktop:
    """The shell on its own weston, on the page that marks its edges."""

    def __init__(self, test, engine=PAGES_ENGINE, first="/edges", screen="1366x768", bus=True):
        self.session = wayland_session.WaylandSession(test.id(), screen=screen, engine=engine, bus=bus)
        test.addCleanup(self.session.close)
        self.shell = self.session.start_shell(env={"QUELMAR_STUB_FIRST": first})
        self.session.wait_window(shell=self.shell)

    def window(self):
        return self.session.main_toplevel(self.shell)

    def layout(self):
        reports = [r for r in self.session.reports("layout") if r["page"] == "/edges"]
        return tuple(int(v) for v in reports[-1]["size"].split("x")) if reports else None

    def wait_edges(self, name):
        """Waits until the page's four edges are all on the output; returns
        the page's size."""
        harness.wait_for(self.layout, "the page to report its size")

        def whole(img):
            width, height = self.layout()
            bar = pages_engine.EDGE_BAR
            wanted = {"top": width * bar, "bottom": width * bar, "left": (height - 2 * bar) * bar,
                      "right": (height - 2 * bar) * bar}
            seen = {edge: colour_count(img, EDGES[edge]) for edge in EDGES}
            whole.last = (seen, wanted)
            return all(seen[edge] >= wanted[edge] * 0.98 for edge in EDGES)
        try:
            self.session.wait_output(name, whole, "the page's four edges on the screen")
        except AssertionError:
            seen, wanted = whole.last
            raise AssertionError(f"not the whole page on the screen: edge pixels {seen}, "
                                 f"of a {self.layout()} page {wanted} (see {name}.png)")
        return self.layout()

    def keys(self, *keys):
        self.session.keys(*keys)

    def key_reports(self):
        return [r["key"] for r in self.session.reports("key")]


def web_processes(shell):
    return [pid for pid in harness.descendants(shell.pid)
            if harness._stat_fields(pid)[0].startswith("WebKitWebProces")]


class WaylandSizeTest(unittest.TestCase):

    def test_the_smallest_size_and_the_whole_page_on_a_small_output(self):
        # Too low for the page, and too low and too narrow.
        for screen in ("1366x768", "1024x700"):
            with self.subTest(screen=screen):
                desktop = Desktop(self, screen=screen)
                # The whole window, title bar included, is what the
                # compositor sizes: it may never be smaller than 380x560.
                window = harness.wait_for(lambda: desktop.window()["min"] and desktop.window(), "a smallest size")
                self.assertEqual(window["min"], (380, 560))
                size = desktop.wait_edges(f"wayland-edges-{screen}")
                note(f"page {size} on a {screen} output")
                desktop.session.close()

    def test_room_enough_gives_the_page_1180_by_820(self):
        desktop = Desktop(self, screen="1600x1080")
        self.assertEqual(desktop.wait_edges("wayland-room-enough"), (1180, 820))


class WaylandStartTest(unittest.TestCase):

    def test_the_loader_page_tells_an_engine_that_cannot_start(self):
        desktop = Desktop(self, engine=None)
        img = desktop.session.wait_output(
            "wayland-launch-failure", lambda img: harness.loader_shown(img) and colour_count(img, FAILURE_TEXT) >= 30,
            "the loader page with the launch failure")
        self.assertTrue(desktop.shell.running())
        note(f"failure text pixels: {colour_count(img, FAILURE_TEXT)}")


class WaylandInputTest(unittest.TestCase):

    def test_the_keyboard_is_in_the_page_and_the_menu_opens_its_pages(self):
        desktop = Desktop(self)
        desktop.wait_edges("wayland-keys-before")
        desktop.keys("x")
        harness.wait_for(lambda: "x" in desktop.key_reports(), "the page to get the key typed")
        # F10 opens the menu bar's menu (a popup of the window's), the second
        # item opens the setup page.
        desktop.keys("F10")
        harness.wait_for(lambda: desktop.session.popups(desktop.shell) == 1, "the menu to open after F10")
        desktop.keys("Down", "Down", "Return")
        harness.wait_for(lambda: desktop.session.requests("/setup"), "the setup page to be asked for")
        self.assertEqual(desktop.session.popups(desktop.shell), 0)

    def test_a_page_dialog_is_the_windows_own_and_return_answers_it(self):
        desktop = Desktop(self)
        desktop.wait_edges("wayland-dialog-before")
        main = next(i for i, t in desktop.session.toplevels(desktop.shell).items() if t == desktop.window())
        desktop.keys("a")
        dialog = harness.wait_for(
            lambda: [t for t in desktop.session.toplevels(desktop.shell).values() if t["parent"]],
            "the alert as a window of its own")
        note(f"the alert: {dialog}")
        self.assertEqual(len(dialog), 1)
        # A transient of the main window: the compositor places it over it.
        self.assertEqual(dialog[0]["parent"], f"xdg_toplevel@{main}")
        self.assertEqual(dialog[0]["title"], "Quelmar")
        desktop.keys("Return")
        harness.wait_for(lambda: desktop.session.reports("alerted"), "the page to go on after the alert")
        harness.wait_for(lambda: len(desktop.session.toplevels(desktop.shell)) == 1, "the alert to go")

    def test_the_note_tells_a_page_that_stopped(self):
        desktop = Desktop(self)
        desktop.wait_edges("wayland-note-before")
        killed = web_processes(desktop.shell)
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(killed)
        img = desktop.session.wait_output("wayland-note", harness.note_in, "the note over the page")
        note(f"the note: {harness.note_in(img)}")


class WaylandInstanceTest(unittest.TestCase):

    def test_a_second_start_hands_over_and_makes_no_window(self):
        desktop = Desktop(self)
        desktop.wait_edges("wayland-second-start")
        engines = desktop.session.engine_pids()
        second = desktop.session.start_shell(["--second"])
        self.assertEqual(second.wait_exit(timeout=30), 0)
        self.assertEqual(desktop.session.toplevels(second), {})
        self.assertEqual(len(desktop.session.toplevels(desktop.shell)), 1)
        self.assertEqual(desktop.session.engine_pids(), engines)
        self.assertTrue(desktop.shell.running())


class SwayTest(unittest.TestCase):
    """On sway, which draws the frame itself and offers xdg-activation."""

    def test_the_frame_the_compositor_draws_and_a_second_start_with_its_activation_token(self):
        session = wayland_session.SwaySession(self.id(), engine=None)
        self.addCleanup(session.close)
        first = session.start_shell()
        session.wait_window(shell=first)
        window = harness.wait_for(lambda: session.main_toplevel(first)["min"] and session.main_toplevel(first),
                                  "a smallest size")
        self.assertEqual(window["min"], (380, 560))
        self.assertIn("request_mode(2)", session.protocol(first), "the frame was not left to sway")
        # The launch's token goes to the compositor with the main window.
        second = session.start_shell(env={"XDG_ACTIVATION_TOKEN": "token-of-the-launch"})
        self.assertEqual(second.wait_exit(timeout=30), 0)
        harness.wait_for(lambda: f'activate("token-of-the-launch", {window["surface"]})' in session.protocol(first),
                         "the window to be activated with the launch's token")
        self.assertEqual(session.toplevels(second), {})


class WaylandCloseTest(unittest.TestCase):

    def test_the_title_bars_close_button_ends_the_shell_and_its_engine(self):
        desktop = Desktop(self)
        desktop.wait_edges("wayland-before-close")
        # The close button at the right of the title bar GTK draws, above
        # the menu bar (26 px) over the page's top edge.
        img = desktop.session.screenshot("wayland-before-close")
        left, top, right, bottom = harness.bounding_box(img, [EDGES["top"]])
        desktop.session.click(right - 19, top - 26 - 20)
        self.assertEqual(desktop.shell.wait_exit(timeout=30), 0)
        harness.wait_for(lambda: not desktop.session.engine_pids(), "the engine to stop")


if __name__ == "__main__":
    harness.main()
