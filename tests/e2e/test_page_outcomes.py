#!/usr/bin/python3
"""What pages and people can do with the web view, each with its decided
outcome: ordinary pages (pages_engine.py) under real clicks and keys.

The desktop's default handlers are registered the freedesktop way in the
session's own XDG folders: desktop files whose program is a recorder, named
in mimeapps.list for http, https, mailto, folders and (to show that nothing
reaches them) tel, a custom scheme and plain files. Downloads go to a private
XDG download folder."""
import os
import stat
import unittest
import urllib.parse

import accessibility
import harness
from harness import LOADER_BG, colour_count, note
import pages_engine

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES_ENGINE = os.path.join(HERE, "pages_engine.py")
WHITE = (255, 255, 255)

HANDLERS = {
    "browser": "x-scheme-handler/http;x-scheme-handler/https;",
    "mail": "x-scheme-handler/mailto;",
    "files": "inode/directory;",
    "other": "x-scheme-handler/tel;x-scheme-handler/quelmar-test;x-scheme-handler/ftp;text/plain;",
}


def register_handlers(session):
    """Recorder programs as the desktop's default handlers; returns the path
    of the file where each launch leaves "<handler> <address>"."""
    launches = os.path.join(session.temp, "launches.txt")
    recorder = os.path.join(session.temp, "recorder.sh")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s %s\\n" "$1" "$2" >> "{launches}"\n')
    os.chmod(recorder, 0o755)
    applications = os.path.join(session.home, ".local", "share", "applications")
    os.makedirs(applications)
    defaults = []
    for name, types in HANDLERS.items():
        with open(os.path.join(applications, f"recorder-{name}.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Recorder {name}\n"
                    f"Exec={recorder} {name} %u\nMimeType={types}\nNoDisplay=true\n")
        defaults += [f"{t}=recorder-{name}.desktop" for t in types.split(";") if t]
    config = os.path.join(session.home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "\n".join(defaults) + "\n")
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
    return launches


def launches(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


class Pages:
    """A session running the shell on the pages engine, with the helpers
    the tests use to find and click what a page shows."""

    def __init__(self, test, first, screen="1600x1000x24", env=None, a11y=False):
        self.session = harness.Session(test.id(), engine=PAGES_ENGINE, screen=screen)
        test.addCleanup(self.session.close)
        self.launch_log = register_handlers(self.session)
        self.downloads = os.path.join(self.session.home, "Fetched")
        env = {"QUELMAR_STUB_FIRST": first, **(env or {})}
        if a11y:
            test.addCleanup(accessibility.start_bus(self.session))
            env.update(accessibility.env())
        self.shell = self.session.start_shell(env=env)
        self.wid = self.session.wait_window()

    def reports(self, what):
        return self.session.reports(what)

    def layout(self, page=None):
        """The page's last layout report: {"size": (w, h), "items": {id: (x, y, w, h)}}."""
        reports = [r for r in self.reports("layout") if page is None or r["page"] == page]
        if not reports:
            return None
        last = reports[-1]
        items = {}
        for part in filter(None, last["items"].split(";")):
            name, box = part.split(":")
            items[name] = tuple(int(v) for v in box.split(","))
        return {"page": last["page"], "size": tuple(int(v) for v in last["size"].split("x")), "items": items}

    def wait_layout(self, page, condition=lambda layout: True, what=None, timeout=30):
        def current():
            layout = self.layout()
            return layout if layout and layout["page"] == page and condition(layout) else None
        return harness.wait_for(current, what or f"the page {page} to report its layout", timeout)

    def view_origin(self):
        """The web view's top left corner on the screen: the client area's,
        below what the window shows above the page (menu bar, note)."""
        x, y, width, height = self.session.geometry(self.wid)
        layout = self.layout()
        return x, y + height - layout["size"][1]

    def point(self, element):
        layout = self.layout()
        left, top, width, height = layout["items"][element]
        x, y = self.view_origin()
        return x + left + min(width, 200) // 2, y + top + height // 2

    def click(self, element, button=1):
        self.session.activate(self.wid)
        x, y = self.point(element)
        self.session.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)])

    def click_at(self, x, y, button=1):
        self.session.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)])

    def keys(self, *keys):
        self.session.activate(self.wid)
        self.session.keys(*keys)

    def launched(self):
        return launches(self.launch_log)

    def wait_launched(self, count):
        return harness.wait_for(lambda: len(self.launched()) >= count and self.launched(),
                                f"{count} launches of default handlers")

    def gets(self, path):
        return len(self.session.requests(path))

    def view_image(self, name):
        img = self.session.window_image(self.wid, name)
        top = img.height - self.layout()["size"][1]
        return img.crop((0, top, img.width, img.height))

    NOTE_KINDS = {"saved": "plain", "failed": "failure"}

    @classmethod
    def note_in(cls, view):
        """(kind, box) of the note in a picture of the view: "saved" or
        "failed", and (left, top, right, bottom); None when not shown."""
        found = harness.note_in(view)
        if not found:
            return None
        kind = next(k for k, v in cls.NOTE_KINDS.items() if v == found[0])
        return kind, found[1]

    def wait_note(self, kind, name="download-note"):
        """Waits for the note of that kind; returns (view picture, its box)."""
        found = []

        def shown():
            view = self.view_image(name)
            note = self.note_in(view)
            found[:] = [view, note[1]] if note and note[0] == kind else []
            return bool(found)
        harness.wait_for(shown, f"the download note saying {kind}", interval=0.2)
        return found[0], found[1]

    def wait_no_note(self, timeout=30):
        harness.wait_for(lambda: self.note_in(self.view_image("download-note-gone")) is None,
                         "the download note to go", timeout, interval=0.3)


