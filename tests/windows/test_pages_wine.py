"""What pages and people can do in the Windows shell's web view, under Wine
against the runtime double: each event the runtime raises for a link, a key,
a download, a prompt or a menu, what the shell answers, and what then happens
(a launch through the registered handler, a file, a dialog, nothing). The
browser and mail program of the prefix are a recorder registered for http,
https and mailto; the Downloads folder is one of the test's own."""
import json
import os
import re
import shutil
import sys
import time
import unittest

import test_webview_wine as webview
from wine_session import eventually, parse_test_args

ENGINE_URL = webview.ENGINE_URL
ENGINE_SHOWN = f"event NavigationCompleted {ENGINE_URL} success 1"
WINDOW_REFUSED = "This page tried to open another window; it was not opened."
WHITE = "put_DefaultBackgroundColor ffffffff"
DOWNLOADS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
DOWNLOADS_VALUE = "{374DE290-123F-4565-9164-39C4925E467B}"  # FOLDERID_Downloads
HANDLED_SCHEMES = ("http", "https", "mailto")
WINE_BROWSER = r'"C:\windows\system32\winebrowser.exe" "%1"'  # the prefix's handler of all three


def windows_path(unix_path):
    """The Windows form of a path on the prefix's Z: drive."""
    return "Z:" + unix_path.replace("/", "\\")


