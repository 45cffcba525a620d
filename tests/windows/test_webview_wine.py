"""The WebView2 adapter under Wine: against the runtime double (what the shell
asks of the runtime, and what it does with what the runtime raises), against
the SDK's own loader with no runtime installed, and at 150 % display scale."""
import http.server
import io
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

from wine_session import DOUBLE_LOG, InstallFolder, WineSession, eventually, parse_test_args

ARGS = None
ENGINE_URL = "http://127.0.0.1:8799/"
LOADER_URL = "https://quelmar.localhost/index.html"
LOADER_DONE = f"event NavigationCompleted {LOADER_URL} success 1"
SCRIPT_START = "ExecuteScript document.getElementById('e').textContent = "
SHOWN_ON_LOADER = f'script ran in {LOADER_URL}: "'  # the double's word for a text the loader page shows
STOPPED_TEXT = "Quelmar's engine stopped unexpectedly (exit status 3)."
REPORT = "engine-report.txt"  # what the test engine saw
CHAT_KEYS = ["F10", "Down", "Return"]  # the menu bar's first command
SETUP_KEYS = ["F10", "Down", "Down", "Return"]
RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"


class ShellUnderWineCase(unittest.TestCase):
    """A Wine session per test, with the helpers every test here uses."""
    screen = None

    def setUp(self):
        self.session = WineSession(ARGS.wine_run, ARGS.prefix, screen=self.screen).__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)

    def install(self, **options):
        folder = InstallFolder(ARGS.tests, ARGS.build, **options)
        self.addCleanup(folder.remove)
        return folder

    def start_shell(self, folder, env=None):
        return self.session.start(folder.file("quelmar.exe"), cwd=folder.path,
                                  env={"QUELMAR_TEST_ENGINE_URL": ENGINE_URL, **(env or {})})

    def tool(self, folder, *args, timeout=120):
        return self.session.window_tool(folder, *args, timeout=timeout)

    def act(self, folder, *args):
        """Runs the window tool for its effect; its output tells why it failed."""
        status, output = self.tool(folder, *args)
        self.assertEqual(status, 0, f"window_tool {' '.join(args)}: {output}")

    def log(self, folder):
        return folder.lines(DOUBLE_LOG)

    def told_at(self, log, text):
        """Where in the record screen readers were told a text starting so."""
        prefix = "UiaRaiseNotificationEvent QuelmarWindow 4 1 com.quelmar.desktop.message | " + text
        return [i for i, line in enumerate(log) if line.startswith(prefix)]

    def wait_for_log(self, folder, line, count=1):
        found = eventually(lambda: self.log(folder).count(line) >= count)
        self.assertTrue(found, f"{line!r} x{count} never recorded; record: {self.log(folder)}")

    def case(self, label):
        """A subtest that leaves no program of the session behind it, so that
        a failed case does not make the next start a second instance."""
        test = self

        class Case:
            def __enter__(self):
                self.subtest = test.subTest(label)
                self.subtest.__enter__()

            def __exit__(self, *exc):
                test.session.stop_programs()
                return self.subtest.__exit__(*exc)
        return Case()

    def close_and_wait(self, folder, shell):
        self.act(folder, "close")
        self.assertEqual(shell.wait(timeout=120), 0, folder.ending_report(shell))
        self.assertNoFault(folder)

    def dismiss_message_box(self, folder):
        """The text of the shell's message box, which is then answered with OK."""
        def answered():
            try:
                status, text = self.tool(folder, "dialog", timeout=30)
            except subprocess.TimeoutExpired:
                return None  # asked while the box was still being made; again
            return text if status == 0 else None
        answer = eventually(answered, limit=180)
        self.assertTrue(answer, "no message box titled Quelmar")
        return answer

    def shell_output(self, shell):
        shell.output.seek(0)
        return shell.output.read().decode("utf-8", "replace")

    def window_colours(self, x_window):
        """(count, colour) of an X window's pixels, commonest first."""
        from PIL import Image
        shot = subprocess.run(["import", "-window", x_window, "png:-"], env=self.session.env,
                              capture_output=True, timeout=60, check=True).stdout
        with Image.open(io.BytesIO(shot)) as image:
            rgb = image.convert("RGB")
            return sorted(rgb.getcolors(rgb.width * rgb.height + 1), reverse=True)

    def menu_keys(self, keys):
        window = eventually(lambda: self.session.x_windows("^Quelmar$"))
        self.assertTrue(window, "no X window titled Quelmar")
        self.session.xdotool("windowfocus", "--sync", window[0])
        self.session.xdotool("key", "--window", window[0], *keys)

    def view(self, folder):
        """The shell's window as window_tool sees it: client size, the view's
        child window's placement in it, its visibility, and where the
        keyboard focus is."""
        status, text = self.tool(folder, "view")
        self.assertEqual(status, 0, text)
        words = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
        return {"client": tuple(int(n) for n in words["client"].split()),
                "view": tuple(int(n) for n in words["view"].split()) if words["view"] != "none" else None,
                "visible": words.get("visible"), "focus": words.get("focus")}

    def wait_for_view(self, folder, what, condition):
        """The view's state once `condition` holds for it (a failure names `what`)."""
        found = eventually(lambda: (lambda state: state if condition(state) else None)(self.view(folder)), limit=30)
        self.assertTrue(found, f"{what}: {self.view(folder)}; record: {self.log(folder)[-15:]}")
        return found

    def wait_until_filled(self, folder, what):
        """The view covers the whole client area and is shown."""
        return self.wait_for_view(folder, what, lambda state: state["visible"] == "yes" and
                                  state["view"] == (0, 0, *state["client"]) and state["client"][0] > 0)

    def assertNothingUnimplemented(self, folder):
        self.assertEqual([line for line in self.log(folder) if line.startswith("not implemented")], [])

    def assertNoFault(self, folder):
        """Nothing the runtime would have refused: a call off its thread or
        without a single-threaded apartment, after Close, or a message loop
        run inside one of its handlers."""
        self.assertEqual([line for line in self.log(folder) if line.startswith("fault: ")], [])

    def environments(self, folder):
        return [line for line in self.log(folder) if line.startswith("CreateCoreWebView2EnvironmentWithOptions")]



