#!/usr/bin/python3
"""The web view's own life, as a user meets it on Linux: a page whose content
process ends or hangs, logins kept across restarts, pop-ups that start blank,
the pages' dialogs, spelling and keyboard focus as a screen reader sees it.
The engine is life_engine.py; the web view's processes are found by walking
the shell's children."""
import os
import shutil
import signal
import tempfile
import time
import unittest

import accessibility
import harness
from harness import colour_count, note
import life_engine
from test_page_outcomes import launches, register_handlers

HERE = os.path.dirname(os.path.abspath(__file__))
LIFE_ENGINE = os.path.join(HERE, "life_engine.py")
PAGE_COLOUR = harness.hex_colour(life_engine.PAGE_COLOUR)
WHITE = (255, 255, 255)
# Cookies are kept per origin, port included: restarts need the same port.
COOKIE_PORT = 39871


def web_processes(shell, name="WebKitWebProcess"):
    table = harness.all_processes()
    return [pid for pid in harness.descendants(shell.pid, table) if table[pid][0] == name[:15]]


def kill_web_processes(shell, name="WebKitWebProcess"):
    pids = web_processes(shell, name)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return pids


def holds_for(condition, seconds, what):
    """Checks that condition() stays true for that long: what must not happen."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            raise AssertionError(f"no longer true: {what}")
        time.sleep(0.2)


def tree_memory_kib(shell):
    """Resident memory of the shell and every process below it."""
    total = 0
    for pid in [shell.pid] + harness.descendants(shell.pid, harness.all_processes()):
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total


class Life:
    """The shell on the life engine, in a session of the test's own."""

    def __init__(self, test, first="/", port=None, env=None, a11y=False):
        self.session = harness.Session(test.id(), engine=LIFE_ENGINE)
        test.addCleanup(self.session.close)
        self.launch_log = register_handlers(self.session)
        self.env = dict(env or {})
        if port:
            self.env["QUELMAR_LIFE_PORT"] = str(port)
        if a11y:
            test.addCleanup(accessibility.start_bus(self.session))
            self.env.update(accessibility.env())
        self.start(first)

    def start(self, first):
        self.shell = self.session.start_shell(env={**self.env, "QUELMAR_STUB_FIRST": first})
        self.wid = self.session.wait_window()

    def reports(self, what):
        return self.session.reports(what)

    def loads(self, page):
        return [r for r in self.reports("loaded") if r["page"] == page]

    def wait_loads(self, page, count, timeout=30):
        return harness.wait_for(lambda: len(self.loads(page)) >= count and self.loads(page),
                                f"{count} loads of {page}", timeout)

    def gets(self, path):
        return len(self.session.requests(path))

    def cookies(self, route):
        """The Cookie header of each request for route."""
        prefix = f"COOKIE {route} "
        return [line[len(prefix):] for line in self.session.engine_lines() if line.startswith(prefix)]

    def box(self, page, element):
        """(left, top, width, height) on the screen of an element, as the
        page's last load reported it."""
        size, _, items = self.loads(page)[-1]["layout"].partition("|")
        boxes = {part.split(":")[0]: [int(v) for v in part.split(":")[1].split(",")]
                 for part in items.split(";") if part}
        x, y, width, height = self.session.geometry(self.wid)
        left, top, box_width, box_height = boxes[element]
        return x + left, y + height - int(size.split("x")[1]) + top, box_width, box_height

    def click(self, page, element, at=None, button=1):
        """Clicks an element: at (dx, dy) from its top left, else in its middle."""
        self.session.activate(self.wid)
        left, top, width, height = self.box(page, element)
        dx, dy = at or (min(width, 200) // 2, height // 2)
        self.session.run(["xdotool", "mousemove", "--sync", str(left + dx), str(top + dy), "click", str(button)])

    def page_shown(self, name):
        return self.session.wait_image(self.wid, name,
                                       lambda img: colour_count(img, PAGE_COLOUR) > img.width * img.height // 2,
                                       "the engine's page")


def live_loader_with_text(session, wid, name, timeout=20):
    """Waits until the window shows a live loader page with its failure text:
    the ring has moved between two pictures (a dead frame stays still) and
    the later picture holds the text."""
    last = []

    def shown():
        img = session.window_image(wid, name)
        previous = last[:] if last else None
        last[:] = [img]
        if previous is None or not harness.loader_shown(img):
            return False
        ring = harness.bounding_box(img, [harness.RING_ARC])
        if ring is None:
            return False
        left, top, right, bottom = ring
        area = (left - 12, top - 12, right + 12, bottom + 12)
        moved = list(img.crop(area).getdata()) != list(previous[0].crop(area).getdata())
        return moved and harness.near_count(img, harness.FAILURE_TEXT, 30) > 100
    harness.wait_for(shown, "a live loader page with its failure text", timeout, interval=0.2)


class ContentProcessTest(unittest.TestCase):

    def test_an_engine_page_whose_process_ends_is_loaded_again(self):
        life = Life(self, "/")
        life.wait_loads("/", 1)
        killed = kill_web_processes(life.shell)
        note(f"killed web processes {killed}")
        self.assertTrue(killed)
        life.wait_loads("/", 2, timeout=20)
        life.page_shown("content-process-engine-page-again")

    def test_a_killed_page_is_never_blank_and_the_note_tells_it_also_to_screen_readers(self):
        # The page comes back four seconds after it is asked for again.
        life = Life(self, "/slowagain", a11y=True)
        life.wait_loads("/slowagain", 1)
        life.page_shown("killed-page-before")
        heard = accessibility.Announcements(self, life.session, life.shell.pid)
        killed = kill_web_processes(life.shell)
        self.assertTrue(killed)
        # Every picture from the kill until the page is back shows the
        # loader's colour or the page, never a white window.
        pictures, whitest, loader_seen = 0, 0.0, False
        deadline = time.monotonic() + 30
        while True:
            img = life.session.window_image(life.wid, "killed-page-reloading")
            pictures += 1
            white = colour_count(img, WHITE) / (img.width * img.height)
            loader_seen = loader_seen or colour_count(img, harness.LOADER_BG) > img.width * img.height // 2
            if white > whitest:
                whitest = white
                img.save(os.path.join(harness.ARTIFACTS, "killed-page-whitest.png"))
            if life.loads("/slowagain")[1:] and colour_count(img, PAGE_COLOUR) > img.width * img.height // 2:
                break
            self.assertLess(time.monotonic(), deadline, "the page never came back")
        # WebKit may keep the dead page's last frame until the new one
        # paints, or clear the view to its background: either is fine, white
        # is not.
        note(f"{pictures} pictures until the page was back; the whitest was {whitest:.1%} white; "
             f"the loader's colour {'seen' if loader_seen else 'not seen (the last frame stayed)'}")
        self.assertLess(whitest, 0.05, "a white window while the page was loaded again (killed-page-whitest.png)")
        # Once it is back, the note says what happened, and screen readers hear it.
        img = life.session.wait_image(life.wid, "killed-page-note", lambda img: harness.note_in(img),
                                      "the note over the page")
        note(f"the note: {harness.note_in(img)}")
        told = heard.wait_for("stopped unexpectedly")
        self.assertIn("loaded again", told)

    def test_the_loader_page_comes_back_with_its_failure_text(self):
        session = harness.Session(self.id(), engine=None)
        self.addCleanup(session.close)
        shell = session.start_shell()
        wid = session.wait_window()
        live_loader_with_text(session, wid, "content-process-loader-before", timeout=30)
        killed = kill_web_processes(shell)
        self.assertTrue(killed)
        harness.wait_for(lambda: set(web_processes(shell)) - set(killed), "a new web process", timeout=20)
        live_loader_with_text(session, wid, "content-process-loader-again")

    def test_a_page_that_ends_its_process_at_every_load_is_loaded_three_times_more(self):
        life = Life(self, "/crashy")
        seen = 0
        deadline = time.monotonic() + 60
        # Each load of the page takes its process down, as a crash would.
        while time.monotonic() < deadline and seen <= 4:
            count = life.gets("/crashy")
            if count > seen:
                seen = count
                harness.wait_for(lambda: kill_web_processes(life.shell), "the page's web process")
                deadline = time.monotonic() + 8  # long enough for one more reload to be asked for
            time.sleep(0.05)
        note(f"loads of the page: {seen}")
        self.assertEqual(seen, 4, "the first load and three more")
        # Left as it is, which the note says.
        life.session.wait_image(life.wid, "crashy-page-left", lambda img: (harness.note_in(img) or [None])[0] == "failure",
                                "the note saying the page was left")
        # The next menu command brings the page back.
        life.session.choose_menu_item(life.wid, 1)
        life.wait_loads("/", 1)

    def test_a_hung_page_is_shown_afresh_by_a_menu_command_only(self):
        life = Life(self, "/hang")
        life.wait_loads("/hang", 1)
        hung = set(web_processes(life.shell))
        # The page's script is now in an endless loop; a key it cannot answer
        # lets WebKit find it unresponsive within seconds. Waiting, however
        # long, ends nothing and loads nothing.
        life.session.activate(life.wid)
        life.session.keys("Tab")
        holds_for(lambda: hung <= set(web_processes(life.shell)) and life.gets("/hang") == 1, 12,
                  "the hung page left alone while the user waits")
        life.session.choose_menu_item(life.wid, 1)
        life.wait_loads("/", 1, timeout=40)
        life.page_shown("hung-page-after-menu")

    def test_a_busy_page_that_never_finishes_loading_keeps_what_was_typed(self):
        # Its image never ends, so the page never finishes loading; the
        # user types, and its script then keeps it busy long enough for
        # WebKit to find it unresponsive (a key pressed meanwhile goes
        # unanswered).
        life = Life(self, "/busy")
        life.wait_loads("/busy", 1)
        harness.wait_for(lambda: life.gets("/endless.jpg"), "the endless image asked for")
        life.click("/busy", "field")
        life.session.keys("k", "e", "p", "t", "space", "w", "o", "r", "d", "s")
        processes = set(web_processes(life.shell))
        life.click("/busy", "busy")
        life.session.keys("shift")
        done = harness.wait_for(lambda: life.reports("busydone"), "the busy script's end", timeout=40)
        self.assertEqual(done[0]["text"], "kept words")
        holds_for(lambda: len(life.loads("/busy")) == 1 and processes <= set(web_processes(life.shell)), 3,
                  "the page left as it was, in its process")

    def test_a_page_kept_from_a_menu_command_is_ended_only_by_the_next_while_hung(self):
        life = Life(self, "/hangask")
        life.wait_loads("/hangask", 1)
        life.click("/hangask", "heading")  # a page asks only once the user has used it
        life.session.choose_menu_item(life.wid, 1)
        dialog = harness.wait_for(lambda: other_windows(life), "the leave question of the menu command")
        life.session.activate(dialog[0])
        life.session.keys("Return")  # stay
        harness.wait_for(lambda: not other_windows(life), "the question to go")
        processes = set(web_processes(life.shell))
        life.click("/hangask", "loop")
        life.session.keys("Tab")
        holds_for(lambda: processes <= set(web_processes(life.shell)) and life.gets("/") == 0, 12,
                  "the page the user stayed on, left alone while it hangs")
        # Still hung at the next menu command, it cannot answer the probe, nor
        # its leave question: it is ended, and the menu's page comes.
        life.session.choose_menu_item(life.wid, 1)
        life.wait_loads("/", 1, timeout=40)


class ScreenReaderTest(unittest.TestCase):

    def test_the_failure_text_of_an_engine_that_never_starts_is_told(self):
        session = harness.Session(self.id(), engine=None)
        self.addCleanup(session.close)
        self.addCleanup(accessibility.start_bus(session))
        heard = accessibility.Announcements(self, session, 0)
        session.start_shell(env=accessibility.env())
        session.wait_window()
        self.assertEqual(heard.wait_for("Could not start"), harness.LAUNCH_FAILURE)

    def test_the_stopped_text_is_told_again_by_each_menu_command_that_shows_it(self):
        session = harness.Session(self.id(), engine="stub")
        self.addCleanup(session.close)
        self.addCleanup(accessibility.start_bus(session))
        heard = accessibility.Announcements(self, session, 0)
        session.start_shell(env={**accessibility.env(), "QUELMAR_STUB_AFTER_READY": "exit 1 3"})
        wid = session.wait_window()
        stopped = "Quelmar's engine stopped unexpectedly (exit status 3). Restart Quelmar to continue."

        def told():
            return [text for text in heard.texts() if text == stopped]
        harness.wait_for(lambda: len(told()) == 1, "the stopped text told", timeout=60)
        session.choose_menu_item(wid, 1)
        harness.wait_for(lambda: len(told()) == 2, "the stopped text told again after the menu command")
        self.assertEqual([text for text in heard.texts() if text != stopped], [])

    def test_the_note_is_reached_by_tab_and_its_close_gives_the_page_the_keyboard(self):
        life = Life(self, "/typing", a11y=True)
        life.wait_loads("/typing", 1)
        heard = accessibility.Announcements(self, life.session, life.shell.pid)
        self.assertTrue(kill_web_processes(life.shell))
        life.wait_loads("/typing", 2, timeout=20)
        life.session.wait_image(life.wid, "typing-note", lambda img: harness.note_in(img), "the note over the page")
        # At once, well within the note's ten seconds: from the page's only
        # field, Tab goes to the note's Close button, which Return presses;
        # what is typed next reaches the page.
        life.click("/typing", "text")
        life.session.keys("Tab")
        # With the keyboard in it, it stays past its ten seconds.
        holds_for(lambda: harness.note_in(life.session.window_image(life.wid, "typing-note-kept")), 12,
                  "the note kept while the keyboard is in it")
        keys = len(life.reports("key"))
        life.session.keys("Return")
        life.session.wait_image(life.wid, "typing-note-closed", lambda img: not harness.note_in(img), "the note to go")
        self.assertNotIn("Enter", [r["key"] for r in life.reports("key")[keys:]], "Return went to the page")
        life.session.keys("a")
        harness.wait_for(lambda: [r for r in life.reports("key")[keys:] if r["key"] == "a"], "the typed key in the page")
        self.assertIn("loaded again", heard.wait_for("stopped unexpectedly"))


class CookiesTest(unittest.TestCase):

    def test_cookies_with_an_expiry_outlive_the_network_process_and_restarts(self):
        life = Life(self, "/cookies/set", port=COOKIE_PORT)
        life.wait_loads("/cookies/set", 1)
        killed = kill_web_processes(life.shell, "WebKitNetworkProcess")
        note(f"killed network processes {killed}")
        self.assertTrue(killed)
        life.session.choose_menu_item(life.wid, 1)
        life.wait_loads("/", 1)
        self.assertIn("kept=yes", life.cookies("/")[-1], "the kept cookie was lost with the network process")

        life.session.close_window(life.wid)
        self.assertEqual(life.shell.wait_exit(), 0)
        life.start("/second")
        life.wait_loads("/second", 1)
        sent = life.cookies("/second")[-1]
        note(f"cookies after the restart: {sent!r}")
        self.assertIn("kept=yes", sent)
        self.assertNotIn("session=yes", sent, "a session cookie outlived the app")


class PopupTest(unittest.TestCase):

    def test_a_blank_pop_up_on_a_click_sends_its_address_on_and_never_shows(self):
        life = Life(self, "/popup")
        life.wait_loads("/popup", 1)
        # Without a click, window.open('') gets nothing, as before.
        self.assertEqual(harness.wait_for(lambda: life.reports("nogesture"), "the page's own try")[0]["got"], "null")

        life.click("/popup", "blank")
        self.assertEqual(harness.wait_for(lambda: life.reports("popup"), "the pop-up")[0]["got"], "window")
        got = harness.wait_for(lambda: launches(life.launch_log), "the pop-up's address at the browser")
        self.assertEqual(got, ["browser https://example.com/after-fetch"])

        life.click("/popup", "download")
        saved = os.path.join(life.session.home, "Fetched", "popup.txt")
        harness.wait_for(lambda: os.path.isfile(saved) and os.path.getsize(saved) > 0, "the pop-up's download saved")
        with open(saved) as f:
            self.assertEqual(f.read(), "content of popup.txt\n")
        self.assertEqual(launches(life.launch_log), got, "the download went to the browser too")
        # One that takes its time is saved whole, though the view that
        # started it is gone.
        life.click("/popup", "slowdownload")
        slow = os.path.join(life.session.home, "Fetched", "export.ipynb")
        harness.wait_for(lambda: os.path.isfile(slow) and os.path.getsize(slow) == 12 * 1025, "the slow download saved")
        harness.wait_for(lambda: life.session.requests("/slowfile/export.ipynb"), "the slow file sent to its end")
        self.assertEqual(life.session.windows(), [life.wid], "a pop-up got a window")
        self.assertEqual(life.session.client_list(), [life.wid])
        self.assertEqual(len(life.loads("/popup")), 1, "the page was replaced")

        # One never sent anywhere is gone after ten seconds.
        life.click("/popup", "kept")
        closed = harness.wait_for(lambda: life.reports("popupclosed"), "the unsent pop-up to close", timeout=60)
        self.assertGreaterEqual(int(closed[0]["after"]), 9000)
        self.assertEqual(life.session.windows(), [life.wid], "the unsent pop-up got a window")


    def test_a_pop_up_the_page_writes_itself_is_told_as_not_opened(self):
        # A wiki's "open in new window": window.open('') then document.write.
        # Nothing can show it, so it is given up as soon as it is written
        # (not after the ten seconds of one never sent), and the user is
        # told, once.
        life = Life(self, "/popup", a11y=True)
        life.wait_loads("/popup", 1)
        heard = accessibility.Announcements(self, life.session, life.shell.pid)
        life.click("/popup", "written")
        self.assertEqual(harness.wait_for(lambda: life.reports("written"), "the page's write")[0]["got"], "window")
        closed = harness.wait_for(lambda: life.reports("writtenclosed"), "the written pop-up to go", timeout=60)
        self.assertLess(int(closed[0]["after"]), 9000, "kept as if it had never been written")
        img = life.session.wait_image(life.wid, "popup-written-note", lambda img: harness.note_in(img),
                                      "the note of the window not opened", timeout=60)
        self.assertEqual(harness.note_in(img)[0], "failure")
        told = heard.wait_for("tried to open another window")
        self.assertEqual(told, "This page tried to open another window; it was not opened.")
        holds_for(lambda: heard.texts().count(told) == 1, 3, "told once")
        self.assertEqual(life.session.windows(), [life.wid], "the written pop-up got a window")
        self.assertEqual(launches(life.launch_log), [])
        self.assertEqual(len(life.loads("/popup")), 1, "the page was replaced")

    def test_a_click_opens_one_pop_up_however_often_the_page_asks(self):
        life = Life(self, "/popup")
        life.wait_loads("/popup", 1)
        before = tree_memory_kib(life.shell)
        # A click handler that opens 500 windows and sends each to the web:
        # one window, one launch.
        life.click("/popup", "hostile")
        self.assertEqual(harness.wait_for(lambda: life.reports("hostile"), "the page's count")[0]["got"], "1")
        got = harness.wait_for(lambda: launches(life.launch_log), "the one pop-up's address at the browser")
        self.assertEqual(got, ["browser https://example.com/hostile-0"])
        holds_for(lambda: len(launches(life.launch_log)) == 1, 3, "one launch for the click")
        # The windows refused are told, by the note of a failure.
        img = life.session.wait_image(life.wid, "popup-refused-note", lambda img: harness.note_in(img),
                                      "the note of the refused windows")
        self.assertEqual(harness.note_in(img)[0], "failure")
        grown = tree_memory_kib(life.shell) - before
        note(f"memory of the process tree grew by {grown} KiB")
        self.assertLess(grown, 64 * 1024, "the click's windows were made all the same")
        # A double-click on a link with a target opens it once.
        left, top, width, height = life.box("/popup", "twice")
        life.session.activate(life.wid)
        life.session.run(["xdotool", "mousemove", "--sync", str(left + width // 2), str(top + height // 2),
                          "click", "--repeat", "2", "--delay", "120", "1"])
        harness.wait_for(lambda: len(launches(life.launch_log)) == 2, "the link at the browser")
        holds_for(lambda: len(launches(life.launch_log)) == 2, 3, "the link opened once")
        self.assertEqual(launches(life.launch_log)[1], "browser https://example.com/double-clicked")

    def test_an_export_redirected_or_answered_late_is_saved(self):
        life = Life(self, "/popup")
        life.wait_loads("/popup", 1)
        # /export/42 answers 302 to /file/report.csv, within the engine.
        life.click("/popup", "redirect")
        saved = os.path.join(life.session.home, "Fetched", "report.csv")
        harness.wait_for(lambda: os.path.isfile(saved) and os.path.getsize(saved) > 0, "the redirected export saved")
        # The engine answers after more than the ten seconds an unsent
        # pop-up is kept.
        life.click("/popup", "lateexport")
        late = os.path.join(life.session.home, "Fetched", "late.csv")
        harness.wait_for(lambda: os.path.isfile(late) and os.path.getsize(late) > 0, "the late export saved",
                         timeout=60)
        with open(late) as f:
            self.assertEqual(f.read(), "content of late.csv\n")
        self.assertEqual(launches(life.launch_log), [], "an export went to the browser")
        self.assertEqual(life.session.windows(), [life.wid], "a pop-up got a window")


def other_windows(life):
    return [w for w in life.session.windows() if w != life.wid]


def dialog_heard_as(life, name):
    """The dialog's accessible object, named as a screen reader hears it
    first, once it shows."""
    def found():
        objects = accessibility.tree(life.session, life.shell.pid)
        return [o for o in objects if o["name"] == name and o["depth"] <= 1]
    return harness.wait_for(found, f"the dialog heard as {name!r}")[0]


def leave_question(life):
    """The leave question's accessible object, once it shows."""
    return dialog_heard_as(life, "Leave this page?")


class DialogsTest(unittest.TestCase):

    def test_page_dialogs_are_the_apps_own_and_the_leave_question_stays_by_default(self):
        life = Life(self, "/dialog", a11y=True)
        life.wait_loads("/dialog", 1)
        def reload():
            life.session.activate(life.wid)
            life.session.keys("F5")
        # The page asks before it is left (after the clicks on it): Return,
        # the default answer, and Escape both stay on it.
        for button, ask, answer_key, reported in (
                ("alert", lambda: life.click("/dialog", "alert"), "Return", "alerted"),
                ("confirm", lambda: life.click("/dialog", "confirm"), "Escape", "confirmed"),
                ("prompt", lambda: life.click("/dialog", "prompt"), "ctrl+a P l a n Return", "prompted"),
                ("leave-page question", reload, "Return", None),
                ("leave-page question", reload, "Escape", None)):
            ask()
            dialog = harness.wait_for(lambda: other_windows(life), f"the {button} dialog")
            self.assertEqual(len(dialog), 1)
            titles = {w: life.session.window_title(w) for w in life.session.windows(visible=False)}
            note(f"windows while the {button} shows: {titles}")
            self.assertEqual(life.session.window_title(dialog[0]), "Quelmar")
            texts = " ".join(o["name"] + " " + o["text"] for o in accessibility.tree(life.session, life.shell.pid))
            expected = {"alert": "The notebook was saved.", "confirm": "Delete the cell?",
                        "prompt": "Name of the notebook?"}.get(button)
            if expected:
                self.assertIn(expected, texts)
                # Heard as what it asks, not as its kind ("Question").
                self.assertIn(dialog_heard_as(life, expected)["role"], ("alert", "dialog"))
            else:
                question = leave_question(life)
                note(f"the leave question for a screen reader: {question}")
                self.assertIn(question["role"], ("alert", "dialog"))
            for leak in ("127.0.0.1", "JavaScript", "http"):
                self.assertNotIn(leak, texts)
                self.assertFalse(any(leak in t for t in titles.values()), titles)
            life.session.activate(dialog[0])
            life.session.keys(*answer_key.split())
            if reported:
                harness.wait_for(lambda: life.reports(reported), f"the page to go on after {button}")
            harness.wait_for(lambda: not other_windows(life), f"the {button} dialog to go")
        self.assertEqual(life.reports("confirmed")[0]["answer"], "false")
        # What the user typed in place of the proposed name is the page's answer.
        self.assertEqual(life.reports("prompted")[0]["answer"], "Plan")
        self.assertEqual(len(life.loads("/dialog")), 1, "the page was left though the user stayed")


def busy_seconds(pids):
    """CPU time the processes have used, user and system."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rpartition(")")[2].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def engine_ended(life):
    return "EOF" in life.session.engine_lines()


class CloseTest(unittest.TestCase):

    def test_closing_a_page_that_asks_asks_first_and_staying_keeps_everything(self):
        life = Life(self, "/dialog", a11y=True)
        life.wait_loads("/dialog", 1)
        life.click("/dialog", "heading")  # a page asks only once the user has used it
        life.session.close_window(life.wid)
        dialog = harness.wait_for(lambda: other_windows(life), "the leave question on closing")
        self.assertEqual(life.session.window_title(dialog[0]), "Quelmar")
        leave_question(life)
        focused = [o for o in accessibility.tree(life.session, life.shell.pid)
                   if "focused" in o["states"] and o["role"] == "push button"]
        self.assertEqual([o["name"] for o in focused], ["Stay on page"])
        # Another close while it is up neither stacks a second question nor
        # closes behind the user's back, however long the user takes.
        life.session.close_window(life.wid)
        holds_for(lambda: life.shell.running() and len(other_windows(life)) == 1 and not engine_ended(life), 5,
                  "one question, the window and the engine, while the user decides")
        life.session.activate(dialog[0])
        life.session.keys("Return")  # the default answer: stay
        harness.wait_for(lambda: not other_windows(life), "the question to go")
        holds_for(lambda: life.shell.running() and life.session.windows() == [life.wid] and not engine_ended(life),
                  5, "the window, the page and the engine after staying")
        self.assertEqual(len(life.loads("/dialog")), 1, "the page was left though the user stayed")

        # Asked again, leaving closes as an unasked close does.
        life.session.close_window(life.wid)
        dialog = harness.wait_for(lambda: other_windows(life), "the leave question on the second close")
        life.session.activate(dialog[0])
        life.session.keys("alt+l")
        self.assertEqual(life.shell.wait_exit(), 0)
        self.assertTrue(engine_ended(life), "the engine got no end of input")

    def test_the_engine_ending_while_the_close_asks_waits_for_the_answer(self):
        """The engine ends while the close's leave question is up. The loader
        page it brings waits for the answer: leaving closes the window;
        staying then goes to it (the page asked again, as for any page that
        leaves it) with the stopped text."""
        for answer in ("leave", "stay"):
            with self.subTest(answer=answer):
                life = Life(self, "/dialog", a11y=True)
                life.wait_loads("/dialog", 1)
                life.click("/dialog", "heading")  # a page asks only once the user has used it
                life.session.close_window(life.wid)
                dialog = harness.wait_for(lambda: other_windows(life), "the leave question on closing")
                for pid in life.session.engine_pids():
                    os.kill(pid, signal.SIGKILL)
                harness.wait_for(lambda: not life.session.engine_pids(), "the engine to end")
                # The shell takes the end meanwhile; the question stays.
                holds_for(lambda: life.shell.running() and other_windows(life) == dialog, 3,
                          "the question, while the shell takes the engine's end")
                life.session.activate(dialog[0])
                if answer == "leave":
                    life.session.keys("alt+l")
                    self.assertEqual(life.shell.wait_exit(), 0)
                    continue
                life.session.keys("Return")  # the default answer: stay
                harness.wait_for(lambda: other_windows(life) != dialog, "the question to go")
                again = harness.wait_for(lambda: other_windows(life), "the page asked again for the loader page")
                life.session.activate(again[0])
                life.session.keys("alt+l")

                def told():
                    objects = accessibility.tree(life.session, life.shell.pid)
                    return any("stopped unexpectedly" in o["name"] + o["text"] for o in objects)
                harness.wait_for(told, "the stopped text on the loader page", timeout=30, interval=0.5)
                self.assertTrue(life.shell.running())

    def test_a_page_that_does_not_ask_or_cannot_answer_does_not_hold_the_close(self):
        # A page without a question; one that would ask but is stuck in a
        # loop (the click that starts it makes it one the user has used).
        for page in ("/", "/hangask"):
            with self.subTest(page=page):
                life = Life(self, page)
                life.wait_loads(page, 1)
                if page == "/hangask":
                    busy = busy_seconds(web_processes(life.shell))
                    life.click(page, "loop")
                    harness.wait_for(lambda: busy_seconds(web_processes(life.shell)) > busy + 1.0,
                                     "the page's endless loop")
                closed = time.monotonic()
                life.session.close_window(life.wid)
                self.assertEqual(life.shell.wait_exit(timeout=30), 0)
                note(f"{page}: closed {time.monotonic() - closed:.2f} s after the request")
                self.assertTrue(engine_ended(life), "the engine got no end of input")
                self.assertEqual(life.session.windows(), [], "a question was left behind")


SPELLING = {"LANG": "en_US.UTF-8", "LANGUAGE": "en_US"}


def red_marks(life, img, page, element):
    """Pixels of the spelling marks' red within an element of the window's picture."""
    x, y, _, _ = life.session.geometry(life.wid)
    left, top, width, height = life.box(page, element)
    field = img.crop((left - x, top - y, left - x + width, top - y + height))
    return sum(n for n, (r, g, b) in field.getcolors(field.width * field.height + 1)
               if r > 200 and g < 170 and b < 170 and r - g >= 80)


class SpellingTest(unittest.TestCase):

    def test_misspelt_words_are_marked_and_their_menu_offers_suggestions(self):
        life = Life(self, "/spell", env=SPELLING, a11y=True)
        life.wait_loads("/spell", 1)
        # A word that was there before: its suggestions come on the field's
        # first click, though nothing is underlined before it is edited.
        life.click("/spell", "filled", at=(70, 14), button=3)
        items = harness.wait_for(lambda: menu_items(life), "the context menu's items")
        note(f"context menu of a word never edited: {items}")
        self.assertIn("weird", items)
        life.session.keys("Escape")
        harness.wait_for(lambda: not menu_items(life), "the context menu to close")

        life.click("/spell", "text")
        life.session.run(["xdotool", "type", "--delay", "40", "wierd recieve "])
        img = life.session.wait_image(life.wid, "spelling-marks",
                                      lambda img: red_marks(life, img, "/spell", "text") >= 30,
                                      "red marks under the words")
        note(f"red pixels: {red_marks(life, img, '/spell', 'text')}")

        # On the first word, near the field's top left corner.
        life.click("/spell", "text", at=(22, 14), button=3)
        items = harness.wait_for(lambda: menu_items(life), "the context menu's items")
        note(f"context menu: {items}")
        self.assertIn("weird", items)
        for browser_item in ("Back", "Reload", "Open Link in New Window", "Inspect Element"):
            self.assertNotIn(browser_item, items)
        life.session.keys("Escape")

    def test_words_typed_where_the_pointer_never_was_are_marked(self):
        # The page puts the focus in its field; the pointer stays off the page.
        gate = os.path.join(tempfile.mkdtemp(prefix="quelmar-spell-gate-"), "ready")
        self.addCleanup(shutil.rmtree, os.path.dirname(gate), True)
        life = Life(self, "/spell-keys", env={**SPELLING, "QUELMAR_STUB_GATE": gate})
        life.session.run(["xdotool", "mousemove", "--sync", "0", "0"])
        open(gate, "w").close()
        life.wait_loads("/spell-keys", 1)
        life.session.activate(life.wid)
        life.session.run(["xdotool", "type", "--delay", "40", "wierd recieve "])
        img = life.session.wait_image(life.wid, "spelling-keys-marks",
                                      lambda img: red_marks(life, img, "/spell-keys", "text") >= 30,
                                      "red marks under the words")
        note(f"red pixels: {red_marks(life, img, '/spell-keys', 'text')}")


def menu_items(life):
    """Names of the menu items shown in an open pop-up menu of the shell."""
    objects = accessibility.tree(life.session, life.shell.pid)
    return [o["name"] for o in objects if o["role"] == "menu item" and "showing" in o["states"]]


class FocusTest(unittest.TestCase):

    def test_the_page_has_the_focus_a_screen_reader_follows(self):
        gate = os.path.join(tempfile.mkdtemp(prefix="quelmar-focus-gate-"), "ready")
        self.addCleanup(shutil.rmtree, os.path.dirname(gate), True)
        life = Life(self, "/", env={"QUELMAR_STUB_GATE": gate}, a11y=True)

        def focused_in_page():
            objects = accessibility.tree(life.session, life.shell.pid)
            focused = [o for o in objects if "focused" in o["states"]]
            return focused if any(o["role"] in ("document web", "entry", "text") for o in focused) else None

        # The loader page's body has the focus from the start.
        found = harness.wait_for(focused_in_page, "focus in the loader page", timeout=20)
        self.assertIn(("document web", "Quelmar"), [(o["role"], o["name"]) for o in found])
        open(gate, "w").close()

        def reload():
            life.session.activate(life.wid)
            life.session.keys("F5")
        # The menu command takes the keyboard into the menu bar first (F10).
        for step, action, loads in (("start", None, 1), ("a page load", reload, 2),
                                    ("a menu command", lambda: life.session.choose_menu_item(life.wid, 1), 3)):
            if action:
                action()
            life.wait_loads("/", loads)
            found = harness.wait_for(focused_in_page, f"focus in the page after {step}", timeout=20)
            note(f"focused after {step}: {[(o['role'], o['name']) for o in found]}")

if __name__ == "__main__":
    harness.main()