class LinksTest(unittest.TestCase):

    def test_plain_page_is_on_white_and_links_leave_only_for_the_default_handlers(self):
        pages = Pages(self, "/plain")
        pages.wait_layout("/plain")

        # Rows 1: a page without a background of its own is drawn on white,
        # its black heading readable.
        def on_white(img):
            return colour_count(img, WHITE) > img.width * img.height * 0.8 and \
                colour_count(img, (0, 0, 0)) > 200
        img = pages.session.wait_image(pages.wid, "plain-page-on-white", on_white, "the plain page on white")
        self.assertEqual(colour_count(img, LOADER_BG), 0)

        # Rows 2-5, one gesture at a time; the last click repeats the first,
        # so once it has launched every earlier click has been handled.
        pages.click("blank")
        pages.wait_launched(1)
        pages.click("open")
        pages.wait_launched(2)
        pages.click("twice")
        pages.wait_launched(3)
        pages.click("mailto")
        pages.wait_launched(4)
        for refused in ("blankmail", "tel", "custom", "file", "ftp"):
            pages.click(refused)
        pages.keys("Tab")  # a key press is a gesture too, but opens nothing by itself
        pages.click("blank")
        got = pages.wait_launched(5)
        note(f"launches: {got}")
        self.assertEqual(got, ["browser https://example.com/blank",
                               "browser https://example.com/opened",
                               "browser https://example.com/first",
                               "mail mailto:someone@example.com",
                               "browser https://example.com/blank"])

        # The page stayed, with nothing over it: the same page, loaded once,
        # one window.
        self.assertEqual(pages.gets("/plain"), 1)
        self.assertEqual(pages.session.windows(), [pages.wid])
        pages.session.wait_image(pages.wid, "plain-page-stays", on_white, "the plain page, still there")
        self.assertEqual(pages.layout()["page"], "/plain")