class WebViewUnderWine(ShellUnderWineCase):
    def test_a_run_with_the_engine(self):
        folder = self.install()
        shell = self.start_shell(folder)
        self.wait_for_log(folder, "Navigate " + ENGINE_URL)
        self.wait_for_log(folder, f"event NavigationCompleted {ENGINE_URL} success 1")
        log = self.log(folder)

        # The loader page, byte for byte as stored, with no content-security header.
        with open(os.path.join(ARGS.source, "ui", "index.html"), "rb") as page:
            stored = page.read()
        responses = [line for line in log if line.startswith("response ")]
        self.assertEqual(responses, [f"response 200 OK [Content-Type: text/html] {stored.hex()}"])
        self.assertLess(log.index(f"event WebResourceRequested {LOADER_URL}"), log.index(LOADER_DONE))

        # The runtime's profile and caches go to the user's local application
        # data, in a folder named for the application.
        local = self.session.run("cmd.exe", "/c", "echo", "%LOCALAPPDATA%")[1].strip()
        self.assertEqual(self.environments(folder), [
            f"CreateCoreWebView2EnvironmentWithOptions (null) {local}\\com.quelmar.desktop\\WebView2 (no options)"])

        # Settings before the first page; the loader's colour from the first frame.
        for setting in ("Settings.put_AreDevToolsEnabled 0", "Settings.put_AreHostObjectsAllowed 0",
                        "Settings.put_IsWebMessageEnabled 1", "put_DefaultBackgroundColor ff03141c"):
            with self.subTest(setting=setting):
                self.assertIn(setting, log)
                self.assertLess(log.index(setting), log.index("Navigate " + LOADER_URL))
        self.assertNotIn("Settings.put_AreDefaultContextMenusEnabled 0", log)
        # The ready line leads to the engine's page; nothing meant for the
        # loader page runs there.
        self.assertEqual([line for line in log if line.startswith("Navigate ")],
                         ["Navigate " + LOADER_URL, "Navigate " + ENGINE_URL])
        self.assertEqual([line for line in log if line.startswith("ExecuteScript")], [])

        # What pages ask for: no window, no permission but those the app
        # reaches the desktop with (test_pages_wine.py).
        folder.control("raise window.open https://example.com/pop-up")
        self.wait_for_log(folder, "event NewWindowRequested https://example.com/pop-up")
        self.wait_for_log(folder, "no window opened")
        for count, kind in enumerate(("3", "6"), 1):  # location, clipboard reading
            with self.subTest(permission=kind):
                folder.control(f"raise permission {kind}")
                self.wait_for_log(folder, f"event PermissionRequested {kind} {ENGINE_URL}")
                self.wait_for_log(folder, "permission state 2 this request only", count=count)
        self.assertNotIn("permission prompt shown", self.log(folder))

        # The view covers the window, painted with the colour under the page:
        # white from the first engine page on.
        self.assertEqual(self.window_colours(self.session.x_windows("^Quelmar$")[0])[0][1], (0xFF, 0xFF, 0xFF))

        # The view follows the window's moves.
        moves = self.log(folder).count("NotifyParentWindowPositionChanged")
        self.act(folder, "move", "40", "30")
        self.wait_for_log(folder, "NotifyParentWindowPositionChanged", count=moves + 1)

        # Keyboard focus follows the window's activation.
        other = self.session.start(folder.file("window_tool.exe"), "hold", "Other", cwd=folder.path)
        self.assertTrue(eventually(lambda: self.tool(folder, "activate", "Other")[0] == 0), "no other window")
        focus_moves = self.log(folder).count("MoveFocus 0")
        self.act(folder, "activate", "main")
        self.wait_for_log(folder, "MoveFocus 0", count=focus_moves + 1)
        other.kill()

        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)
        # At exit the view is closed: the runtime lets go of its processes
        # and of the shell's handlers there and then.
        self.assertIn("handlers released", self.log(folder))

    def test_the_view_fills_the_window_and_has_the_keys(self):
        folder = self.install()
        shell = self.start_shell(folder)
        self.wait_for_log(folder, f"event NavigationCompleted {ENGINE_URL} success 1")
        # From the start the page has the keyboard focus.
        start = self.wait_until_filled(folder, "at start")
        self.assertEqual(start["client"], (1180, 820))
        self.assertEqual(self.wait_for_view(folder, "focus at start", lambda state: state["focus"] == "view")["focus"],
                         "view")

        # Whatever changes the window's size, the view follows.
        self.act(folder, "resize", "900", "700")
        resized = self.wait_until_filled(folder, "resized")
        self.assertLess(resized["client"][0], 1180)
        self.act(folder, "show", "max")
        self.assertGreater(self.wait_until_filled(folder, "maximised")["client"][0], 1180)
        self.act(folder, "show", "restore")
        self.assertEqual(self.wait_until_filled(folder, "restored")["client"], resized["client"])
        # Minimised, the view is hidden (the runtime stops rendering it); restored, it is back.
        self.act(folder, "show", "min")
        self.wait_for_view(folder, "minimised", lambda state: state["visible"] == "no")
        self.act(folder, "show", "restore")
        self.assertEqual(self.wait_until_filled(folder, "restored from minimised")["client"], resized["client"])
        self.wait_for_view(folder, "focus after restoring", lambda state: state["focus"] == "view")
        folder.control("raise fullscreen 1")
        self.wait_for_log(folder, "event ContainsFullScreenElementChanged 1")
        self.wait_for_view(folder, "fullscreen", lambda state: state["client"][0] > 1180 and
                           state["view"] == (0, 0, *state["client"]))
        folder.control("raise fullscreen 0")
        self.wait_for_log(folder, "event ContainsFullScreenElementChanged 0")
        self.assertEqual(self.wait_until_filled(folder, "back from fullscreen")["client"], resized["client"])
        # Moved to a display at 150 %: the window grows to keep its logical size.
        self.act(folder, "dpi", "144")
        self.wait_for_view(folder, "display scale changed", lambda state: state["client"][0] > resized["client"][0] and
                           state["visible"] == "yes" and state["view"] == (0, 0, *state["client"]))

        # Another window takes the keys; back in ours, they go to the page.
        other = self.session.start(folder.file("window_tool.exe"), "hold", "Other", cwd=folder.path)
        self.assertTrue(eventually(lambda: self.tool(folder, "activate", "Other")[0] == 0), "no other window")
        self.wait_for_view(folder, "another window active", lambda state: state["focus"] != "view")
        self.act(folder, "activate", "main")
        self.wait_for_view(folder, "activated", lambda state: state["focus"] == "view")
        self.session.xdotool("key", "--window", self.session.x_windows("^Quelmar$")[0], "ctrl+equal", "a")
        # The page's script reports Ctrl+= left alone at once; the shell zooms.
        self.wait_for_log(folder, "event AcceleratorKeyPressed 187 ctrl down")
        folder.control("raise web-message quelmar-key 187 100 left")
        self.wait_for_log(folder, "key typed in the page 65")
        self.wait_for_log(folder, "put_ZoomFactor 1.10")
        other.kill()
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)

    def test_the_shell_s_own_pages_answer_every_kind_of_request(self):
        folder = self.install()
        shell = self.start_shell(folder)
        self.wait_for_log(folder, f"event NavigationCompleted {ENGINE_URL} success 1")
        # (kind, address, who answers with what): the shell's origin, whatever
        # the page asks for there, is answered by the shell; the rest goes to
        # the network (the engine).
        cases = [
            ("script", LOADER_URL, "200 host"),
            ("stylesheet", LOADER_URL, "200 host"),
            ("image", LOADER_URL, "200 host"),
            ("fetch", LOADER_URL, "200 host"),
            ("xhr", LOADER_URL + "?v=2#top", "200 host"),
            ("script", "https://quelmar.localhost/missing.js", "200 host"),  # the loader page stands in
            ("document", "https://quelmar.localhost", "200 host"),
            ("script", ENGINE_URL + "app.js", "200 network"),
            ("fetch", "https://quelmar.localhost.example.com/index.html", "200 network"),
        ]
        for kind, address, answer in cases:
            with self.subTest(kind=kind, address=address):
                asked = f"resource {kind} " + address.split("#")[0] + ("/" if address.count("/") == 2 else "") + " "
                folder.control(f"raise request {kind} {address}")
                answered = eventually(lambda: [line for line in self.log(folder) if line.startswith(asked)])
                self.assertEqual(answered, [asked + answer])
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)

    def test_a_window_closed_before_its_view_came(self):
        folder = self.install(control=["controller delay 4000"])
        shell = self.start_shell(folder)
        self.wait_for_log(folder, "CreateCoreWebView2Controller")
        self.act(folder, "close")
        self.assertEqual(shell.wait(timeout=120), 0, folder.ending_report(shell))
        # The creation ended with the window, inside its destruction; nothing
        # is asked for again and nobody is told.
        self.assertIn("controller completed 0x80004004", self.log(folder))
        self.assertEqual(len(self.environments(folder)), 1)
        self.assertNoFault(folder)

    def test_failure_texts_wait_for_the_loader_page(self):
        cases = [
            ("engine missing", {"with_engine": False}, {}, "Could not start Quelmar's engine: "),
            ("engine ends before announcing", {}, {"QUELMAR_TEST_ENGINE": "exit"}, "Quelmar's engine did not start."),
        ]
        for label, install, env, text in cases:
            with self.case(label):
                folder = self.install(**install)
                shell = self.start_shell(folder, env)
                self.wait_for_log(folder, LOADER_DONE)
                scripts = eventually(lambda: [i for i, line in enumerate(self.log(folder))
                                              if line.startswith("ExecuteScript")])
                self.assertTrue(scripts, f"no failure text was shown; record: {self.log(folder)}")
                log = self.log(folder)
                self.assertEqual(len(scripts), 1, log)
                self.assertTrue(log[scripts[0]].startswith(SCRIPT_START + '"' + text), log[scripts[0]])
                self.assertGreater(scripts[0], log.index(LOADER_DONE))
                self.close_and_wait(folder, shell)

    def test_failure_texts_reach_the_loaded_loader_page_in_every_order(self):
        """However the navigations around it interleave, the text is run once,
        after the loader page's own navigation has completed, into that page."""
        navigate_loader = "Navigate " + LOADER_URL
        loader_starts = f"event NavigationStarting {LOADER_URL}"

        def indexes(log, line):
            return [i for i, entry in enumerate(log) if entry == line]

        def replaced_late(folder, log):
            # The first loader page is replaced by the engine's, and that by
            # the second loader page, each completing after its successor started.
            self.assertGreater(log.index(f"event NavigationCompleted {LOADER_URL} success 0 replaced"),
                               log.index(f"event NavigationStarting {ENGINE_URL}"))
            self.assertGreater(log.index(f"event NavigationCompleted {ENGINE_URL} success 0 replaced"),
                               indexes(log, loader_starts)[1])

        def engine_page_done_first(folder, log):
            # The engine's page completed after the shell asked for the loader
            # page and before that navigation started.
            done = log.index(f"event NavigationCompleted {ENGINE_URL} success 1")
            self.assertLess(indexes(log, navigate_loader)[1], done)
            self.assertLess(done, indexes(log, loader_starts)[1])

        def release_loader(folder):
            self.assertTrue(eventually(lambda: self.log(folder).count(loader_starts) >= 2))
            folder.control(f"raise respond {LOADER_URL}")

        def release_engine(folder):
            self.wait_for_log(folder, f"navigation waits to start {LOADER_URL}")
            folder.control(f"raise respond {ENGINE_URL}")

        slow_loader = [f"navigation delay 2000 {LOADER_URL}"]
        # (label, install options, engine mode, double's settings, step, scenario check, text)
        cases = [
            ("start failure, loader slow", {"with_engine": False}, None, slow_loader, None, None,
             "Could not start Quelmar's engine: "),
            ("no ready line, loader slow", {}, "exit", slow_loader, None, None, "Quelmar's engine did not start."),
            ("engine stopped, each load replaced before it completed", {}, "announce-and-exit",
             [f"navigation delay held {LOADER_URL}", f"navigation delay held {ENGINE_URL}"], release_loader,
             replaced_late, STOPPED_TEXT),
            ("engine stopped, its page completing before the loader page starts", {}, "announce-and-exit",
             [f"navigation delay held {ENGINE_URL}", f"navigation start-late {LOADER_URL}"], release_engine,
             engine_page_done_first, STOPPED_TEXT),
        ]
        for label, install, mode, control, step, scenario, text in cases:
            with self.case(label):
                folder = self.install(control=control, **install)
                shell = self.start_shell(folder, {"QUELMAR_TEST_ENGINE": mode} if mode else {})
                if step:
                    self.wait_for_log(folder, navigate_loader, count=2)
                    step(folder)
                shown = eventually(lambda: any(line.startswith(SHOWN_ON_LOADER + text) for line in self.log(folder)))
                log = self.log(folder)
                self.assertTrue(shown, f"the text never reached the loader page; record: {log}")
                if scenario:
                    scenario(folder, log)
                scripts = [i for i, line in enumerate(log) if line.startswith("ExecuteScript")]
                self.assertEqual(len(scripts), 1, log)
                self.assertGreater(scripts[0], indexes(log, LOADER_DONE)[-1])
                self.assertEqual([line for line in log if line.startswith(("script lost", "script threw"))], [])
                # Screen readers hear the text once, once the page that shows it exists.
                told = eventually(lambda: self.told_at(self.log(folder), text))
                log = self.log(folder)
                self.assertEqual(len(told), 1, log)
                self.assertGreater(told[0], indexes(log, LOADER_DONE)[-1], log)
                self.close_and_wait(folder, shell)

    def test_a_failure_text_lost_with_its_document(self):
        """A text whose page is replaced before it ran is run again once the
        page has loaded, unless the shell has since shown the page and its
        text anew."""
        def page_link(folder):
            folder.control(f"raise navigate new user {LOADER_URL}")

        def menu_command(folder):
            self.menu_keys(CHAT_KEYS)  # the engine is gone: the loader page and its text again

        # (label, install options, engine mode, what replaces the page, text)
        cases = [
            ("a link of the page's own", {"with_engine": False}, None, page_link, "Could not start Quelmar's engine: "),
            ("a menu command", {}, "announce-and-exit", menu_command, STOPPED_TEXT),
        ]
        for label, install, mode, replace, text in cases:
            with self.case(label):
                folder = self.install(control=["script hold"], **install)
                shell = self.start_shell(folder, {"QUELMAR_TEST_ENGINE": mode} if mode else {})
                self.assertTrue(eventually(lambda: any(line.startswith(SCRIPT_START) for line in self.log(folder))))
                replace(folder)
                self.wait_for_log(folder, "script lost: the document it was meant for was replaced")
                folder.control("raise run-scripts")
                shown = eventually(lambda: any(line.startswith(SHOWN_ON_LOADER + text) for line in self.log(folder)))
                log = self.log(folder)
                self.assertTrue(shown, f"the text was not shown again; record: {log}")
                scripts = [i for i, line in enumerate(log) if line.startswith(SCRIPT_START)]
                self.assertEqual(len(scripts), 2, log)
                loaded = [i for i, line in enumerate(log) if line == LOADER_DONE]
                self.assertGreater(scripts[1], loaded[1])
                # Each time the shell shows the text anew (a menu command) it
                # is told again, once the page exists; a text run again is not.
                told = self.told_at(log, text)
                self.assertEqual(len(told), 2 if replace is menu_command else 1, log)
                self.assertGreater(told[-1], loaded[-1 if replace is menu_command else 0], log)
                self.close_and_wait(folder, shell)

    def test_no_text_goes_into_the_error_page_of_a_failed_loader_page(self):
        folder = self.install(with_engine=False, control=[f"navigation fail {LOADER_URL}"])
        shell = self.start_shell(folder)
        self.wait_for_log(folder, f"event NavigationCompleted {LOADER_URL} success 0")
        self.close_and_wait(folder, shell)
        self.assertEqual([line for line in self.log(folder) if line.startswith("ExecuteScript")], [])

    def test_a_failed_navigation_is_the_page_s_matter(self):
        folder = self.install(control=[f"navigation fail {ENGINE_URL}"])
        shell = self.start_shell(folder)
        self.wait_for_log(folder, f"event NavigationCompleted {ENGINE_URL} success 0")
        self.assertIsNone(shell.poll(), "the shell ended")
        self.assertEqual(self.tool(folder, "dialog")[0], 2, "a message box was shown")
        self.close_and_wait(folder, shell)

    def test_an_engine_whose_server_outlived_it_is_told_when_a_page_cannot_connect(self):
        """The engine ends while its address still answers HTTP (here the
        test's own server): nothing is shown. The next page of its origin
        that cannot connect brings the stopped text."""
        requests = []

        class Answer(http.server.BaseHTTPRequestHandler):
            def do_HEAD(self):
                requests.append(f"HEAD {self.path}")
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()
            do_GET = do_HEAD

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
        self.addCleanup(server.server_close)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        folder = self.install(control=[f"navigation fail {url}setup"])
        shell = self.start_shell(folder, {"QUELMAR_TEST_ENGINE": "announce-and-exit",
                                          "QUELMAR_TEST_ENGINE_URL": url})
        self.wait_for_log(folder, f"event NavigationCompleted {url} success 1")
        self.assertTrue(eventually(lambda: requests), "the shell never asked whether the address still answers")
        self.assertTrue(eventually(lambda: self.tool(folder, "running", "quelmar-backend.exe")[1].strip() == "no"))
        self.assertEqual([line for line in self.log(folder) if line.startswith("ExecuteScript")], [],
                         "told while the address still answered")
        server.shutdown()
        self.menu_keys(SETUP_KEYS)  # the base address and "setup": nobody serves it now
        self.wait_for_log(folder, f"event NavigationCompleted {url}setup success 0")
        shown = eventually(lambda: any(line.startswith(SHOWN_ON_LOADER + STOPPED_TEXT) for line in self.log(folder)))
        self.assertTrue(shown, f"the stopped text was not shown; record: {self.log(folder)}")
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)

    def test_an_engine_that_runs_on_but_does_not_answer_is_told_and_the_menu_tries_again(self):
        """The engine lives, but its address cannot be connected to: the
        loader page comes with the text, which screen readers hear, in place
        of the runtime's error page, and each menu command tries again."""
        folder = self.install(control=[f"navigation fail {ENGINE_URL}setup"])
        shell = self.start_shell(folder)
        self.wait_for_log(folder, f"event NavigationCompleted {ENGINE_URL} success 1")
        text = (f"Quelmar's engine does not answer at {ENGINE_URL}. "
                "Choose Chat to try again, or restart Quelmar to continue.")
        for tried in (1, 2):
            with self.subTest(tried=tried):
                self.menu_keys(SETUP_KEYS)
                self.wait_for_log(folder, f"event NavigationCompleted {ENGINE_URL}setup success 0", count=tried)
                shown = eventually(lambda: sum(line.startswith(SHOWN_ON_LOADER + text) for line in self.log(folder))
                                   >= tried)
                self.assertTrue(shown, f"the text was not shown; record: {self.log(folder)}")
                heard = eventually(lambda: sum(line.startswith("UiaRaiseNotificationEvent QuelmarWindow ")
                                               and line.endswith(" | " + text) for line in self.log(folder))
                                   >= tried)
                self.assertTrue(heard, "screen readers were not told")
        self.assertEqual(self.tool(folder, "running", "quelmar-backend.exe")[1].strip(), "yes")
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)

    def test_a_launcher_s_server_is_told_gone_when_its_job_empties(self):
        """A launcher ends while a process it started lives on in its job and
        its address answers (the test's own server). Then the server stops
        answering but keeps its socket, so only the job can tell, and the
        leftover ends: the stopped text comes with no page and no key."""
        requests = []
        hushed = threading.Event()
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        held = []

        def serve():
            while True:
                try:
                    client, _ = listener.accept()
                except OSError:
                    return
                if hushed.is_set():
                    held.append(client)  # taken, never answered
                    continue
                with client:
                    requests.append(client.recv(4096).split(b" ")[:2])
                    client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        threading.Thread(target=serve, daemon=True).start()
        url = f"http://127.0.0.1:{listener.getsockname()[1]}/"
        folder = self.install()
        shell = self.start_shell(folder, {"QUELMAR_TEST_ENGINE": "launch-and-exit", "QUELMAR_TEST_ENGINE_URL": url})
        self.wait_for_log(folder, f"event NavigationCompleted {url} success 1")
        self.assertTrue(eventually(lambda: any(line.startswith("leftover ") for line in folder.lines(REPORT))))
        # The check at the launcher's end, and then the watch's looks at the
        # address.
        self.assertTrue(eventually(lambda: len(requests) >= 2), "the shell never asked whether the address answers")
        self.assertEqual([line for line in self.log(folder) if line.startswith("ExecuteScript")], [],
                         "told while the address still answered")
        hushed.set()
        with open(folder.file("leftover-end"), "w"):
            pass
        self.assertTrue(eventually(lambda: "leftover-end" in folder.lines(REPORT)), "the leftover did not end")
        ended = time.monotonic()
        shown = eventually(lambda: any(line.startswith(SHOWN_ON_LOADER + STOPPED_TEXT) for line in self.log(folder)))
        self.assertTrue(shown, f"the stopped text was not shown; record: {self.log(folder)}")
        print(f"stopped text {time.monotonic() - ended:.2f} s after the leftover ended", file=sys.stderr)
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(folder, shell)
        for client in held:
            client.close()

    def test_every_web_view_failure_is_told_then_the_program_stops(self):
        # (label, control lines, event raised once the engine's page is shown,
        # environments made: a controller is asked for again from a new one,
        # three times, unless the runtime answers ERROR_INVALID_STATE)
        cases = [
            ("controller fails late", ["controller fail-late"], None, 4),
            ("controller fails at once", ["controller fail-now"], None, 4),
            ("controller conflicts with a running instance", ["controller fail-times 9 0x8007139F"], None, 1),
            ("no core web view", ["view fail"], None, 1),
            ("browser process ends", [], "raise process-failed 0", 1),
        ]
        for label, control, event, environments in cases:
            with self.case(label):
                folder = self.install(control=control)
                shell = self.start_shell(folder)
                # The engine is up before the failure is handled...
                self.assertTrue(eventually(lambda: any(line.startswith("start")
                                                       for line in folder.lines("engine-report.txt"))))
                if event:
                    self.wait_for_log(folder, "Navigate " + ENGINE_URL)
                    folder.control(event)
                text = self.dismiss_message_box(folder)
                self.assertIn("Microsoft Edge WebView2 Runtime", text)
                self.assertEqual(shell.wait(timeout=120), 1, folder.ending_report(shell))
                # ...and stopped through the normal shutdown: input closed first.
                self.assertTrue(eventually(lambda: "stdin-eof" in folder.lines("engine-report.txt")),
                                "the engine's input was never closed")
                self.assertEqual(self.tool(folder, "running", "quelmar-backend.exe")[1].strip(), "no")
                self.assertIn("Failed to setup app: ", self.shell_output(shell))
                self.assertEqual(len(self.environments(folder)), environments)
                self.assertNothingUnimplemented(folder)
                self.assertNoFault(folder)

    def test_a_controller_that_fails_at_first_is_asked_for_again(self):
        folder = self.install(control=["controller fail-times 2 0x80004005"])
        shell = self.start_shell(folder)
        self.wait_for_log(folder, f"event NavigationCompleted {ENGINE_URL} success 1")
        # Each attempt from an environment of its own.
        asked = [line.split()[0] for line in self.log(folder)
                 if line.startswith(("CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller"))]
        self.assertEqual(asked, ["CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller"] * 3)
        self.assertEqual(self.tool(folder, "dialog")[0], 2, "a message box was shown")
        self.assertEqual([line for line in self.log(folder) if line.startswith("ExecuteScript")], [])
        self.close_and_wait(folder, shell)

    def test_process_failures_other_than_the_browser_s(self):
        folder = self.install()
        shell = self.start_shell(folder)
        engine_shown = f"event NavigationCompleted {ENGINE_URL} success 1"
        self.wait_for_log(folder, engine_shown)
        # Only a main-frame renderer that ended is acted on: the page is
        # loaded again. The runtime recovers the rest itself (2 unresponsive,
        # 3 a frame's renderer, 4 utility, 5 sandbox helper, 6 GPU, 7 and 8
        # no longer used, 9 unknown).
        for kind in range(1, 10):
            folder.control(f"raise process-failed {kind}")
            self.wait_for_log(folder, f"event ProcessFailed {kind}")
        self.wait_for_log(folder, engine_shown, count=2)
        # An unresponsive renderer is told again every few seconds until it responds.
        self.wait_for_log(folder, "event ProcessFailed 2", count=2)
        folder.control("raise responsive")
        log = self.log(folder)
        self.assertEqual([line for line in log if line.startswith("Reload")], ["Reload"])
        self.assertEqual(log.index("Reload"), log.index("event ProcessFailed 1") + 3, log)  # kind read, error page
        self.assertEqual([line for line in log if line.startswith("ExecuteScript")], [])
        self.assertEqual(self.tool(folder, "dialog")[0], 2, "a message box was shown")
        self.close_and_wait(folder, shell)

        # The loader page, which is never reloaded, is loaded anew with its
        # failure text.
        folder = self.install(with_engine=False)
        shell = self.start_shell(folder)
        text = eventually(lambda: [line for line in self.log(folder) if line.startswith("ExecuteScript")])
        self.assertTrue(text, "no failure text was shown")
        # Screen readers are told the text too, on behalf of the main window,
        # once the page shows it.
        told = eventually(lambda: [line for line in self.log(folder) if line.startswith("UiaRaiseNotificationEvent")]) or []
        self.assertEqual(len(told), 1, told)
        self.assertTrue(told[0].startswith("UiaRaiseNotificationEvent QuelmarWindow 4 1 "), told)
        self.assertIn(" | Could not start Quelmar's engine: ", told[0])
        folder.control("raise process-failed 1")
        self.wait_for_log(folder, "Navigate " + LOADER_URL, count=2)
        self.wait_for_log(folder, LOADER_DONE, count=2)
        self.wait_for_log(folder, text[0], count=2)
        log = self.log(folder)
        self.assertGreater(len(log) - log[::-1].index(text[0]), len(log) - log[::-1].index(LOADER_DONE))
        self.close_and_wait(folder, shell)

    def test_the_real_loader_without_a_runtime(self):
        folder = self.install(loader="real")
        shell = self.start_shell(folder)
        text = self.dismiss_message_box(folder)
        self.assertIn("Microsoft Edge WebView2 Runtime", text)
        self.assertIn(RUNTIME_PAGE, text)
        self.assertEqual(shell.wait(timeout=120), 1, folder.ending_report(shell))
        output = self.shell_output(shell)
        self.assertIn("Failed to setup app: the WebView2 runtime could not be started: HRESULT 0x80070002", output)
        self.assertEqual(folder.lines("engine-report.txt"), [], "the engine was started")


