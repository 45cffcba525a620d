"""The whole Windows shell under Wine with the test engine and the WebView2
runtime double: window and menu bar, navigation, menu commands, second starts
and hand-over messages, exit."""
import sys
import unittest

from wine_session import DOUBLE_LOG, InstallFolder, WineSession, eventually, parse_test_args

ARGS = None
ENGINE_URL = "http://127.0.0.1:8799/"
LOADER = "Navigate https://quelmar.localhost/index.html"
LOG = DOUBLE_LOG
# What the shell's restore and focus ask of the web view.
RESTORE = "NotifyParentWindowPositionChanged"
FOCUS = "MoveFocus 0"
# F10 enters the menu bar, Down opens "Quelmar" on its first item.
CHAT_KEYS = ["F10", "Down", "Return"]
SETUP_KEYS = ["F10", "Down", "Down", "Return"]


class ShellUnderWine(unittest.TestCase):
    def setUp(self):
        self.session = WineSession(ARGS.wine_run, ARGS.prefix).__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)

    def install(self, with_engine=True):
        folder = InstallFolder(ARGS.tests, ARGS.build, with_engine)
        self.addCleanup(folder.remove)
        return folder

    def start_shell(self, folder):
        shell = self.session.start(folder.file("quelmar.exe"), cwd=folder.path,
                                   env={"QUELMAR_TEST_ENGINE_URL": ENGINE_URL})
        self.assertTrue(eventually(lambda: LOADER in folder.lines(LOG)), "the loader page was never asked for")
        return shell

    def tool(self, folder, *args):
        return self.session.window_tool(folder, *args)

    def wait_for_log(self, folder, line, count=1):
        found = eventually(lambda: folder.lines(LOG).count(line) >= count)
        self.assertTrue(found, f"{line!r} x{count} never logged; log: {folder.lines(LOG)}")

    def close_and_wait(self, folder, shell):
        self.assertEqual(self.tool(folder, "close")[0], 0)
        self.assertEqual(shell.wait(timeout=120), 0, folder.ending_report(shell))
        # Nothing the runtime would have refused (webview2_double/strictness.h).
        self.assertEqual([line for line in folder.lines(LOG) if line.startswith("fault: ")], [])

    def test_window_menu_navigation_and_exit(self):
        folder = self.install()
        shell = self.start_shell(folder)
        self.wait_for_log(folder, "Navigate " + ENGINE_URL)
        self.assertTrue(eventually(lambda: self.session.x_windows("^Quelmar$")), "no X window titled Quelmar")

        status, info = self.tool(folder, "info")
        self.assertEqual(status, 0, info)
        self.assertEqual(info.splitlines()[:2], ["client 1180 820", "menu-bar yes"])

        # Through the menu bar with the keyboard: the second item, then the first.
        self.menu_keys(SETUP_KEYS)
        self.wait_for_log(folder, "Navigate " + ENGINE_URL + "setup")
        self.menu_keys(CHAT_KEYS)
        self.wait_for_log(folder, "Navigate " + ENGINE_URL, count=2)

        report = folder.lines("engine-report.txt")
        self.assertEqual([line for line in report if line.startswith(("start", "argc", "cwd"))][1:],
                         ["argc 1", "cwd " + self.session_path(folder.path)])
        self.close_and_wait(folder, shell)
        self.assertIn("stdin-eof", folder.lines("engine-report.txt"))
        self.assertTrue(eventually(lambda: self.tool(folder, "running", "quelmar-backend.exe")[1].strip() == "no"),
                        "the engine outlived the shell")

    def test_second_start_and_hand_over_messages(self):
        folder = self.install()
        shell = self.start_shell(folder)
        self.wait_for_log(folder, "Navigate " + ENGINE_URL)

        # The second start lets the running instance take the foreground before
        # it hands over. Wine does not enforce foreground locks, so this is
        # read from the second start's own calls (Wine's relay trace).
        owner = self.tool(folder, "owner")[1].strip()
        self.assertRegex(owner, "^[0-9a-f]{8}$")
        self.session.run("reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
                         "user32.AllowSetForegroundWindow;user32.SendMessageTimeoutW", "/f")
        status, trace = self.session.run(folder.file("quelmar.exe"), "--extra", "two words", "a|b", cwd=folder.path,
                                         env={"WINEDEBUG": "-all,trace+relay"})
        self.assertEqual(status, 0)
        calls = [line.split(":Call user32.", 1)[1] for line in trace.splitlines() if ":Call user32." in line]
        self.assertEqual([call.split("(")[0] for call in calls], ["AllowSetForegroundWindow", "SendMessageTimeoutW"],
                         trace[-3000:])
        self.assertTrue(calls[0].startswith(f"AllowSetForegroundWindow({owner})"), calls)
        self.assertIn(",0000004a,", calls[1])  # WM_COPYDATA
        self.wait_for_log(folder, RESTORE)
        self.wait_for_log(folder, FOCUS)
        self.assertEqual(len([line for line in folder.lines("engine-report.txt") if line.startswith("start")]), 1,
                         "a second start launched an engine")

        # Each message is answered before the next is sent, and the callback's
        # work is queued in order: when a later message's restore shows, an
        # ignored earlier one would have shown before it.
        sends = [("7", "2f746d7000612062", 1),        # another kind: ignored
                 ("1543", "2f746d7000612062", 2),     # "/tmp\0a b"
                 ("1542", "2f746d707c617c62", 3),     # "/tmp|a|b"
                 ("1543", "null", 4),                 # empty, no data pointer
                 ("1543", "ff00fe80c3", 5),           # invalid UTF-8
                 ("1", "00", 5),                      # another kind again
                 ("1542", "", 6)]
        for kind, payload, restores in sends:
            status, answer = self.tool(folder, "copydata", kind, payload)
            self.assertEqual((status, answer.split()[:2]), (0, ["answer", "1"]), (kind, payload))
            if restores > 1:
                self.wait_for_log(folder, RESTORE, restores)
                self.assertEqual(folder.lines(LOG).count(RESTORE), restores, (kind, payload))

        # A hand-over carries a folder and arguments: a payload over 1 MiB or
        # 32768 pieces is refused unread, answered 2 (no use trying again);
        # the limits themselves are taken. Answered in order, so the last
        # one's restore comes after any a refused one would have caused.
        # (Wine itself delivers no WM_COPYDATA of 2 MiB or more: the sender's
        # SendMessageTimeoutW fails, so larger ones cannot be tried here.)
        restores = folder.lines(LOG).count(RESTORE)
        for payload, answer in ((f"repeat:{(1 << 20) + 1}:61", "2"), (f"repeat:{(1 << 20) + 1}:00", "2"),
                                ("repeat:32768:00", "2"), ("repeat:32767:00", "1"), (f"repeat:{1 << 20}:61", "1")):
            status, text = self.tool(folder, "copydata", "1543", payload)
            self.assertEqual((status, text.split()[:2]), (0, ["answer", answer]), payload)
        self.wait_for_log(folder, RESTORE, restores + 2)
        self.assertEqual(folder.lines(LOG).count(RESTORE), restores + 2)
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)

    def test_missing_engine_is_reported_on_the_loader_page(self):
        folder = self.install(with_engine=False)
        shell = self.start_shell(folder)
        failure = eventually(lambda: [line for line in folder.lines(LOG) if line.startswith("ExecuteScript ")])
        self.assertTrue(failure, "no failure text was shown")
        self.assertIn("Could not start Quelmar's engine: ", failure[0])
        self.assertIn(" (os error 2)", failure[0])
        self.close_and_wait(folder, shell)
        self.assertEqual([line for line in folder.lines(LOG) if line.startswith("Navigate")], [LOADER])

    def menu_keys(self, keys):
        window = eventually(lambda: self.session.x_windows("^Quelmar$"))
        self.assertTrue(window, "no X window titled Quelmar")
        self.session.xdotool("windowfocus", "--sync", window[0])
        self.session.xdotool("key", "--window", window[0], *keys)

    def session_path(self, unix_path):
        """The Windows form of a path in the prefix's Z: drive."""
        return "Z:" + unix_path.replace("/", "\\")


if __name__ == "__main__":
    ARGS, rest = parse_test_args()
    unittest.main(argv=[sys.argv[0], *rest])