class KeysTest(unittest.TestCase):

    def test_reload_history_zoom_print_find_and_context_menu(self):
        pages = Pages(self, "/plain?quiet")
        pages.wait_layout("/plain")
        width = pages.layout()["size"][0]

        # Row 8: F5, Ctrl+R and Ctrl+Shift+R reload an engine page.
        # Each reloaded page reports its layout again once it has loaded.
        for count, key in enumerate(["F5", "ctrl+r", "ctrl+shift+r"], start=2):
            pages.keys(key)
            harness.wait_for(lambda: pages.gets("/plain?quiet") == count and
                             len([r for r in pages.reports("layout") if r["page"] == "/plain"]) >= count,
                             f"reload {count - 1} ({key})")

        # Row 9: history never moves, by key, by mouse button or by the
        # page's own script.
        pages.click("next")
        pages.wait_layout("/second")
        for key in ("alt+Left", "BackSpace", "alt+Right"):
            pages.keys(key)
        pages.click("history")
        pages.click("heading", button=8)
        pages.click("heading", button=9)
        pages.keys("F5")
        harness.wait_for(lambda: pages.gets("/second") == 2, "the second page to reload")
        self.assertEqual(pages.gets("/plain?quiet"), 4, "history led back to the first page")

        # Row 10: zoom in the browser's steps, back to 100 %.
        def zoomed(factor):
            expected = round(width / factor)
            pages.wait_layout("/second", lambda l: abs(l["size"][0] - expected) <= 2,
                              f"the page's width at {factor:.0%} zoom ({expected})")
        for key, factor in (("ctrl+equal", 1.1), ("ctrl+plus", 1.25), ("ctrl+minus", 1.1),
                            ("ctrl+0", 1.0), ("ctrl+minus", 0.9), ("ctrl+KP_Add", 1.0)):
            pages.keys(key)
            zoomed(factor)
        x, y = pages.point("heading")
        pages.session.run(["xdotool", "mousemove", "--sync", str(x), str(y), "keydown", "ctrl", "click", "4",
                           "keyup", "ctrl"])
        zoomed(1.1)
        pages.keys("ctrl+0")
        zoomed(1.0)

        # Row 11: neither print nor find: no window, no dialog, no bar.
        before = pages.layout()["size"]
        pages.keys("ctrl+p")
        pages.keys("ctrl+f")
        pages.keys("F5")
        harness.wait_for(lambda: pages.gets("/second") == 3, "the second page to reload")
        self.assertEqual(pages.session.windows(), [pages.wid])
        self.assertEqual(pages.session.menu_popups(), [])
        self.assertEqual(pages.layout()["size"], before)

        # Row 12: no menu on the page itself; on a link only its address to
        # copy (one item); on text the editing items. A browser's menu on a
        # link has four items.
        pages.click("heading", button=3)
        pages.click("back", button=3)
        link_menu = harness.wait_for(lambda: self.menus(pages), "the link's context menu")
        pages.session.screenshot("context-menu-link")
        self.assertEqual(len(link_menu), 1)
        link_height = self.popup_height(pages, link_menu[0])
        pages.keys("Escape")
        harness.wait_for(lambda: not pages.session.menu_popups(), "the menu to close")
        pages.click("back")
        pages.wait_layout("/plain")
        pages.click("text", button=3)
        text_menu = harness.wait_for(lambda: self.menus(pages), "the text field's context menu")
        text_height = self.popup_height(pages, text_menu[0])
        pages.session.screenshot("context-menu-text")
        pages.keys("Escape")
        note(f"context menus: link {link_height} px, text field {text_height} px")
        self.assertLess(link_height, 60, "more than one item on a link")
        # Cut, copy, paste, select all: about four times the single item.
        self.assertTrue(3 * link_height <= text_height <= 5 * link_height, "not the four editing items")

    def test_keys_the_page_prevents_stay_the_pages(self):
        pages = Pages(self, "/keys")
        pages.wait_layout("/keys")
        width = pages.layout()["size"][0]

        def seen(key):
            return [int(r["prevented"]) for r in pages.reports("key") if r["key"] == key]

        # Ctrl+- is the page's: it sees the key and nothing zooms out. Keys
        # go in order, so once Ctrl+= (left alone) has zoomed in, Ctrl+- has
        # been dealt with: a zoom out would have brought the page back to
        # 100 %, not 110 %.
        pages.keys("ctrl+minus", "ctrl+equal")
        pages.wait_layout("/keys", lambda l: abs(l["size"][0] - round(width / 1.1)) <= 2,
                          "the page's width at 110 % zoom")
        self.assertEqual(seen("ctrl+-"), [1])
        self.assertEqual(seen("ctrl+="), [0])

        # F5 is the page's too; Ctrl+R, left alone, reloads once.
        pages.keys("F5", "ctrl+r")
        harness.wait_for(lambda: pages.gets("/keys") >= 2 and
                         len([r for r in pages.reports("layout") if r["page"] == "/keys"]) >= 2,
                         "the reload by Ctrl+R")
        self.assertEqual(seen("F5"), [1])
        self.assertEqual(seen("ctrl+r"), [0])
        self.assertEqual(pages.gets("/keys"), 2, "F5, prevented by the page, reloaded it")

    def menus(self, pages):
        """Open menus: popups at least one item high (a link's 10 px hover
        popup is not one)."""
        return [w for w in pages.session.menu_popups() if self.popup_height(pages, w) >= 20]

    @staticmethod
    def popup_height(pages, window):
        from Xlib import display as xdisplay
        d = xdisplay.Display(pages.session.display)
        try:
            return d.create_resource_object("window", window).get_geometry().height
        finally:
            d.close()

    def test_reload_keys_on_the_loader_page_keep_the_failure_text(self):
        session, shell, wid = harness.open_shell(self, self.id(), engine=None)
        failure_shown = lambda img: colour_count(img, harness.FAILURE_TEXT) >= 30  # noqa: E731
        session.wait_image(wid, "reload-on-loader-before", failure_shown, "the launch failure text")
        session.activate(wid)
        session.keys("F5", "ctrl+r", "ctrl+shift+r")
        # A reload would bring the bare loader page back at once; the text
        # stays through a generous number of pictures.
        for attempt in range(10):
            img = session.window_image(wid, "reload-on-loader-after")
            self.assertTrue(failure_shown(img), f"the failure text is gone after the reload keys ({attempt})")


