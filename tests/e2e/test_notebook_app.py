#!/usr/bin/python3
"""A real local web application as the engine: Debian's Jupyter Notebook
behind a small launcher of ours (notebook_launcher.py), the server living on
in the launcher's child. What a user meets: the app's page is shown and its
script runs; it comes back and works after its web content process is
killed, its login kept on disk; its New menu's blank pop-up sends its
address to the default browser and never shows a window; its own Quit
brings the loader page with the engine-stopped text; and leaving the app,
by closing the window, SIGTERM or SIGKILL, ends the server and all the
launcher started and frees the server's port."""
import contextlib
import os
import re
import secrets
import signal
import socket
import sqlite3
import unittest

import accessibility
import harness
from harness import note
from test_page_outcomes import launches, register_handlers
from test_web_view_life import kill_web_processes

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "notebook_launcher.py")
# The server's request lines: "[D 18:50:10.740 NotebookApp] 200 GET /tree?token=<token> (127.0.0.1) 47.0ms".
REQUEST = re.compile(r"\] (\d{3}) ([A-Z]+) (\S+) \(")


class Notebook:
    """The shell with the notebook app as its engine, in a session of the test's own."""

    def __init__(self, test, name=None, a11y=False):
        self.session = harness.Session(name or test.id(), engine=LAUNCHER)
        test.addCleanup(self.session.close)
        self.launch_log = register_handlers(self.session)
        self.folder = os.path.join(self.session.temp, "notebooks")
        os.mkdir(self.folder)
        self.token = secrets.token_hex(24)
        env = {"QUELMAR_NOTEBOOK_DIR": self.folder, "QUELMAR_NOTEBOOK_TOKEN": self.token}
        if a11y:
            test.addCleanup(accessibility.start_bus(self.session))
            env.update(accessibility.env())
        self.shell = self.session.start_shell(env=env)
        self.wid = self.session.wait_window()

    def launched(self):
        """The launcher's pid and what it started (tracked: the session ends
        whatever is left of them, should the shell not)."""
        launcher = self.session.engine_pids()
        if len(launcher) != 1:
            raise AssertionError(f"expected one launcher, found {launcher}")
        started = [harness.Tracked(pid, "launched") for pid in harness.descendants(launcher[0])]
        self.session.tracked.extend(started)
        return launcher[0], started

    def requests(self):
        """(status, method, path) of every request the server logged, in order."""
        return [m.groups() for m in map(REQUEST.search, self.session.engine_lines()) if m]

    def gets(self, prefix):
        """Positions in requests() of the answered GETs of paths that start with prefix."""
        return [i for i, (status, method, path) in enumerate(self.requests())
                if status == "200" and method == "GET" and path.startswith(prefix)]

    def wait_page(self, loads):
        """Waits until the folder page has been loaded `loads` times and its
        script has listed the folder since the last load."""
        def listed():
            pages = self.gets("/tree")
            return len(pages) >= loads and any(i > pages[-1] for i in self.gets("/api/contents"))
        harness.wait_for(listed, f"load {loads} of the folder page and its script's listing", timeout=60)

    def port(self):
        for line in self.session.engine_lines():
            m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if m:
                return int(m.group(1))
        raise AssertionError("the server's port is not in its log")

    def token_written(self):
        """The logs of the session that hold the login token."""
        found = []
        for name in sorted(os.listdir(self.session.logs)):
            with open(os.path.join(self.session.logs, name), errors="replace") as f:
                if self.token in f.read():
                    found.append(name)
        return found

    def kept_cookies(self):
        """Names of the cookies the web view keeps on disk for 127.0.0.1."""
        path = os.path.join(self.session.home, ".local", "share", "com.quelmar.desktop", "cookies.sqlite")
        if not os.path.isfile(path):
            return []
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as db:
            try:
                return [row[0] for row in db.execute("SELECT name FROM moz_cookies WHERE host = '127.0.0.1'")]
            except sqlite3.OperationalError:
                return []  # not made yet

    def click(self, role, name, what):
        """Clicks the middle of the object a screen reader sees with that role and name."""
        def box():
            for o in accessibility.tree(self.session, self.shell.pid, boxes=True):
                if o["role"] == role and o["name"].strip() == name and "showing" in o["states"] and o["box"]:
                    x, y, width, height = o["box"]
                    if width > 0 and height > 0:
                        return x + width // 2, y + height // 2
            return None
        x, y = harness.wait_for(box, what, timeout=30, interval=0.5)
        self.session.activate(self.wid)
        self.session.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])


