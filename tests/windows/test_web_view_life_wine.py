"""The web view's own life in the Windows shell, under Wine against the
runtime double: a renderer that ends or hangs, script dialogs, pop-ups that
start blank, and the spelling items of the context menu."""
import subprocess
import sys
import time
import unittest

import test_webview_wine as webview
from wine_session import eventually, parse_test_args

ENGINE_URL = webview.ENGINE_URL
ENGINE_SHOWN = f"event NavigationCompleted {ENGINE_URL} success 1"


class WebViewLifeUnderWine(webview.ShellUnderWineCase):
    def start_on_engine_page(self, folder):
        shell = self.start_shell(folder)
        self.wait_for_log(folder, ENGINE_SHOWN)
        return shell

    def settle(self, folder):
        """Waits until the double has delivered everything raised so far (a
        permission request it answers after them: location, refused at once)."""
        refused = "permission state 2 this request only"
        count = self.log(folder).count(refused)
        folder.control("raise permission 3")
        self.wait_for_log(folder, refused, count=count + 1)

    def note(self, folder):
        """The shell's note as window_tool sees it: placement, visibility,
        whether it is above the view, text and buttons; None when none was
        ever made."""
        status, text = self.tool(folder, "note")
        self.assertEqual(status, 0, text)
        if "note none" in text:
            return None
        words = [line.split(" ", 1) for line in text.splitlines() if " " in line]
        found = {key: value for key, value in words if key != "button"}
        return {"client": tuple(int(n) for n in found["client"].split()),
                "box": tuple(int(n) for n in found["note"].split()),
                "visible": found["visible"], "top": found["top"], "text": found.get("text", ""),
                "buttons": [value for key, value in words if key == "button"], "focus": found.get("focus")}

    def told(self, folder):
        """What screen readers were told on behalf of the main window."""
        prefix = "UiaRaiseNotificationEvent QuelmarWindow 4 1 com.quelmar.desktop.message | "
        return [line[len(prefix):] for line in self.log(folder) if line.startswith(prefix)]

    def test_a_renderer_that_keeps_ending_is_reloaded_three_times_until_a_menu_command(self):
        folder = self.install()
        shell = self.start_on_engine_page(folder)
        reloaded = "This page stopped unexpectedly and was loaded again."
        for ended in range(1, 6):
            folder.control("raise process-failed 1")
            self.wait_for_log(folder, "event ProcessFailed 1", count=ended)
            self.wait_for_log(folder, ENGINE_SHOWN, count=1 + min(ended, 3))
            if ended == 1:
                # Reloaded on the loader's colour, and once back, the note
                # says so at the bottom centre over the view, heard by
                # screen readers.
                log = self.log(folder)
                at = log.index("event ProcessFailed 1")
                self.assertIn("put_DefaultBackgroundColor ff03141c", log[at:], log[at:])
                self.assertTrue(eventually(lambda: self.told(folder) == [reloaded]), self.told(folder))
                note = self.note(folder)
                self.assertEqual((note["visible"], note["top"], note["text"]), ("yes", "yes", reloaded), note)
                self.assertEqual(note["buttons"], ["Close"])
                left, top, right, bottom = note["box"]
                width, height = note["client"]
                self.assertLess(right - left, width * 0.7, note)
                self.assertLessEqual(abs((left + right) - width), 2, note)
                self.assertGreater(top, height * 0.75, note)
        self.settle(folder)
        self.assertEqual(self.log(folder).count("Reload"), 3)
        # Past the window's three reloads the page is left, which the note says.
        left_text = "This page stopped unexpectedly too often to be loaded again. Choose a page from the menu to load it."
        self.assertEqual(self.told(folder), [reloaded] * 3 + [left_text] * 2)
        self.assertEqual(self.note(folder)["text"], left_text)
        # A menu command shows the page again, and the count starts anew.
        self.menu_keys(webview.CHAT_KEYS)
        self.wait_for_log(folder, "Navigate " + ENGINE_URL, count=2)
        self.wait_for_log(folder, ENGINE_SHOWN, count=5)
        folder.control("raise process-failed 1")
        self.wait_for_log(folder, "Reload", count=4)
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)

    def test_the_note_is_reached_by_tab_and_its_close_gives_the_page_the_keyboard(self):
        folder = self.install()
        shell = self.start_on_engine_page(folder)
        self.act(folder, "activate", "main")
        self.wait_for_view(folder, "the page has the keys", lambda state: state["focus"] == "view")

        def keys(*names):
            self.session.xdotool("key", "--window", self.session.x_windows("^Quelmar$")[0], *names)

        def wait_note_focus(where):
            found = eventually(lambda: self.note(folder)["focus"] == where, limit=30)
            self.assertTrue(found, f"the keyboard is not on {where}: {self.note(folder)}; {self.log(folder)[-8:]}")

        def crash_note(count):
            """A renderer's end: the page is reloaded and the note says so.
            The keyboard goes to it well within its ten seconds."""
            folder.control("raise process-failed 1")
            self.wait_for_log(folder, ENGINE_SHOWN, count=count + 1)
            self.assertTrue(eventually(lambda: (self.note(folder) or {}).get("visible") == "yes"), self.note(folder))

        # Tab out of the page reaches the note's button; Tab out of the note
        # goes back into the page.
        crash_note(1)
        keys("Tab")
        wait_note_focus("Close")
        keys("Tab")
        self.wait_for_view(folder, "back in the page", lambda state: state["focus"] == "view")
        # Shift+Tab reaches it too; Return presses the button: the note goes
        # and the page has the keyboard, where typing goes on.
        crash_note(2)
        keys("shift+Tab")
        wait_note_focus("Close")
        keys("Return")
        self.assertTrue(eventually(lambda: self.note(folder)["visible"] == "no"), self.note(folder))
        self.wait_for_view(folder, "the page has the keys after the note's close", lambda state: state["focus"] == "view")
        typed = self.log(folder).count("key typed in the page 65")
        keys("a")
        self.wait_for_log(folder, "key typed in the page 65", count=typed + 1)
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)

    def test_a_hung_page_is_ended_by_a_menu_command_only(self):
        folder = self.install()
        shell = self.start_on_engine_page(folder)
        folder.control("raise hang")
        # The runtime says so every few seconds; waiting ends nothing.
        self.wait_for_log(folder, "event ProcessFailed 2", count=3)
        log = self.log(folder)
        for line in ("GetProcessInfos", "renderer process ended", "Reload"):
            self.assertNotIn(line, log)
        self.assertEqual(log.count("Navigate " + ENGINE_URL), 1)

        self.menu_keys(webview.CHAT_KEYS)
        self.wait_for_log(folder, "renderer process ended")
        self.wait_for_log(folder, ENGINE_SHOWN, count=2)
        log = self.log(folder)
        # Loaded once the renderer has gone, not reloaded as a crash would be.
        self.assertGreater(log.index("Navigate " + ENGINE_URL, log.index("renderer process ended")),
                           log.index("event ProcessFailed 1"))
        self.assertNotIn("Reload", log)

        # A page that answers is not ended by the next command.
        self.menu_keys(webview.CHAT_KEYS)
        self.wait_for_log(folder, ENGINE_SHOWN, count=3)
        self.assertEqual(self.log(folder).count("GetProcessInfos"), 1)

        # Nor is a busy page that came back by itself and has loaded since.
        unresponsive = self.log(folder).count("event ProcessFailed 2")
        folder.control("raise hang")
        self.wait_for_log(folder, "event ProcessFailed 2", count=unresponsive + 1)
        folder.control("raise unhang")
        shown = self.log(folder).count(ENGINE_SHOWN)
        folder.control(f"raise navigate new user {ENGINE_URL}")
        self.wait_for_log(folder, ENGINE_SHOWN, count=shown + 1)
        self.menu_keys(webview.CHAT_KEYS)
        self.wait_for_log(folder, ENGINE_SHOWN, count=shown + 2)
        self.assertEqual(self.log(folder).count("GetProcessInfos"), 1)
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)

    def test_a_busy_page_is_never_ended_under_the_user(self):
        # A page whose load never ends (an image that never does) is the
        # user's once its document has come: its hangs end nothing.
        folder = self.install()
        folder.control(f"navigation unfinished {ENGINE_URL}")
        shell = self.start_shell(folder)
        self.wait_for_log(folder, f"navigation goes on loading {ENGINE_URL}")
        folder.control("raise hang")
        self.wait_for_log(folder, "event ProcessFailed 2", count=3)
        folder.control("raise unhang")
        self.settle(folder)
        log = self.log(folder)
        for line in ("GetProcessInfos", "renderer process ended", "Reload"):
            self.assertNotIn(line, log)
        self.assertEqual(log.count("Navigate " + ENGINE_URL), 1)
        self.close_and_wait(folder, shell)

        # One that came back, which nothing tells, answers the next menu
        # command's probe: it is asked to leave, not ended, and staying
        # keeps it, through later hangs as well.
        asked = "event ScriptDialogOpening beforeunload"
        folder = self.install()
        folder.control(f"navigation asks-to-leave {ENGINE_URL}")
        shell = self.start_on_engine_page(folder)
        folder.control("raise hang")
        self.wait_for_log(folder, "event ProcessFailed 2", count=2)
        folder.control("raise unhang")
        self.menu_keys(webview.CHAT_KEYS)
        self.assertIn("text Leave this page?", self.answer_dialog(folder, "return"))
        self.wait_for_log(folder, "script dialog answered beforeunload: false")
        unresponsive = self.log(folder).count("event ProcessFailed 2")
        folder.control("raise hang")
        self.wait_for_log(folder, "event ProcessFailed 2", count=unresponsive + 2)
        folder.control("raise unhang")
        self.settle(folder)
        log = self.log(folder)
        self.assertNotIn("GetProcessInfos", log)
        self.assertEqual(log.count(ENGINE_SHOWN), 1)
        # Leaving, the menu's page comes, in the same renderer.
        self.menu_keys(webview.CHAT_KEYS)
        self.wait_for_log(folder, asked, count=2)
        self.answer_dialog(folder)
        self.wait_for_log(folder, ENGINE_SHOWN, count=2)
        self.assertNotIn("GetProcessInfos", self.log(folder))
        self.assertIsNone(shell.poll(), "the shell ended")
        self.act(folder, "close")
        self.wait_for_log(folder, asked, count=3)
        self.answer_dialog(folder)
        self.assertEqual(shell.wait(timeout=120), 0, folder.ending_report(shell))
        self.assertNoFault(folder)
        self.assertNothingUnimplemented(folder)

    def answer_dialog(self, folder, *answer):
        """What the dialog titled Quelmar showed (text, owner, field), once
        answered as `answer` says (window_tool's words)."""
        def answered():
            try:
                status, output = self.tool(folder, "dialog", *answer, timeout=30)
            except subprocess.TimeoutExpired:
                return None  # asked while the dialog was being made; again
            return output if status == 0 else None
        output = eventually(answered, limit=120)
        self.assertTrue(output, "no dialog titled Quelmar")
        return output

    def test_page_dialogs_are_the_app_s_own(self):
        folder = self.install()
        shell = self.start_on_engine_page(folder)
        log = self.log(folder)
        self.assertLess(log.index("Settings.put_AreDefaultScriptDialogsEnabled 0"),
                        log.index("Navigate " + webview.LOADER_URL))
        leave = "Leave this page?"
        # (what the page asks, how the user answers, the dialog's text and
        # field, what the page's script gets)
        cases = [
            ("alert Saved.", (), "Saved.", None, "alert: undefined"),
            ("confirm Delete this notebook?", (), "Delete this notebook?", None, "confirm: true"),
            ("confirm Delete this notebook?", ("cancel",), "Delete this notebook?", None, "confirm: false"),
            ("prompt New name:|Untitled", ("type", "Report 2"), "New name:", "Untitled", "prompt: 'Report 2'"),
            ("prompt New name:|Untitled", ("cancel", "type", "Report 3"), "New name:", "Untitled", "prompt: null"),
            ("beforeunload", (), leave, None, "beforeunload: true"),
            ("beforeunload", ("cancel",), leave, None, "beforeunload: false"),
            # Return, as the user presses it, takes the safe answer.
            ("beforeunload", ("return",), leave, None, "beforeunload: false"),
        ]
        for event, answer, text, field, got in cases:
            with self.subTest(event=event, answer=answer):
                start = len(self.log(folder))
                folder.control("raise script-dialog " + event)
                output = self.answer_dialog(folder, *answer)
                self.assertIn("text " + text, output)
                self.assertIn("owner main", output)
                self.assertNotIn("127.0.0.1", output)
                if field is not None:
                    self.assertIn("field " + field, output)
                if text == leave:
                    self.assertIn("default Stay on page", output)
                    self.assertIn("focus Stay on page", output)
                self.assertTrue(eventually(lambda: any(line.startswith("script dialog answered")
                                                       for line in self.log(folder)[start:]), limit=60))
                answers = [line for line in self.log(folder)[start:] if line.startswith("script dialog answered")]
                self.assertEqual(answers, ["script dialog answered " + got])
        self.assertFalse([line for line in self.log(folder) if line.startswith("runtime script dialog shown")])
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)

    def test_closing_asks_a_page_that_asks_and_only_such_a_page(self):
        asked = "event ScriptDialogOpening beforeunload"
        # A page without a question closes at once, as before.
        folder = self.install()
        shell = self.start_on_engine_page(folder)
        self.close_and_wait(folder, shell)
        self.assertNotIn(asked, self.log(folder))

        # One that asks: staying keeps the window, however long after, and
        # a second close while the question is up asks nothing more.
        folder = self.install()
        folder.control(f"navigation asks-to-leave {ENGINE_URL}")
        shell = self.start_on_engine_page(folder)
        self.act(folder, "close")
        self.wait_for_log(folder, asked)
        self.act(folder, "close")
        # The bound on the page's answer does not close behind a user who is
        # being asked.
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            self.assertIsNone(shell.poll(), "the window closed while the user was asked")
            time.sleep(0.2)
        output = self.answer_dialog(folder, "return")
        self.assertIn("text Leave this page?", output)
        self.assertIn("owner main", output)
        self.wait_for_log(folder, "script dialog answered beforeunload: false")
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.assertIsNone(shell.poll(), "the window closed though the user stayed")
            time.sleep(0.2)
        self.assertEqual(self.log(folder).count(asked), 1, "a second close asked again")
        self.settle(folder)
        # Asked again, leaving closes.
        self.act(folder, "close")
        self.wait_for_log(folder, asked, count=2)
        self.answer_dialog(folder)
        self.assertEqual(shell.wait(timeout=120), 0, folder.ending_report(shell))
        self.assertIn("script dialog answered beforeunload: true", self.log(folder))
        self.assertNoFault(folder)

        # A hung page cannot answer: the close goes on without it.
        folder = self.install()
        folder.control(f"navigation asks-to-leave {ENGINE_URL}")
        shell = self.start_on_engine_page(folder)
        folder.control("raise hang")
        self.wait_for_log(folder, "renderer hung")
        self.close_and_wait(folder, shell)
        self.assertNotIn(asked, self.log(folder))
        self.assertNothingUnimplemented(folder)


    def test_the_engine_stopping_while_a_close_asks_waits_for_the_user_s_answer(self):
        """The engine stops while the close's leave question is up. The
        loader page it brings waits for the answer: leaving closes the
        window; staying then goes to it (asking the page again, as every
        navigation away does) and shows the stopped text."""
        asked = "event ScriptDialogOpening beforeunload"
        for answer in ("leave", "stay"):
            with self.case(answer):
                folder = self.install()
                folder.control(f"navigation asks-to-leave {ENGINE_URL}")
                shell = self.start_shell(folder, {"QUELMAR_TEST_ENGINE": "exit-when-told"})
                self.wait_for_log(folder, ENGINE_SHOWN)
                self.act(folder, "close")
                self.wait_for_log(folder, asked)
                with open(folder.file("engine-exit"), "w"):
                    pass
                self.assertTrue(eventually(lambda: self.tool(folder, "running", "quelmar-backend.exe")[1].strip()
                                           == "no"), "the engine did not end")
                # The shell takes the end at once, and tells the text as it
                # does so; past a bound, the question is answered anyway.
                eventually(lambda: webview.STOPPED_TEXT in " ".join(self.told(folder)), limit=10)
                if answer == "leave":
                    self.answer_dialog(folder)
                    self.assertEqual(shell.wait(timeout=60), 0, folder.ending_report(shell))
                    self.assertEqual(self.log(folder).count("Navigate " + webview.LOADER_URL), 1,
                                     "the loader page was loaded instead of closing")
                    self.assertNoFault(folder)
                    continue
                self.answer_dialog(folder, "cancel")
                self.wait_for_log(folder, "script dialog answered beforeunload: false")
                self.wait_for_log(folder, asked, count=2)
                self.answer_dialog(folder)
                shown = eventually(lambda: any(line.startswith(webview.SHOWN_ON_LOADER + webview.STOPPED_TEXT)
                                               for line in self.log(folder)))
                self.assertTrue(shown, f"the stopped text was not shown; record: {self.log(folder)}")
                self.assertTrue(eventually(lambda: webview.STOPPED_TEXT in " ".join(self.told(folder))))
                self.assertIsNone(shell.poll(), "the shell ended")
                self.close_and_wait(folder, shell)


    def test_a_close_while_the_shell_s_page_loads_neither_asks_again_nor_waits(self):
        """The page agreed to be left as the shell's navigation away from it
        started; a close while that page loads closes, without a second
        question that would cancel the load under the user."""
        asked = "event ScriptDialogOpening beforeunload"
        folder = self.install(control=[f"navigation asks-to-leave {ENGINE_URL}",
                                       f"navigation delay held {webview.LOADER_URL}"])
        shell = self.start_shell(folder, {"QUELMAR_TEST_ENGINE": "exit-when-told"})
        self.wait_for_log(folder, ENGINE_SHOWN)
        with open(folder.file("engine-exit"), "w"):
            pass
        self.wait_for_log(folder, asked)  # the loader page's navigation asks
        self.answer_dialog(folder)
        self.wait_for_log(folder, "navigation held " + webview.LOADER_URL, count=2)  # the first at start
        self.act(folder, "close")
        self.assertEqual(shell.wait(timeout=60), 0, folder.ending_report(shell))
        self.assertEqual(self.log(folder).count(asked), 1, "asked again")
        self.assertNoFault(folder)


    def test_a_close_while_a_navigation_s_leave_question_is_up_joins_that_question(self):
        """The loader page's navigation (the engine stopped) asks the page;
        a close meanwhile asks nothing more and never closes behind the user
        however long they take: staying keeps the window, leaving closes."""
        asked = "event ScriptDialogOpening beforeunload"
        for answer in ("stay", "leave"):
            with self.case(answer):
                folder = self.install(control=[f"navigation asks-to-leave {ENGINE_URL}"])
                shell = self.start_shell(folder, {"QUELMAR_TEST_ENGINE": "exit-when-told"})
                self.wait_for_log(folder, ENGINE_SHOWN)
                with open(folder.file("engine-exit"), "w"):
                    pass
                self.wait_for_log(folder, asked)
                self.act(folder, "close")
                # Past the bound on the page's answer, and longer.
                deadline = time.monotonic() + 6
                while time.monotonic() < deadline:
                    self.assertIsNone(shell.poll(), "the shell ended while the user was asked")
                    self.assertEqual(self.tool(folder, "info")[0], 0, "the window closed while the user was asked")
                    time.sleep(0.2)
                self.assertEqual(self.log(folder).count(asked), 1, "the close asked again")
                if answer == "leave":
                    self.answer_dialog(folder)
                    self.assertEqual(shell.wait(timeout=60), 0, folder.ending_report(shell))
                    self.assertEqual(self.log(folder).count(asked), 1, "asked again after leaving")
                    self.assertNoFault(folder)
                    continue
                self.answer_dialog(folder, "cancel")
                self.wait_for_log(folder, "script dialog answered beforeunload: false")
                deadline = time.monotonic() + 2
                while time.monotonic() < deadline:
                    self.assertIsNone(shell.poll(), "the window closed though the user stayed")
                    time.sleep(0.2)
                # A later close is its own, and asks.
                self.act(folder, "close")
                self.wait_for_log(folder, asked, count=2)
                self.answer_dialog(folder)
                self.assertEqual(shell.wait(timeout=60), 0, folder.ending_report(shell))
                self.assertNoFault(folder)


if __name__ == "__main__":
    webview.ARGS, rest = parse_test_args("--source")
    unittest.main(argv=[sys.argv[0], *rest])