class DownloadsTest(unittest.TestCase):

    def saved(self, pages):
        try:
            return sorted(os.listdir(pages.downloads))
        except FileNotFoundError:
            return []

    def read(self, pages, name):
        with open(os.path.join(pages.downloads, name)) as f:
            return f.read()

    def wait_saved(self, pages, name):
        harness.wait_for(lambda: name in self.saved(pages) and self.read(pages, name), f"{name} to be saved")

    def test_downloads_from_the_engine_are_saved_with_a_note_and_others_refused(self):
        # A file of the user's own has the first download's name already.
        session_pages = Pages(self, "/downloads?auto")
        pages = session_pages
        os.makedirs(pages.downloads, exist_ok=True)
        layout = pages.wait_layout("/downloads")
        full_height = layout["size"][1]

        # Row 6: the engine's own page, a script with no click among them.
        # Each saved file brings the note over the page.
        def noted():
            return pages.wait_note("saved")

        def download(element, name):
            pages.click(element)
            self.wait_saved(pages, name)
            noted()
        self.wait_saved(pages, "auto.txt")
        noted()
        with open(os.path.join(pages.downloads, "report.txt"), "w") as f:
            f.write("the user's own report\n")
        download("attachment", "report (1).txt")
        self.assertEqual(self.read(pages, "report.txt"), "the user's own report\n")
        self.assertIn("content of report.txt", self.read(pages, "report (1).txt"))
        download("named", "notes.txt")
        download("blob", "blob.txt")
        download("data", "data.txt")
        download("hostile", "evil.sh")
        self.assertEqual(self.read(pages, "blob.txt"), "blob content")
        self.assertEqual(self.read(pages, "data.txt"), "data content")
        self.assertIn("content of hostile", self.read(pages, "evil.sh"))
        mode = os.stat(os.path.join(pages.downloads, "evil.sh")).st_mode
        self.assertFalse(mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH), "a download is executable")

        # The note: a toast at the bottom centre of the page, which keeps its
        # size, with a button that opens the folder in the desktop's file
        # manager.
        view, box = noted()
        left, top, right, bottom = box
        note(f"the note is at {box} of a {view.size} page")
        self.assertTrue(20 <= bottom - top <= 100, box)
        self.assertLess(right - left, view.width * 0.7, "the note is not compact")
        self.assertLess(abs((left + right) / 2 - view.width / 2), 4, "the note is not centred")
        self.assertGreater(top, view.height * 0.75, "the note is not at the bottom")
        self.assertEqual(pages.layout()["size"][1], full_height, "the note changed the page's size")
        button = self.note_button(view, box)
        view_x, view_y = pages.view_origin()
        pages.click_at(view_x + button[0], view_y + button[1])
        # GIO hands a local folder over by its path where the program takes %u.
        folders = {"files " + pages.downloads, "files file://" + urllib.parse.quote(pages.downloads)}
        harness.wait_for(lambda: folders & set(pages.launched()), "the folder to open in the file manager")
        # The button closed the note; a later one goes by itself.
        pages.wait_no_note()
        pages.click("data")
        self.wait_saved(pages, "data (1).txt")
        pages.wait_note("saved")
        pages.wait_no_note(timeout=40)

        # Row 7: a download from a foreign origin, and everything a foreign
        # page starts, by script or by click, is refused and writes nothing.
        expected = self.saved(pages)
        pages.click("crossdl")
        pages.click("foreign")
        pages.wait_layout("/foreign")
        harness.wait_for(lambda: pages.gets("/file/foreign-auto.txt"), "the foreign page's own download")
        pages.click("attachment")
        harness.wait_for(lambda: pages.gets("/file/foreign.txt"), "the foreign attachment's request")
        # What a refused download leaves would come as the allowed ones did:
        # one more allowed download after them shows they have been handled.
        pages.session.choose_menu_item(pages.wid, 1)
        pages.wait_layout("/")
        pages.click("data")
        self.wait_saved(pages, "data (2).txt")
        self.assertEqual(self.saved(pages), sorted(expected + ["data (2).txt"]))
        leftovers = [os.path.join(root, name) for root, _, names in os.walk(pages.session.home)
                     for name in names if name.endswith((".txt", ".sh", ".wkdownload"))
                     and not root.startswith(pages.downloads)]
        self.assertEqual(leftovers, [], "downloads written outside the download folder")
        note(f"saved: {self.saved(pages)}")

    @staticmethod
    def note_button(img, box):
        """The middle of the note's "Open Folder" button, in the picture: the
        second group of dark pixels from the right of the note's middle row
        (the close button is the first)."""
        left, top, right, bottom = box
        row_y = (top + bottom) // 2
        dark = [x for x in range(left, right) if sum(img.getpixel((x, row_y))) < 300]
        groups = []
        for x in dark:
            if groups and x - groups[-1][1] <= 12:
                groups[-1][1] = x
            else:
                groups.append([x, x])
        if len(groups) < 2:
            raise AssertionError(f"no buttons found in the note (see download-note.png): {groups}")
        first, last = groups[-2]
        return (first + last) // 2, row_y