class PagesUnderWine(webview.ShellUnderWineCase):
    def setUp(self):
        super().setUp()
        self.folder = self.install()

    def use_recorder_as_handler(self):
        shutil.copy(os.path.join(webview.ARGS.tests, "launch_recorder.exe"), self.folder.path)
        # Wine's ShellExecuteEx reads the handlers from HKCR alone (HKCU's
        # classes are not merged in), so the prefix's own are replaced for the
        # test and put back after it.
        recorder = windows_path(self.folder.file("launch_recorder.exe"))
        for scheme in HANDLED_SCHEMES:
            key = rf"HKCR\{scheme}\shell\open\command"
            self.addCleanup(self.session.run, "reg", "add", key, "/ve", "/d", self.handler_of(key), "/f")
            self.session.run("reg", "add", key, "/ve", "/d", f'"{recorder}" "%1"', "/f")

    def use_downloads_folder(self):
        self.downloads = os.path.join(self.folder.path, "Downloads")
        os.makedirs(self.downloads)
        self.addCleanup(self.session.run, "reg", "delete", DOWNLOADS_KEY, "/v", DOWNLOADS_VALUE, "/f")
        self.session.run("reg", "add", DOWNLOADS_KEY, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ",
                         "/d", windows_path(self.downloads), "/f")

    def handler_of(self, key):
        """The command registered under `key`; Wine's own when a test that
        was stopped left its recorder there."""
        output = self.session.run("reg", "query", key, "/ve")[1]
        value = next((line.split("REG_SZ", 1)[1].strip() for line in output.splitlines() if "REG_SZ" in line), "")
        return value if value and "launch_recorder" not in value else WINE_BROWSER

    def launches(self):
        return self.folder.lines("launches.txt")

    def raise_event(self, event):
        """Raises `event` in the double; a function that gives the record
        from the double's taking of it on (None until then): what an earlier
        event still brings before that is not the event's."""
        start = len(self.log(self.folder))
        self.folder.control("raise " + event)
        taken = ("control raise " + event).rstrip()

        def since():
            after = self.log(self.folder)[start:]
            at = next((i for i, line in enumerate(after) if line.rstrip() == taken), None)
            return None if at is None else after[at + 1:]
        return since

    def raise_and_wait(self, event, answer):
        """Raises `event` in the double and returns the record from its taking
        on, once it holds what came of it (a line starting with `answer`)."""
        since = self.raise_event(event)
        after = eventually(lambda: (lambda lines: lines if lines and any(line.startswith(answer) for line in lines)
                                    else None)(since()), limit=60)
        self.assertTrue(after, f"{event!r}: no {answer!r}; record: {since()}")
        return after

    def post_message(self, message):
        """The page's script posts `message` (a string, or a value given as
        JSON); the record from its taking on, once the shell has had it."""
        event = f"web-message {message}" if isinstance(message, str) else f"web-message-json {json.dumps(message)}"
        after = self.raise_and_wait(event, ("web message taken", "web message not sent"))
        self.assertIn("web message taken", after)
        return after

    def raise_navigation(self, event):
        """A navigation a page or a key starts: (cancelled, record)."""
        since = self.raise_event(event)
        done = eventually(lambda: any(line.startswith("event NavigationCompleted") for line in since() or []),
                          limit=60)
        self.assertTrue(done, f"{event!r} never completed; record: {since()}")
        after = since()
        return "NavigationStartingEventArgs.put_Cancel 1" in after, after

    def wait_for_launches(self, expected):
        """Waits for the recorder to have `expected` launches; a later one
        (a launch that should not have been) shows in the comparison."""
        eventually(lambda: len(self.launches()) >= len(expected), limit=60)
        self.assertEqual(self.launches(), expected)

    def start_on_engine_page(self):
        shell = self.start_shell(self.folder)
        self.wait_for_log(self.folder, ENGINE_SHOWN)
        return shell

    def test_links_windows_and_schemes(self):
        self.use_recorder_as_handler()
        shell = self.start_on_engine_page()
        # (event, launched address or None): windows never open; the user's
        # web addresses go to the browser, mailto: to the mail program.
        new_windows = [
            ("new-window user https://example.com/a?b=1", "https://example.com/a?b=1"),
            ("new-window script https://example.com/pop-up", None),
            ("new-window user ftp://example.com/file", None),
            ("new-window user javascript:alert(1)", None),
        ]
        expected = []
        for event, launched in new_windows:
            with self.subTest(event=event):
                after = self.raise_and_wait(event, "no window opened")
                self.assertIn("NewWindowRequestedEventArgs.put_Handled 1", after)
                expected += [launched] if launched else []
                self.wait_for_launches(expected)

        # One click of a link with a target whose handler opens a window too:
        # one launch; the next click, one more. Each click's link is another,
        # so that two clicks in quick succession are not one double-click.
        for click in (1, 2):
            start = len(self.log(self.folder))
            self.folder.control(f"raise click-opens https://example.com/linked-{click} https://example.com/opened-too")
            eventually(lambda: self.log(self.folder)[start:].count("no window opened") == 2, limit=60)
            expected.append(f"https://example.com/linked-{click}")
            self.wait_for_launches(expected)

        # (navigation, launched address or None); every one but the last
        # leaves the page as it is, with no error page.
        navigations = [
            ("navigate new user mailto:someone@example.com?subject=Hi", "mailto:someone@example.com?subject=Hi"),
            ("navigate new script mailto:someone@example.com", None),
            ("navigate new user tel:+15550100", None),
            ("navigate new user ms-settings:display", None),
            ("navigate new user quelmar-custom:open", None),
            # A file dropped on a page that does not take it.
            ("navigate new user file:///C:/users/dropped.txt", None),
        ]
        for event, launched in navigations:
            with self.subTest(event=event):
                cancelled, after = self.raise_navigation(event)
                self.assertTrue(cancelled, after)
                self.assertTrue(any(line.endswith("success 0 cancelled") for line in after), after)
                expected += [launched] if launched else []
                self.wait_for_launches(expected)
        # The window keeps AllowExternalDrop at its default (TRUE): pages that
        # take drops still get them.
        self.assertFalse([line for line in self.log(self.folder) if line.startswith("put_AllowExternalDrop")])

        # Frames show web pages only, and launch nothing.
        for address, cancelled in (("tel:+15550100", True), ("mailto:x@example.com", True),
                                   ("https://example.com/frame", False)):
            with self.subTest(frame=address):
                after = self.raise_and_wait(f"frame-navigate {address}", "frame navigation")
                self.assertIn("frame navigation cancelled" if cancelled else "frame navigation went on", after)

        # The runtime's own launches of external schemes (it would launch
        # from 127.0.0.1 without asking): always cancelled; mailto: that the
        # user followed goes to the mail program, once.
        for event, launched in (("external user mailto:team@example.com", "mailto:team@example.com"),
                                ("external script mailto:spam@example.com", None),
                                ("external user ms-settings:privacy", None)):
            with self.subTest(event=event):
                self.assertIn("external launch cancelled", self.raise_and_wait(event, "external launch"))
                expected += [launched] if launched else []
                self.wait_for_launches(expected)

        # Redirects start the navigation again under its id, and the same
        # rules hold for where they lead.
        redirects = [("old", f"{ENGINE_URL}setup", False, None),
                     # Another address than the mail link's above, which
                     # asked again within the double-click time opens once.
                     ("mail", "mailto:desk@example.com", True, "mailto:desk@example.com"),
                     ("call", "tel:+15550100", True, None)]
        for path, target, refused, launched in redirects:
            with self.subTest(redirect=target):
                self.folder.control(f"navigation redirect {ENGINE_URL}{path} {target}")
                cancelled, after = self.raise_navigation(f"navigate new user {ENGINE_URL}{path}")
                self.assertIn(f"event NavigationStarting {target} redirect", after)
                self.assertEqual(cancelled, refused, after)
                if not refused:
                    self.wait_for_log(self.folder, f"event NavigationCompleted {target} success 1")
                expected += [launched] if launched else []
                self.wait_for_launches(expected)

        # An ordinary link within the engine still goes.
        cancelled, _ = self.raise_navigation(f"navigate new user {ENGINE_URL}setup")
        self.assertFalse(cancelled)
        self.assertEqual(self.launches(), expected)
        self.close_and_wait(self.folder, shell)
        self.assertNothingUnimplemented(self.folder)

    def test_keys_menus_prompts_and_fullscreen(self):
        self.use_recorder_as_handler()
        shell = self.start_on_engine_page()
        self.wait_for_log(self.folder, WHITE)  # set by the shell's handler of that completion
        log = self.log(self.folder)
        # The first engine page is shown on the loader's colour; white from then on.
        self.assertEqual(log.count(WHITE), 1)
        self.assertGreater(log.index(WHITE), log.index(ENGINE_SHOWN))
        for setting in ("Settings.put_AreBrowserAcceleratorKeysEnabled 0", "Settings.put_IsPasswordAutosaveEnabled 0",
                        "Settings.put_IsGeneralAutofillEnabled 0", "Settings.put_IsWebMessageEnabled 1"):
            with self.subTest(setting=setting):
                self.assertIn(setting, log)
                self.assertLess(log.index(setting), log.index("Navigate " + webview.LOADER_URL))
        # The script that reports the keys a page left alone is in every
        # document from the loader page on.
        reporter = next((i for i, line in enumerate(log) if line.startswith("AddScriptToExecuteOnDocumentCreated ")
                         and "defaultPrevented" in line and "postMessage" in line), None)
        self.assertIsNotNone(reporter, "no key reporter added")
        # Documents get it once its addition has completed, which the first
        # page waits for.
        self.assertIn("document-created script 1 ran in " + webview.LOADER_URL, log)
        self.assertLess(log.index("AddScriptToExecuteOnDocumentCreated completed 1"),
                        log.index("Navigate " + webview.LOADER_URL))
        # The runtime's zoom by Ctrl+wheel stays on; it uses the same steps.
        self.assertFalse([line for line in log if line.startswith("Settings.put_IsZoomControlEnabled")])

        def press(key, *reports):
            """Presses the key (virtual key and modifiers) in the page; the
            page's script then reports it, as it does within milliseconds,
            with each of `reports` ("<key code> <ctrl><shift><alt>
            left|prevented"). The record from the key on."""
            since = self.raise_event(f"key {key}")
            for report in reports:
                self.folder.control(f"raise web-message quelmar-key {report}")
            self.assertTrue(eventually(lambda: "key up reached the page" in (since() or []) and
                                       since().count("web message taken") >= len(reports), limit=60), since())
            return since()

        def did_nothing(after):
            return not [line for line in after if line.startswith(("Reload", "put_ZoomFactor"))]

        # Every key reaches the page first: the shell marks none handled and
        # turns none of the runtime's browser keys back on. Those the page
        # prevented do nothing.
        keys = [("116", "116 000"), ("82 ctrl", "82 100"), ("82 ctrl shift", "82 110"), ("80 ctrl", "80 100"),
                ("70 ctrl", "70 100"), ("114", None), ("37 alt", None), ("166", None), ("189 ctrl", "189 100"),
                ("48 ctrl", "48 100")]
        for key, report in keys:
            with self.subTest(key=key):
                after = press(key, *([report + " prevented"] if report else []))
                self.assertIn("key reached the page", after)
                self.assertFalse([line for line in after if line.startswith("AcceleratorKeyPressedEventArgs.put_")])
                self.assertTrue(did_nothing(after), after)
        # A report of a key nobody pressed since, or of anything but a key,
        # does nothing.
        for message in ("quelmar-key 116 000 left", "quelmar-key 189 100 left", "quelmar-key 116 000 left ",
                        {"key": 116}):
            with self.subTest(message=message):
                self.assertTrue(did_nothing(self.post_message(message)))
        # Nor does a later post of the page's for a key that was pressed but
        # never reported (typed in a frame, say): not after a second, not
        # from the next document.
        press("187 ctrl")
        time.sleep(1.5)  # the key's age, not a wait for anything
        self.assertTrue(did_nothing(self.post_message("quelmar-key 187 100 left")))
        press("187 ctrl")
        self.assertFalse(self.raise_navigation(f"navigate new user {ENGINE_URL}")[0])
        self.assertTrue(did_nothing(self.post_message("quelmar-key 187 100 left")))
        self.assertNotIn(f"event NavigationStarting {ENGINE_URL} reload", self.log(self.folder))

        # F5, Ctrl+R and Ctrl+Shift+R the page left alone reload the engine's
        # page; history never moves.
        for key, report in (("116", "116 000 left"), ("82 ctrl", "82 100 left"), ("82 ctrl shift", "82 110 left")):
            with self.subTest(reload=key):
                self.assertIn("Reload", press(key, report))
        self.wait_for_log(self.folder, f"event NavigationStarting {ENGINE_URL} reload", count=3)
        # A reload that follows another before it completed replaces it, as in
        # the runtime; the last one shows the page.
        completions = lambda: [line for line in self.log(self.folder)  # noqa: E731
                               if line.startswith(f"event NavigationCompleted {ENGINE_URL} ")]
        self.assertTrue(eventually(lambda: len(completions()) >= 4), completions())
        replaced = f"event NavigationCompleted {ENGINE_URL} success 0 replaced"
        self.assertTrue(set(completions()) <= {ENGINE_SHOWN, replaced}, completions())
        self.assertEqual(completions()[-1], ENGINE_SHOWN)
        self.assertFalse(self.raise_navigation("navigate reload user")[0])
        self.assertTrue(self.raise_navigation("navigate back user")[0])

        # Zoom for the session, in the shared steps, one step per press the
        # page left alone (the key's release is no step) and one per
        # auto-repeat while it is held; Ctrl+wheel (the runtime's) is kept for
        # the whole session too.
        zooms = [("187 ctrl", ["187 100 left"], ["1.10"]), ("107 ctrl", ["107 100 left"], ["1.25"]),
                 ("187 ctrl shift", ["187 110 left"], ["1.50"]), ("189 ctrl", ["189 100 prevented"], []),
                 ("189 ctrl", ["189 100 left"], ["1.25"]), ("109 ctrl", ["109 100 left"], ["1.10"]),
                 ("48 ctrl", ["48 100 left"], ["1.00"]), ("wheel-zoom 0.9", [], ["0.90"]),
                 ("189 ctrl", ["189 100 left"], ["0.80"]),
                 ("187 ctrl repeat 3", ["187 100 left"] * 4, ["0.90", "1.00", "1.10", "1.25"])]
        for key, reports, factors in zooms:
            with self.subTest(zoom=key, reports=reports):
                if key.startswith("wheel-zoom"):
                    after = self.raise_and_wait(key, "put_ZoomFactor")
                else:
                    after = press(key, *reports)
                self.assertEqual([line.split()[1] for line in after if line.startswith("put_ZoomFactor")], factors)
        # The zoom holds on the next page, as on this one.
        self.assertFalse(self.raise_navigation(f"navigate new user {ENGINE_URL}setup")[0])
        self.wait_for_log(self.folder, "page zoom 1.25", count=1)
        self.folder.control("raise wheel-zoom 1.5")
        self.wait_for_log(self.folder, "put_ZoomFactor 1.50", count=2)
        self.assertFalse(self.raise_navigation(f"navigate new user {ENGINE_URL}")[0])
        self.wait_for_log(self.folder, "page zoom 1.50", count=1)

        # Context menus: editing, the link's address and spelling only.
        for target, outcome in (("page", "context menu not shown"),
                                ("link", "context menu shown copyLinkLocation"),
                                ("editable", "context menu shown cut,copy,paste,selectAll"),
                                ("misspelt", "context menu shown spellCheck,spellCheck,spellCheck,-,cut,copy,paste,"
                                             "selectAll")):
            with self.subTest(menu=target):
                self.assertIn(outcome, self.raise_and_wait(f"context-menu {target}", "context menu"))

        # Prompts the runtime would show: refused, the page gets the failure.
        for event, outcome in (("basic-auth http://127.0.0.1:8799/private", "authentication refused"),
                               ("server-certificate-error https://self-signed.example/", "certificate error: request cancelled"),
                               ("client-certificate example.com", "client certificate request aborted")):
            with self.subTest(prompt=event):
                after = self.raise_and_wait(event, outcome.split(" ")[0])
                self.assertTrue(any(line.startswith(outcome) for line in after), after)

        # Every permission kind the runtime knows but notifications,
        # microphone, camera and autoplay is denied without a prompt, for
        # this request.
        for kind in sorted(set(range(14)) - {1, 2, 4, 9}):
            with self.subTest(permission=kind):
                self.assertIn("permission state 2 this request only",
                              self.raise_and_wait(f"permission {kind}", "permission "))

        # Fullscreen: over the whole monitor without frame or menu bar, then back.
        before = self.tool(self.folder, "frame")[1].splitlines()
        self.raise_and_wait("fullscreen 1", "event ContainsFullScreenElementChanged")
        def frame_is(expected):
            return eventually(lambda: (lambda lines: lines if expected(lines) else None)(
                self.tool(self.folder, "frame")[1].splitlines()), limit=30)
        full = frame_is(lambda lines: "caption no" in lines)
        self.assertTrue(full, self.tool(self.folder, "frame")[1])
        self.assertEqual(full[0].split()[1:], full[2].split()[1:])  # frame == monitor
        self.assertIn("menu-bar no", full)
        self.raise_and_wait("fullscreen 0", "event ContainsFullScreenElementChanged")
        back = frame_is(lambda lines: "caption yes" in lines)
        self.assertEqual(back, before)
        self.assertEqual(self.tool(self.folder, "info")[1].splitlines()[:2], ["client 1180 820", "menu-bar yes"])

        self.assertEqual(self.launches(), [])
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(self.folder, shell)
        self.assertNothingUnimplemented(self.folder)

    def raise_download(self, event):
        """Raises a download and returns the record up to what came of it."""
        return self.raise_and_wait(event, ("download saved", "download cancelled", "download interrupted"))

    def start_telling(self):
        """The shell on the engine's page, its debugger output kept: each
        download's outcome is written there beside the note that tells it."""
        # Wine writes a program's debugger output on its "seh" channel.
        shell = self.start_shell(self.folder, {"WINEDEBUG": "-all,warn+seh"})
        self.wait_for_log(self.folder, ENGINE_SHOWN)
        return shell

    def told(self, shell):
        """What the shell told of downloads so far: ["saved report.pdf", ...]."""
        return re.findall(r'OutputDebugStringA "Quelmar download: (.*?)(?:\\n)?"', self.shell_output(shell))

    def wait_told(self, shell, what):
        self.assertTrue(eventually(lambda: what in self.told(shell), limit=60), f"{what!r} never told: {self.told(shell)}")

    def test_downloads(self):
        self.use_downloads_folder()
        shell = self.start_telling()
        open(os.path.join(self.downloads, "notes.txt"), "w").close()  # the user's own file
        # (download address, suggested name, saved as or None)
        cases = [
            (f"{ENGINE_URL}files/report.pdf", "report.pdf", "report.pdf"),
            (f"{ENGINE_URL}files/report.pdf", "report.pdf", "report (1).pdf"),
            (f"{ENGINE_URL}files/notes", "notes.txt", "notes (1).txt"),
            (f"{ENGINE_URL}files/x", "CON.txt", "_CON.txt"),
            (f"{ENGINE_URL}files/y", " .hidden. ", "hidden"),
            ("data:text/plain,hello", "hello.txt", "hello.txt"),
            ("https://example.com/files/tool.exe", "tool.exe", None),
            ("http://127.0.0.1:9999/files/other-port.txt", "other-port.txt", None),
        ]
        for address, suggested, saved in cases:
            with self.subTest(download=address, name=suggested):
                after = self.raise_download(f"download {address} {suggested}")
                if saved:
                    self.wait_told(shell, f"saved {saved}")
                    # The runtime's list would show the partial file's path.
                    self.assertIn("DownloadStartingEventArgs.put_Handled 1", after)
                    self.assertEqual(os.path.getsize(os.path.join(self.downloads, saved)), 12288)
                else:
                    self.assertIn("download cancelled", after)
        self.assertEqual(sorted(os.listdir(self.downloads)),
                         sorted(["notes.txt"] + [saved for _, _, saved in cases if saved]))
        self.assertEqual(os.path.getsize(os.path.join(self.downloads, "notes.txt")), 0)
        # The user is told by the window's note, which screen readers hear.
        heard = [line for line in self.log(self.folder) if line.startswith("UiaRaiseNotificationEvent ")]
        self.assertTrue(any("Saved \u201creport (1).pdf\u201d in " in line for line in heard), heard)
        self.assertFalse(os.path.exists(self.folder.file("runtime-downloads")))
        # The runtime wrote over no file but the partial ones made for it.
        replaced = [line for line in self.log(self.folder) if line.startswith("download replaced ")]
        self.assertTrue(all(line.endswith(".part") for line in replaced), replaced)

        # A page of another origin the window was led to saves nothing, not
        # even from the engine's address.
        self.assertFalse(self.raise_navigation("navigate new user https://example.com/elsewhere")[0])
        after = self.raise_download(f"download {ENGINE_URL}files/report.pdf report.pdf")
        self.assertIn("download cancelled", after)
        self.close_and_wait(self.folder, shell)
        self.assertNothingUnimplemented(self.folder)

    def test_downloads_of_foreign_frames_cut_short_interrupted_or_running_at_exit_leave_nothing(self):
        self.use_downloads_folder()
        shell = self.start_telling()
        # A frame of another origin in the engine's page: the runtime does not
        # say which frame starts a download, so none is saved until a new page.
        self.raise_and_wait("frame-navigate http://127.0.0.2:8799/frame", "frame navigation went on")
        for address in (f"{ENGINE_URL}files/a.txt", "data:text/plain,hi", "blob:http://127.0.0.1:8799/3f2a"):
            with self.subTest(download=address):
                self.assertIn("download cancelled", self.raise_download(f"download {address} framed.txt"))
        self.assertFalse(self.raise_navigation(f"navigate new user {ENGINE_URL}")[0])
        self.raise_download(f"download {ENGINE_URL}files/a.txt whole.txt")
        self.wait_told(shell, "saved whole.txt")

        # Two downloads of one name but its case, running together, are kept
        # apart (NTFS takes both names for one file).
        for name in ("Report.txt", "report.txt"):
            self.raise_and_wait(f"download-stall {ENGINE_URL}files/{name} {name}", "download started")
        started = [line for line in self.log(self.folder) if line.startswith("download started")]
        self.assertEqual(started[-2:], ["download started " + windows_path(os.path.join(self.downloads, name))
                                        + " without the download bubble"
                                        for name in ("Report.txt.part", "report (1).txt.part")])
        # The network fails under them: the runtime keeps each partial file
        # to resume; the shell drops it, says so, and the names are free again.
        partials = [os.path.join(self.downloads, name + ".part.crdownload") for name in ("Report.txt", "report (1).txt")]
        self.assertTrue(eventually(lambda: all(map(os.path.exists, partials)), limit=60), os.listdir(self.downloads))
        self.raise_and_wait("download-interrupt 14", "download interrupted 14")
        self.assertTrue(eventually(lambda: os.listdir(self.downloads) == ["whole.txt"], limit=60),
                        f"partial files kept: {os.listdir(self.downloads)}")
        self.wait_told(shell, "failed report (1).txt")
        self.assertIn("failed Report.txt", self.told(shell))
        self.raise_download(f"download {ENGINE_URL}files/report.txt report.txt")
        self.wait_told(shell, "saved report.txt")

        # A server that closes early is still "complete" to the runtime; the
        # file it wrote is not whole: it goes, and is never told saved.
        self.raise_download(f"download-short {ENGINE_URL}files/short.bin short.bin")
        self.wait_told(shell, "cut-short short.bin")
        self.assertNotIn("saved short.bin", self.told(shell))
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "short.bin")))

        # A file of the final name made while the download runs is kept: the
        # download takes the next free name.
        self.raise_and_wait(f"download-stall {ENGINE_URL}files/late.txt late.txt", "download started")
        with open(os.path.join(self.downloads, "late.txt"), "w") as f:
            f.write("the user's own late.txt\n")
        self.raise_and_wait("download-go-on", "download saved")
        self.wait_told(shell, "saved late (1).txt")
        with open(os.path.join(self.downloads, "late.txt")) as f:
            self.assertEqual(f.read(), "the user's own late.txt\n")
        self.assertEqual(os.path.getsize(os.path.join(self.downloads, "late (1).txt")), 12288)

        # Cancelled by the user in the runtime's list, and under way at exit.
        self.raise_and_wait(f"download-stall {ENGINE_URL}files/c.bin cancelled.bin", "download started")
        self.raise_and_wait("download-user-cancel", "download cancelled, partial file removed")
        self.raise_and_wait(f"download-stall {ENGINE_URL}files/big.bin big.bin", "download started")
        eventually(lambda: os.path.exists(os.path.join(self.downloads, "big.bin.part.crdownload")), limit=60)
        self.close_and_wait(self.folder, shell)
        self.assertEqual(sorted(os.listdir(self.downloads)),
                         ["late (1).txt", "late.txt", "report.txt", "whole.txt"])

    def test_downloads_outlast_other_programs_and_the_runtime_s_own_ways(self):
        self.use_downloads_folder()
        shell = self.start_telling()
        def content(name):
            with open(os.path.join(self.downloads, name)) as f:
                return f.read()

        # A file named like a download's partial file is another program's or
        # the user's: kept untouched, and the download takes the next name.
        with open(os.path.join(self.downloads, "report.txt.part"), "w") as f:
            f.write("another program's report.txt.part\n")
        self.raise_download(f"download {ENGINE_URL}files/report.txt report.txt")
        self.wait_told(shell, "saved report (1).txt")
        self.assertEqual(content("report.txt.part"), "another program's report.txt.part\n")
        self.assertEqual(os.path.getsize(os.path.join(self.downloads, "report (1).txt")), 12288)

        # The runtime numbers its suggestion where the name is taken: two
        # downloads of the user's notes.txt are both "notes (1).txt" to it.
        with open(os.path.join(self.downloads, "notes.txt"), "w") as f:
            f.write("the user's notes\n")
        for _ in range(2):
            after = self.raise_and_wait(f"download-stall {ENGINE_URL}files/notes.txt notes.txt", "download started")
            self.assertIn("download suggested " + windows_path(os.path.join(self.downloads, "notes (1).txt")), after)
        started = [line for line in self.log(self.folder) if line.startswith("download started")]
        self.assertEqual(started[-2:], ["download started " + windows_path(os.path.join(self.downloads, name))
                                        + " without the download bubble"
                                        for name in ("notes (1).txt.part", "notes (2).txt.part")])
        self.raise_and_wait("download-go-on", "download saved")
        self.wait_told(shell, "saved notes (1).txt")
        self.wait_told(shell, "saved notes (2).txt")
        self.assertEqual(content("notes.txt"), "the user's notes\n")

        # A scanner holds the whole file a moment: saved once it lets go.
        self.raise_and_wait(f"download-held 2500 {ENGINE_URL}files/held.txt held.txt",
                            "download held open by another program")
        self.wait_told(shell, "saved held.txt")
        self.assertIn("download let go by another program " + windows_path(os.path.join(self.downloads, "held.txt.part")),
                      self.log(self.folder))
        self.assertEqual(os.path.getsize(os.path.join(self.downloads, "held.txt")), 12288)

        # A resumable interruption (SERVER_NO_RANGE): the runtime restarts it
        # from the first byte; saved whole.
        self.raise_and_wait(f"download-stall {ENGINE_URL}files/resumed.bin resumed.bin", "download started")
        partial = os.path.join(self.downloads, "resumed.bin.part.crdownload")
        self.assertTrue(eventually(lambda: os.path.exists(partial), limit=60), os.listdir(self.downloads))
        self.raise_and_wait(f"download-interrupt 18", "download interrupted 18")
        self.wait_told(shell, "saved resumed.bin")
        self.assertIn("download restarted " + windows_path(os.path.join(self.downloads, "resumed.bin.part")),
                      self.log(self.folder))
        self.assertEqual(os.path.getsize(os.path.join(self.downloads, "resumed.bin")), 12288)

        # Held for longer than the shell tries: kept whole beside its name,
        # never deleted, and the note says where.
        self.raise_and_wait(f"download-held 20000 {ENGINE_URL}files/kept.txt kept.txt",
                            "download held open by another program")
        self.wait_told(shell, "kept-aside kept.txt")
        def heard():
            return [line for line in self.log(self.folder) if line.startswith("UiaRaiseNotificationEvent ")]
        self.assertTrue(eventually(lambda: any("as \u201ckept.txt.part\u201d in Downloads" in line for line in heard()),
                                   limit=60), heard())
        self.wait_for_log(self.folder, "download let go by another program "
                          + windows_path(os.path.join(self.downloads, "kept.txt.part")))
        self.assertEqual(os.path.getsize(os.path.join(self.downloads, "kept.txt.part")), 12288)
        self.assertNotIn("failed", " ".join(self.told(shell)))
        self.close_and_wait(self.folder, shell)
        self.assertEqual(sorted(os.listdir(self.downloads)),
                         ["held.txt", "kept.txt.part", "notes (1).txt", "notes (2).txt", "notes.txt",
                          "report (1).txt", "report.txt.part", "resumed.bin"])
        self.assertNothingUnimplemented(self.folder)
    def refusals_heard(self):
        """How often screen readers were told of a window not opened."""
        return sum(line.startswith("UiaRaiseNotificationEvent ") and line.endswith(" | " + WINDOW_REFUSED)
                   for line in self.log(self.folder))

    def test_pop_ups_that_start_blank(self):
        self.use_recorder_as_handler()
        self.use_downloads_folder()
        shell = self.start_on_engine_page()
        given = "new window given to the page, hidden"
        # (where the page sends the window it opened blank on a click, what
        # is launched): as a link with a target; an engine page goes to the
        # browser too once fetched. One that goes nowhere is told as not
        # opened, by the note that screen readers hear.
        cases = [
            ("https://example.com/signed-in?code=1", "https://example.com/signed-in?code=1"),
            ("mailto:team@example.com", "mailto:team@example.com"),
            ("tel:+15550100", None),
            (f"{ENGINE_URL}notebooks/new", f"{ENGINE_URL}notebooks/new"),
        ]
        expected = []
        for address, launched in cases:
            with self.subTest(address=address):
                closes = self.log(self.folder).count("Close")
                refusals = self.refusals_heard()
                self.raise_and_wait("new-window user about:blank", given)
                self.wait_for_log(self.folder, "event NavigationCompleted about:blank success 1")
                self.folder.control("raise popup-navigate " + address)
                self.wait_for_log(self.folder, "Close", count=closes + 1)
                expected += [launched] if launched else []
                self.wait_for_launches(expected)
                if launched is None:
                    self.assertTrue(eventually(lambda: self.refusals_heard() == refusals + 1, limit=60),
                                    "the window that went nowhere was not told")
                self.assertEqual(self.refusals_heard(), refusals + (launched is None))
        # Sent to an engine download that takes longer than the ten seconds a
        # blank window is kept: saved whole, then the window goes.
        export = f"{ENGINE_URL}files/export.ipynb"
        self.folder.control(f"navigation download {export} export.ipynb slow")
        closes = self.log(self.folder).count("Close")
        self.raise_and_wait("new-window user about:blank", given)
        self.folder.control("raise popup-navigate " + export)
        saved = windows_path(os.path.join(self.downloads, "export.ipynb.part"))
        self.wait_for_log(self.folder, f"download saved {saved} 12288/12288")
        self.wait_for_log(self.folder, "Close", count=closes + 1)
        self.assertTrue(eventually(lambda: os.listdir(self.downloads) == ["export.ipynb"], limit=60),
                        os.listdir(self.downloads))
        # Without a click: no window at all, though the user's last click
        # opened none.
        self.raise_and_wait("click-opens ftp://example.com/file", "no window opened")
        after = self.raise_and_wait("new-window script about:blank", "no window opened")
        self.assertNotIn("NewWindowRequestedEventArgs.GetDeferral", after)
        # A window never sent anywhere (the page may have written into it
        # itself) is closed after ten seconds, and told as not opened.
        closes = self.log(self.folder).count("Close")
        refusals = self.refusals_heard()
        self.raise_and_wait("new-window user ", given)
        self.wait_for_log(self.folder, "Close", count=closes + 1)
        self.assertTrue(eventually(lambda: self.refusals_heard() == refusals + 1, limit=60),
                        "the window never sent was not told")
        self.assertEqual(self.launches(), expected)
        self.assertEqual(self.log(self.folder).count("CreateCoreWebView2Controller"), 1 + len(cases) + 2)
        self.close_and_wait(self.folder, shell)
        self.assertNothingUnimplemented(self.folder)

    def test_pop_ups_one_a_click_fetched_from_the_engine_with_the_main_view_s_rules(self):
        self.use_recorder_as_handler()
        self.use_downloads_folder()
        shell = self.start_on_engine_page()
        given = "new window given to the page, hidden"
        made = self.log(self.folder).count("CreateCoreWebView2Controller")
        # One click whose handler asks for fifty blank windows gets one.
        self.raise_and_wait("click-opens " + " ".join(["about:blank"] * 50), given)
        eventually(lambda: self.log(self.folder).count("no window opened") >= 49, limit=60)
        self.assertEqual(self.log(self.folder).count(given), 1)
        self.assertEqual(self.log(self.folder).count("CreateCoreWebView2Controller"), made + 1)

        # Sent to the engine, which holds its answer: while it waits the
        # pop-up asks what a page could, and is answered as the main view is.
        held = f"{ENGINE_URL}notebooks/slow"
        self.folder.control(f"navigation delay held {held}")
        self.folder.control("raise popup-navigate " + held)
        self.wait_for_log(self.folder, "navigation held " + held)
        for event, answer in [
            ("permission 1", "permission state 2"),
            # Even with the engine's page in it: a pop-up is another page.
            ("permission 1 user " + ENGINE_URL, "permission state 2"),
            ("basic-auth https://example.com/private", "authentication refused"),
            ("server-certificate-error https://example.com/", "certificate error: request cancelled"),
            ("client-certificate example.com", "client certificate request aborted"),
            ("external user mailto:team@example.com", "external launch cancelled"),
        ]:
            with self.subTest(event=event):
                self.raise_and_wait("in-popup " + event, answer)
        self.raise_and_wait("in-popup script-dialog alert Saved.", "event ScriptDialogOpening alert")
        output = eventually(lambda: (lambda got: got[1] if got[0] == 0 else None)(self.tool(self.folder, "dialog")),
                            limit=120)
        self.assertIn("text Saved.", output)
        self.assertNotIn("127.0.0.1", output)
        self.wait_for_log(self.folder, "script dialog answered alert: undefined")
        self.assertFalse([line for line in self.log(self.folder) if line.startswith("runtime script dialog shown")])
        self.assertEqual(self.launches(), [])
        # The page sends it elsewhere meanwhile: refused, the fetch goes on.
        self.raise_and_wait("in-popup navigate new script https://example.com/elsewhere",
                            "event NavigationCompleted https://example.com/elsewhere")
        # The engine's page at last: for the browser.
        closes = self.log(self.folder).count("Close")
        self.folder.control("raise in-popup respond " + held)
        self.wait_for_launches([held])
        self.wait_for_log(self.folder, "Close", count=closes + 1)

        # Redirects: within the engine followed to the file, out of it to
        # the browser; an export answered after the pop-up's ten seconds.
        export, report = f"{ENGINE_URL}export/42", f"{ENGINE_URL}files/report.csv"
        late = f"{ENGINE_URL}files/late.csv"
        for line in (f"navigation redirect {export} {report}", f"navigation download {report} report.csv",
                     f"navigation redirect {ENGINE_URL}login https://example.com/sso",
                     f"navigation delay 14000 {late}", f"navigation download {late} late.csv"):
            self.folder.control(line)
        for sent in (export, f"{ENGINE_URL}login", late):
            with self.subTest(sent=sent):
                closes = self.log(self.folder).count("Close")
                self.raise_and_wait("new-window user about:blank", given)
                self.folder.control("raise popup-navigate " + sent)
                self.wait_for_log(self.folder, "Close", count=closes + 1)
        self.wait_for_launches([held, "https://example.com/sso"])
        # The late export is saved some time after its pop-up went.
        eventually(lambda: sorted(os.listdir(self.downloads)) == ["late.csv", "report.csv"], limit=60)
        self.assertEqual(sorted(os.listdir(self.downloads)), ["late.csv", "report.csv"])

        # A double-click on a link with a target opens it once; the next
        # click's link opens.
        self.raise_and_wait("double-click-opens https://example.com/twice", "event NewWindowRequested")
        self.wait_for_log(self.folder, "event NewWindowRequested https://example.com/twice", count=2)
        self.raise_and_wait("new-window user https://example.com/next", "no window opened")
        eventually(lambda: len(self.launches()) >= 4, limit=60)
        self.assertEqual(sorted(self.launches()[2:]), ["https://example.com/next", "https://example.com/twice"])
        self.close_and_wait(self.folder, shell)
        self.assertNothingUnimplemented(self.folder)

    def test_a_refused_navigation_does_not_end_the_wait_for_the_loader_page(self):
        # The failure text waits for the loader page, which is slow to come;
        # meanwhile a navigation is refused and completes as cancelled.
        folder = self.install(with_engine=False, control=[f"navigation slow {webview.LOADER_URL}"])
        shell = self.start_shell(folder)
        self.wait_for_log(folder, "Navigate " + webview.LOADER_URL)
        folder.control("raise navigate new user tel:+15550100")
        self.wait_for_log(folder, "event NavigationCompleted tel:+15550100 success 0 cancelled")
        self.wait_for_log(folder, webview.LOADER_DONE)
        log = eventually(lambda: (lambda lines: lines if any(line.startswith("ExecuteScript") for line in lines)
                                  else None)(self.log(folder)))
        self.assertTrue(log, "no failure text was shown")
        self.assertGreater(next(i for i, line in enumerate(log) if line.startswith("ExecuteScript")),
                           log.index(webview.LOADER_DONE))
        self.close_and_wait(folder, shell)

    def test_the_loader_page_keeps_its_failure_text(self):
        folder = self.install(with_engine=False)
        shell = self.start_shell(folder)
        self.wait_for_log(folder, webview.LOADER_DONE)
        self.assertTrue(eventually(lambda: any(line.startswith("ExecuteScript") for line in self.log(folder))))
        self.folder = folder
        # F5, even left alone by the page, does nothing there; a page's
        # reload is refused, and so is history.
        self.raise_and_wait("key 116", "key up reached the page")
        after = self.post_message("quelmar-key 116 000 left")
        self.assertNotIn("Reload", after)
        for event in ("navigate reload user", "navigate back user"):
            with self.subTest(event=event):
                cancelled, after = self.raise_navigation(event)
                self.assertTrue(cancelled, after)
        self.assertFalse([line for line in self.log(folder) if line.startswith("Reload")])
        # The loader page keeps its own colour under it.
        self.assertNotIn(WHITE, self.log(folder))
        self.assertEqual(len([line for line in self.log(folder) if line.startswith("ExecuteScript")]), 1)
        self.close_and_wait(folder, shell)
        self.assertNothingUnimplemented(folder)

    def desktop(self, shell):
        """What the shell showed of notifications and the attention it
        asked, as its debugger output tells: ["notification: shown ...", ...]."""
        return re.findall(r'OutputDebugStringA "Quelmar ((?:notification|attention): .*?)(?:\\n)?"',
                          self.shell_output(shell))

    def wait_desktop(self, shell, what):
        """Waits for a line of `desktop` starting with `what`; the lines from it on."""
        def found():
            lines = self.desktop(shell)
            at = next((i for i, line in enumerate(lines) if line.startswith(what)), None)
            return None if at is None else lines[at:]
        after = eventually(found, limit=60)
        self.assertTrue(after, f"{what!r} never told: {self.desktop(shell)}")
        return after

    def answer_question(self, *answer):
        """What the question titled Quelmar showed, once answered."""
        output = eventually(lambda: (lambda got: got[1] if got[0] == 0 else None)(
            self.tool(self.folder, "dialog", *answer)), limit=120)
        self.assertTrue(output, "no question titled Quelmar")
        return output.splitlines()

    def test_permissions_by_who_asks_and_the_app_s_question(self):
        # An earlier run refused the engine's pages everything, and the
        # runtime kept that in the profile.
        with open(self.folder.file("webview2-double-profile.txt"), "w", encoding="utf-8") as profile:
            profile.writelines(f"{ENGINE_URL} {kind} 2\n" for kind in (1, 2, 4, 9))
        shell = self.start_on_engine_page()
        foreign = "https://ads.example/"
        # Notifications: the engine's pages have them from the start, kept in
        # the profile. Sound without a click: theirs. Refused to everything
        # else, for this request only.
        for event, answer in (("permission 4", "permission state 1 from the profile"),
                              ("permission 9", "permission state 1 this request only"),
                              ("permission 9 script " + foreign, "permission state 2 this request only"),
                              ("permission 4 script " + foreign, "permission state 2 this request only"),
                              ("permission 1 user " + foreign, "permission state 2 this request only"),
                              ("permission 2 user " + foreign, "permission state 2 this request only")):
            with self.subTest(event=event):
                after = self.raise_and_wait(event, "permission ")
                self.assertIn(answer, after)
                self.assertNotIn("PermissionRequestedEventArgs.GetDeferral", after)
        # The engine's microphone and camera: the app's question, "Don't
        # allow" its default and focused button; the answer holds for the
        # run and is not kept in the profile.
        for kind, what, answer, state in ((1, "microphone", "return", "2"), (2, "camera", "ok", "1")):
            with self.subTest(kind=what):
                since = self.raise_event(f"permission {kind} user")
                lines = self.answer_question(*([answer] if answer != "ok" else []))
                self.assertEqual(lines, [f"text Allow Quelmar to use your {what}?", "owner main",
                                         "default Don't allow", "focus Don't allow"])
                eventually(lambda: any(line.startswith("permission state") for line in since() or []), limit=60)
                after = since()
                self.assertIn("PermissionRequestedEventArgs.GetDeferral", after)
                self.assertIn("PermissionRequestedEventArgs.put_SavesInProfile 0", after)
                self.assertIn(f"permission state {state} this request only", after)
                again = self.raise_and_wait(f"permission {kind} script", "permission ")
                self.assertIn(f"permission state {state} this request only", again)
                self.assertNotIn("PermissionRequestedEventArgs.GetDeferral", again)
        self.assertNotIn("permission prompt shown", self.log(self.folder))
        self.close_and_wait(self.folder, shell)
        self.assertNothingUnimplemented(self.folder)

    def test_the_engine_s_notifications_are_the_app_s(self):
        shell = self.start_telling()
        self.act(self.folder, "activate", "main")
        # Shown while the window is active: the app's balloon, no attention.
        after = self.raise_and_wait("notification Build finished|All 12 tests passed", "notification 1 left")
        self.assertIn("NotificationReceivedEventArgs.put_Handled 1", after)
        self.assertIn("notification 1 ReportShown: the page hears show", after)
        shown = self.wait_desktop(shell, "notification: shown")
        self.assertEqual(shown, ["notification: shown Build finished | All 12 tests passed (flags 0x24, the app's icon)"])
        # Behind another window: the taskbar button flashes until activated.
        other = self.session.start(self.folder.file("window_tool.exe"), "hold", "Other", cwd=self.folder.path)
        self.assertTrue(eventually(lambda: self.tool(self.folder, "activate", "Other")[0] == 0), "no other window")
        self.raise_and_wait("notification Ada|@you lunch?|chat-7|silent", "notification 2 left")
        self.assertEqual(self.wait_desktop(shell, "notification: shown Ada")[:2],
                         ["notification: shown Ada | @you lunch? (flags 0x34, the app's icon)",
                          "attention: FlashWindowEx flags 0xf"])
        # Its click brings the window forward and focused; the page hears it.
        self.act(self.folder, "balloon", "click")
        self.wait_for_log(self.folder, "notification 2 ReportClicked: the page hears click")
        self.assertTrue(eventually(lambda: "active main" in self.tool(self.folder, "active")[1], limit=30),
                        self.tool(self.folder, "active")[1])
        self.wait_for_view(self.folder, "focus in the page after the click", lambda state: state["focus"] == "view")
        # The page's close() takes it down; a balloon that times out is closed.
        self.raise_and_wait("notification-close 2", "event CloseRequested 2")
        self.wait_desktop(shell, "notification: withdrawn")
        self.raise_and_wait("notification Deploy|done", "notification 3 left")
        self.act(self.folder, "balloon", "timeout")
        self.wait_for_log(self.folder, "notification 3 ReportClosed: the page hears close")
        # None asked while the window is active (the flashing stopped by then).
        self.assertEqual([line for line in self.desktop(shell) if line.startswith("attention")],
                         ["attention: FlashWindowEx flags 0xf", "attention: FlashWindowEx flags 0x0"])
        self.assertFalse([line for line in self.log(self.folder) if line.startswith("runtime notification shown")])
        other.kill()
        self.close_and_wait(self.folder, shell)
        self.assertNothingUnimplemented(self.folder)

    def test_a_flood_of_notifications_reaches_the_desktop_a_handful_of_times(self):
        shell = self.start_telling()
        for number in range(1, 41):
            self.folder.control(f"raise notification Flood {number}|body")
        self.wait_for_log(self.folder, "event NotificationReceived 40 Flood 40")
        # Five at once; the last of the rest when there is room again.
        last = self.wait_desktop(shell, "notification: shown Flood 40")
        shown = [line for line in self.desktop(shell) if line.startswith("notification: shown")]
        self.assertEqual([line.split(" |")[0] for line in shown],
                         [f"notification: shown Flood {n}" for n in (1, 2, 3, 4, 5, 40)], last)
        self.assertIsNone(shell.poll(), "the shell ended")
        self.close_and_wait(self.folder, shell)