class WebViewAtDisplayScale(ShellUnderWineCase):
    """At 144 dots per inch (150 %) the window keeps its logical size; the
    screen must be large enough for Wine not to clamp it."""
    screen = "2600x1800x24"

    def setUp(self):
        super().setUp()
        self.set_log_pixels(144)
        self.addCleanup(self.set_log_pixels, None)

    def set_log_pixels(self, dpi):
        key = r"HKCU\Control Panel\Desktop"
        command = ["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"] if dpi else \
            ["reg", "delete", key, "/v", "LogPixels", "/f"]
        expected = f"0x{dpi:x}" if dpi else None
        # The value is read when the Wine server starts, from what the last
        # one saved as it ended: written until a new server reads it back.
        for _ in range(5):
            self.session.run(*command)
            for action in ("-k", "-w"):
                subprocess.run(["wineserver", action], env=self.session.env, timeout=60)
            _, shown = self.session.run("reg", "query", key, "/v", "LogPixels")
            found = shown.split()[-1] if "LogPixels" in shown else None
            if found == expected:
                return
        self.fail(f"LogPixels did not keep {expected}: {shown!r}")

    def test_client_area_scales_with_the_display(self):
        folder = self.install()
        # Under Wine every process is per-monitor aware from the start, so the
        # declaration is read from the shell's own calls (Wine's relay trace):
        # per monitor v2 is asked for first.
        self.session.run("reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
                         "user32.SetProcessDpiAwarenessContext", "/f")
        shell = self.start_shell(folder, {"WINEDEBUG": "-all,trace+relay"})
        self.wait_for_log(folder, "Navigate " + ENGINE_URL)
        status, info = self.tool(folder, "info")
        self.assertEqual(status, 0, info)
        self.assertEqual(info.splitlines()[0], "client 1770 1230")
        self.assertIn("put_Bounds 0 0 1770 1230", self.log(folder))
        # The smallest size is 380 by 560 logical pixels, too.
        self.act(folder, "resize", "10", "10")
        self.assertEqual(self.tool(folder, "info")[1].splitlines()[0], "client 570 840")
        self.close_and_wait(folder, shell)
        calls = [line.split(":Call user32.", 1)[1] for line in self.shell_output(shell).splitlines()
                 if ":Call user32." in line]
        self.assertTrue(calls, "SetProcessDpiAwarenessContext was never called")
        self.assertTrue(calls[0].startswith("SetProcessDpiAwarenessContext(fffffffffffffffc)"), calls)


if __name__ == "__main__":
    ARGS, rest = parse_test_args("--source")
    unittest.main(argv=[sys.argv[0], *rest])