class RequestsTest(unittest.TestCase):

    def test_permissions_denied_fullscreen_allowed_authentication_and_bad_certificates_refused(self):
        pages = Pages(self, "/permissions")
        pages.wait_layout("/permissions")

        # Row 14: an image from a server whose certificate nobody trusts
        # fails to load, without a prompt.
        tls = harness.wait_for(lambda: pages.reports("tls"), "the TLS image's outcome")
        self.assertEqual(tls[0]["result"], "failed")

        # Row 16: every permission the page asks for, on a click, is denied,
        # but notifications, which the engine's own pages have from the start
        # (test_desktop_reach.py).
        pages.click("ask")
        results = harness.wait_for(lambda: pages.reports("permissions"), "the permission requests' outcomes")
        outcomes = dict(item.split(":", 1) for item in results[0]["results"].split(","))
        note(f"permission outcomes: {outcomes}")
        granted = [name for name, outcome in outcomes.items() if outcome == "granted"]
        self.assertEqual(granted, ["notifications"], "permissions granted")
        self.assertEqual(pages.session.windows(), [pages.wid], "a permission prompt opened")

        # Row 17: full screen on a click, Escape leaves it.
        def fullscreen():
            return "_NET_WM_STATE_FULLSCREEN" in pages.session.wm_state(pages.wid)[1]
        pages.click("full")
        harness.wait_for(fullscreen, "the window to go full screen")
        pages.keys("Escape")
        harness.wait_for(lambda: not fullscreen(), "Escape to leave full screen")

        # Row 14: a page behind HTTP authentication shows the server's answer
        # to no credentials, with no prompt.
        pages.wait_layout("/permissions", lambda l: l["size"] == (1180, 820), "the page back at its size")
        pages.click("auth")
        auth = harness.hex_colour(pages_engine.AUTH_COLOUR)
        pages.session.wait_image(pages.wid, "authentication-refused",
                                 lambda img: colour_count(img, auth) > img.width * img.height // 2,
                                 "the server's page for a refused authentication")
        self.assertEqual(pages.session.windows(), [pages.wid])
        self.assertEqual(pages.session.menu_popups(), [])