class WindowOnASmallScreen(webview.ShellUnderWineCase):
    """Where 1180 by 820 does not fit, the window, frame included, fits the
    work area with its title bar on the screen."""
    screen = "1024x700x24"

    def test_the_window_fits_the_work_area(self):
        folder = self.install()
        shell = self.start_shell(folder)
        self.wait_for_log(folder, "Navigate " + ENGINE_URL)
        lines = self.tool(folder, "frame")[1].splitlines()
        frame = [int(n) for n in lines[0].split()[1:]]
        work = [int(n) for n in lines[1].split()[1:]]
        self.assertGreaterEqual(frame[0], work[0], lines)
        self.assertGreaterEqual(frame[1], work[1], lines)
        self.assertLessEqual(frame[2], work[2], lines)
        self.assertLessEqual(frame[3], work[3], lines)
        client = [int(n) for n in self.tool(folder, "info")[1].splitlines()[0].split()[1:]]
        self.assertLess(client[0], 1180)
        self.assertLess(client[1], 820)
        self.assertGreaterEqual(client[0], 380)
        self.assertGreaterEqual(client[1], 560)
        self.close_and_wait(folder, shell)


if __name__ == "__main__":
    webview.ARGS, rest = parse_test_args("--source")
    unittest.main(argv=[sys.argv[0], *rest])
