#!/usr/bin/python3
"""Downloads that never lie: what a frame of another origin starts inside the
engine's page is not saved; a file is in the Downloads folder under its name
only once whole (cut short, or under way when the shell ends, leaves neither
the file nor its partial bytes) and the note says what happened, laid over
the page without moving it; a final name is taken without replacing any
file, on a filesystem without hard links too. The pages engine serves a
second origin on 127.0.0.2 and files that end early, stall, or wait for the
test."""
import os
import re
import signal
import time
import unittest
import urllib.request

import accessibility
import harness
from harness import note
from test_page_outcomes import DownloadsTest as SavedDownloads, Pages


def listing(folder):
    try:
        return sorted(os.listdir(folder))
    except FileNotFoundError:
        return None


def leftovers(folder):
    return [name for name in listing(folder) or [] if name.endswith((".part", ".wkdownload"))]


def release_held(pages):
    """Lets the download the engine holds go on."""
    ports = [line for line in pages.session.engine_lines() if line.startswith("PORTS ")]
    port = re.search(r"engine=(\d+)", ports[-1]).group(1)
    urllib.request.urlopen(f"http://127.0.0.1:{port}/release", timeout=30).close()


def size(folder, name):
    return os.path.getsize(os.path.join(folder, name))


class DownloadsTest(unittest.TestCase):

    def test_a_file_made_meanwhile_under_the_final_name_is_kept_without_hard_links(self):
        # vfat and exFAT have no hard links; some filesystems have no rename
        # that refuses to replace either.
        shim = os.environ["QUELMAR_E2E_NO_HARD_LINKS"]
        for without in ("hard links", "hard links and no-replace renames"):
            with self.subTest(without=without):
                env = {"LD_PRELOAD": shim}
                if "renames" in without:
                    env["QUELMAR_TEST_NO_RENAME_NOREPLACE"] = "1"
                pages = Pages(self, "/downloads", env=env)
                os.makedirs(pages.downloads)
                pages.wait_layout("/downloads")
                pages.click("held")
                harness.wait_for(lambda: "held.bin.part" in listing(pages.downloads), "the held download's partial file")
                with open(os.path.join(pages.downloads, "held.bin"), "w") as f:
                    f.write("the user's own file\n")
                release_held(pages)
                pages.wait_note("saved")
                self.assertEqual(listing(pages.downloads), ["held (1).bin", "held.bin"])
                with open(os.path.join(pages.downloads, "held.bin")) as f:
                    self.assertEqual(f.read(), "the user's own file\n")
                self.assertEqual(size(pages.downloads, "held (1).bin"), 40000)
                pages.session.close()

    def test_a_failed_download_leaves_its_name_free_for_the_next(self):
        pages = Pages(self, "/downloads")
        pages.wait_layout("/downloads")
        pages.click("heldfail")
        harness.wait_for(lambda: "again.bin.part" in (listing(pages.downloads) or []), "the first partial file")
        release_held(pages)
        pages.wait_note("failed")
        self.assertEqual(listing(pages.downloads), [])
        pages.click("heldok")
        harness.wait_for(lambda: leftovers(pages.downloads), "the second partial file")
        self.assertEqual(leftovers(pages.downloads)[0], "again.bin.part")
        release_held(pages)
        harness.wait_for(lambda: listing(pages.downloads) == ["again.bin"], "again.bin to be saved")
        pages.wait_note("saved")
        self.assertEqual(size(pages.downloads, "again.bin"), 40000)

    def test_a_download_the_rules_refuse_after_a_click_is_told(self):
        pages = Pages(self, "/downloads", a11y=True)
        pages.wait_layout("/downloads")
        heard = accessibility.Announcements(self, pages.session, pages.shell.pid)
        pages.click("crossdl")
        pages.wait_note("failed", "download-note-refused")
        note(f"announced: {heard.wait_for('may not save')!r}")
        self.assertIn("\u201ccross.txt\u201d", heard.wait_for("may not save"))
        self.assertIsNone(listing(pages.downloads))

    def test_a_server_that_hangs_up_before_answering_is_told_with_the_file_s_name(self):
        pages = Pages(self, "/downloads", a11y=True)
        pages.wait_layout("/downloads")
        heard = accessibility.Announcements(self, pages.session, pages.shell.pid)
        pages.click("hangup")
        pages.wait_note("failed")
        told = heard.wait_for("failed")
        note(f"announced: {told!r}")
        self.assertIn("Download of \u201cq3 report.csv\u201d failed.", told)
        self.assertEqual(leftovers(pages.downloads), [])

    def test_a_foreign_frame_saves_nothing_and_the_engines_own_link_still_does(self):
        pages = Pages(self, "/frames")
        pages.wait_layout("/frames")
        harness.wait_for(lambda: pages.reports("framed"), "the foreign frame to try every download")
        for path in ("/file/frame-link.txt", "/file/frame-engine.txt"):
            harness.wait_for(lambda: pages.gets(path), f"the frame's request for {path}")
        # What a refused download leaves would come as the allowed one does:
        # one allowed after them shows they have been handled.
        self.assertIsNone(listing(pages.downloads), "the Downloads folder was made for nothing")
        pages.click("own")
        harness.wait_for(lambda: "own.txt" in (listing(pages.downloads) or []), "own.txt to be saved")
        pages.wait_note("saved")
        self.assertEqual(listing(pages.downloads), ["own.txt"])

    def test_a_download_cut_short_leaves_nothing_and_the_note_says_so_over_the_page_beside_which_clicks_reach_it(self):
        # The Downloads folder does not exist yet: the first download makes it.
        pages = Pages(self, "/downloads")
        layout = pages.wait_layout("/downloads")
        before = pages.view_image("downloads-before-note")
        pages.click("http10")
        harness.wait_for(lambda: pages.gets("/cut/http10.bin"), "the download's request")
        view, box = pages.wait_note("failed", "download-note-cut-short")
        self.assertEqual(listing(pages.downloads), [], "the download cut short left files")
        # The note lay over the page: the page kept its size and everything
        # above the note stayed where it was.
        self.assertEqual(pages.layout()["size"], layout["size"])
        above = (0, 0, before.width, box[1] - 2)
        self.assertEqual(view.crop(above).tobytes(), before.crop(above).tobytes(),
                         "the page moved under the note (see download-note-cut-short.png)")
        note(f"the note is at {box}, over the page")
        # A click on the page beside the note, at its height, is the page's.
        clicks = len(pages.reports("click"))
        x, y = pages.view_origin()
        pages.click_at(x + box[0] - 30, y + (box[1] + box[3]) // 2)
        harness.wait_for(lambda: len(pages.reports("click")) > clicks, "the click beside the note to reach the page")

    def test_a_download_under_way_when_the_shell_ends_leaves_nothing(self):
        pages = Pages(self, "/downloads")
        pages.wait_layout("/downloads")
        pages.click("stall")
        harness.wait_for(lambda: leftovers(pages.downloads), "the stalled download's partial file")
        note(f"under way: {listing(pages.downloads)}")
        os.kill(pages.shell.pid, signal.SIGTERM)
        self.assertEqual(pages.shell.wait_exit(), 0)
        self.assertEqual(listing(pages.downloads), [], "the download under way left files")

    def test_the_note_stays_while_it_has_the_keyboard_focus(self):
        pages = Pages(self, "/downloads")
        pages.wait_layout("/downloads")
        pages.click("data")
        view, box = pages.wait_note("saved")
        # Pressed on the note's folder button and let go beside it: the
        # button has the focus and nothing was opened.
        x, y = pages.view_origin()
        button = SavedDownloads.note_button(view, box)
        pages.session.run(["xdotool", "mousemove", "--sync", str(x + button[0]), str(y + button[1]), "mousedown", "1",
                           "mousemove", "--sync", str(x + 600), str(y + 600), "mouseup", "1"])
        # Well past the ten seconds a note stays by itself.
        shown_until = time.monotonic() + 14
        while time.monotonic() < shown_until:
            self.assertIsNotNone(pages.note_in(pages.view_image("download-note-focused")),
                                 "the note went while it had the focus")
        self.assertEqual(pages.launched(), [])
        # A click on an empty part of the page takes the focus back: the note goes.
        pages.click_at(x + 900, y + 700)
        pages.wait_no_note()

    def test_a_downloads_folder_that_cannot_be_made_is_told_also_to_screen_readers(self):
        pages = Pages(self, "/downloads", a11y=True)
        pages.wait_layout("/downloads")
        heard = accessibility.Announcements(self, pages.session, pages.shell.pid)
        with open(pages.downloads, "w") as f:
            f.write("a file where the folder should be\n")
        pages.click("data")
        pages.wait_note("failed")
        told = heard.wait_for("cannot be made or written to")
        note(f"announced: {told!r}")
        with open(pages.downloads) as f:
            self.assertEqual(f.read(), "a file where the folder should be\n")


if __name__ == "__main__":
    harness.main()