class SizeTest(unittest.TestCase):

    def frame(self, session, wid):
        """(left, top, right, bottom) of the window with its frame, on the screen."""
        out = session.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)
        extents = [int(v) for v in out.split("=")[1].split(",")] if "=" in out else [0, 0, 0, 0]
        x, y, width, height = session.geometry(wid)
        return x - extents[0], y - extents[2], x + width + extents[1], y + height + extents[3]

    def test_the_view_gets_1180_by_820_below_the_menu_bar(self):
        pages = Pages(self, "/plain")
        layout = pages.wait_layout("/plain")
        self.assertEqual(layout["size"], (1180, 820))
        x, y, width, height = pages.session.geometry(pages.wid)
        note(f"client area {width}x{height}, frame {self.frame(pages.session, pages.wid)}")
        self.assertEqual(width, 1180)
        self.assertTrue(20 <= height - 820 <= 40, f"{height - 820} px above the page is no menu bar")

    def test_a_small_screen_holds_the_whole_window(self):
        # 1093x614: a 1366x768 screen at 125 %, in logical pixels.
        for screen in ("1024x700x24", "1093x614x24"):
            with self.subTest(screen=screen):
                pages = Pages(self, "/plain", screen=screen)
                screen_width, screen_height = (int(v) for v in screen.split("x")[:2])
                layout = pages.wait_layout("/plain")

                def inside():
                    left, top, right, bottom = self.frame(pages.session, pages.wid)
                    return left >= 0 and top >= 0 and right <= screen_width and bottom <= screen_height
                harness.wait_for(inside, f"the window inside the {screen} screen")
                frame = self.frame(pages.session, pages.wid)
                x, y, width, height = pages.session.geometry(pages.wid)
                note(f"{screen}: frame {frame}, client {width}x{height}, page {pages.layout()['size']}")
                self.assertGreaterEqual(width, 380)
                self.assertGreaterEqual(height, 560)
                # Only as small as the screen makes it: the frame fills it in
                # the direction that did not fit.
                self.assertTrue(frame[2] - frame[0] == screen_width or width == 1180)
                self.assertEqual(frame[3] - frame[1], screen_height)
                pages.session.close()