class NotebookInUseTest(unittest.TestCase):

    def test_the_page_survives_its_process_and_its_new_file_pop_up_goes_to_the_browser(self):
        app = Notebook(self, a11y=True)
        app.wait_page(1)
        killed = kill_web_processes(app.shell)
        note(f"killed web processes {killed}")
        self.assertTrue(killed)
        app.wait_page(2)
        # The login the token made is kept where the app's cookies belong.
        login = f"username-127-0-0-1-{app.port()}"
        harness.wait_for(lambda: login in app.kept_cookies(), "the app's login cookie on disk")

        # The reloaded page works: New → Text File makes the file and opens
        # a blank window on the click, which it then sends to the file's editor.
        app.click("push button", "New Toggle Dropdown", "the New button")
        app.click("menu item", "Text File", "New's Text File item")
        got = harness.wait_for(lambda: launches(app.launch_log), "the pop-up's address at the browser", timeout=30)
        note(f"launched: {got}")
        self.assertEqual(got, [f"browser http://127.0.0.1:{app.port()}/edit/untitled.txt"])
        self.assertTrue(os.path.isfile(os.path.join(app.folder, "untitled.txt")))
        self.assertEqual(app.session.windows(), [app.wid], "the pop-up got a window")
        self.assertEqual(app.session.client_list(), [app.wid])
        self.assertEqual(len(app.gets("/tree")), 2, "the page was replaced")
        # The address it announced holds a login secret, which the shell writes nowhere.
        self.assertEqual(app.token_written(), [])


class LeavingTest(unittest.TestCase):

    def test_the_apps_own_quit_brings_the_loader_page_with_the_engine_stopped_text(self):
        app = Notebook(self, a11y=True)
        app.wait_page(1)
        launcher, started = app.launched()
        # Quit stops the server, and the launcher ends with it.
        app.click("push button", "Quit", "the Quit button")
        text = "Quelmar's engine stopped unexpectedly (exit status 0). Restart Quelmar to continue."

        def told():
            objects = accessibility.tree(app.session, app.shell.pid)
            return any(text in o["name"] + o["text"] for o in objects)
        harness.wait_for(told, "the engine-stopped text on the loader page", timeout=30, interval=0.5)
        app.session.wait_image(app.wid, "notebook-quit-loader", harness.loader_shown, "the loader page")
        self.assertIsNone(harness.process_state(launcher), "the ended launcher was not reaped")
        self.assertFalse(any(p.alive() for p in started))
        self.assertTrue(app.shell.running())

    def test_leaving_ends_the_server_and_everything_the_launcher_started(self):
        for way, status in (("window closed", 0), ("SIGTERM", 0), ("SIGKILL", -signal.SIGKILL)):
            with self.subTest(way=way):
                app = Notebook(self, name=f"{self.id()}-{way}")
                app.wait_page(1)
                _, started = app.launched()
                note(f"{way}: the launcher started {[(p.pid, harness._cmdline(p.pid)[1:3]) for p in started]}")
                self.assertTrue(started)
                port = app.port()
                if way == "window closed":
                    app.session.close_window(app.wid)
                else:
                    os.kill(app.shell.pid, getattr(signal, way))
                self.assertEqual(app.shell.wait_exit(), status)
                harness.wait_for(lambda: not app.session.engine_pids() and not any(p.alive() for p in started),
                                 "the launcher and all it started to end", timeout=10)
                with socket.socket() as s:
                    self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0, "the server's port still answers")
                app.session.close()


if __name__ == "__main__":
    harness.main()