class FirstPaintTest(unittest.TestCase):

    def test_a_dark_page_follows_the_loader_without_white(self):
        """From the window's first frame until the engine's dark page shows,
        no frame is mostly white: the loader's colour stays until the page
        after it paints."""
        session = harness.Session(self.id(), engine=PAGES_ENGINE)
        self.addCleanup(session.close)
        session.start_shell(env={"QUELMAR_STUB_FIRST": "/dark"})
        wid = session.wait_window()
        dark = harness.hex_colour(pages_engine.DARK_COLOUR)
        frames = harness.frames_until(self, session, wid, lambda image: colour_count(image, dark) > 0.8 * 1180 * 820,
                                      "the dark page")
        loader = sum(1 for image in frames if colour_count(image, LOADER_BG) > 0.8 * 1180 * 820)
        note(f"{len(frames)} frames until the dark page, {loader} of them the loader's colour")
        menu_bar = frames[-1].height - 820
        for number, image in enumerate(frames):
            page = image.crop((0, menu_bar, image.width, image.height))
            if harness.light_pixels(page) * 10 > page.width * page.height:
                image.save(os.path.join(harness.ARTIFACTS, "dark-page-white-frame.png"))
                self.fail(f"frame {number} of {len(frames)} is mostly white (see dark-page-white-frame.png)")


class DropTest(unittest.TestCase):

    def test_drops_reach_a_page_that_takes_them_and_never_navigate(self):
        pages = Pages(self, "/drop")
        session = pages.session
        pages.wait_layout("/drop")
        dropped_file = os.path.join(session.temp, "dropped.txt")
        with open(dropped_file, "w") as f:
            f.write("a file dropped on the window\n")
        session._spawn(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), dropped_file,
                        "https://example.com/dropped"], "drag-source", env=session.base_env())
        source = harness.wait_for(lambda: session.run(["xdotool", "search", "--onlyvisible", "--name",
                                                       "^Drag source$"], check=False).split(),
                                  "the drag source window")[0]
        sx, sy, sw, sh = session.geometry(int(source))

        def drag(kind, element):
            start = (sx + sw // 2, sy + sh // 4 if kind == "file" else sy + 3 * sh // 4)
            tx, ty = pages.point(element)
            # A drag needs motion over time for the toolkits to follow it.
            session.run(["xdotool", "mousemove", "--sync", *map(str, start), "mousedown", "1",
                         "mousemove_relative", "--sync", "12", "12", "sleep", "0.3",
                         "mousemove", "--sync", str(tx), str(ty), "sleep", "0.3",
                         "mousemove_relative", "--sync", "5", "5", "sleep", "0.3", "mouseup", "1"])

        # A page that handles drops gets them.
        drag("text", "zone")
        drops = harness.wait_for(lambda: pages.reports("drop"), "the page to get the dropped text")
        self.assertEqual(drops[0]["text"], "https://example.com/dropped")
        drag("file", "zone")
        drops = harness.wait_for(lambda: pages.reports("drop")[1:], "the page to get the dropped file")
        # WebKitGTK tells the page a list of addresses was dropped, and keeps
        # a file's address and content from it.
        self.assertIn("text/uri-list", drops[0]["types"].split(","))

        # Dropped where the page takes nothing: the window stays on the page.
        drag("text", "plain")
        drag("file", "plain")
        drag("text", "zone")
        harness.wait_for(lambda: pages.reports("drop")[2:], "the last drop on the page")
        session.screenshot("drops")
        self.assertEqual(pages.layout()["page"], "/drop")
        self.assertEqual(pages.gets("/drop"), 1)
        self.assertEqual(pages.launched(), [])
        # Windows the window manager manages: no new one (the toolkit's
        # drag-and-drop helpers are unmanaged popups).
        self.assertEqual(sorted(session.client_list()), sorted([pages.wid, int(source)]))


if __name__ == "__main__":
    harness.main()
