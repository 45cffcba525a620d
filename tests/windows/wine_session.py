"""A private X display and the build's Wine prefix for one test run.

Everything started through a session (Xvfb, wineserver, the programs) is
stopped when it ends: `wineserver -k` ends every Windows process of the
prefix, then the display goes.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import virtual_display


def eventually(condition, limit=90.0, pause=0.05):
    """Polls `condition` until it returns something true; None after `limit` s."""
    give_up = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > give_up:
            return None
        time.sleep(pause)


class WineSession:
    def __init__(self, wine_run, prefix, screen=None):
        self.wine_run = wine_run
        self.screen = screen
        self.prefix = prefix
        self.xvfb = None
        self.started = []
        self.env = dict(os.environ)
        # The UI Automation double beside a shell is taken before Wine's own.
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;uiautomationcore=n,b")

    def __enter__(self):
        # Makes the prefix if this is the first use (the script serialises that).
        subprocess.run([self.wine_run, self.prefix, "cmd.exe", "/c", "exit", "0"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        # A wineserver still running from a program without a display would
        # give this session's windows no display either: start afresh.
        self._stop_wineserver()
        try:
            screen = {"screen": self.screen} if self.screen else {}
            self.xvfb, self.env["DISPLAY"] = virtual_display.start_xvfb(**screen)
        except AssertionError:
            self.__exit__(None, None, None)
            raise
        return self

    def stop_programs(self):
        """Ends every Windows program of the session; the display stays."""
        self._stop_wineserver()

    def _stop_wineserver(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)

    def __exit__(self, *exc):
        self._stop_wineserver()
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.output.close()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        return False

    def start(self, exe, *args, cwd=None, env=None):
        """Starts a Windows program; it is ended with the session at the latest."""
        output = tempfile.TemporaryFile()
        process = subprocess.Popen(["wine", exe, *args], cwd=cwd, env={**self.env, **(env or {})},
                                   stdout=output, stderr=subprocess.STDOUT)
        process.output = output  # what it wrote, for failure messages
        self.started.append(process)
        return process

    def run(self, exe, *args, cwd=None, env=None, timeout=120):
        """Runs a Windows program to its end: (exit status, output text)."""
        done = subprocess.run(["wine", exe, *args], cwd=cwd, env={**self.env, **(env or {})},
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def window_tool(self, folder, *args, timeout=120):
        """Runs window_tool.exe from the install folder: (exit status, output).

        The tool answers 0, 2, 3 or 64 (window_tool.cpp). Any other status
        is Wine's, not the tool's: on a loaded machine Wine now and then
        ends a program with 1 before or while it starts. Such a run is
        shown on stderr and tried again, twice at most."""
        for attempt in range(3):
            status, output = self.run(folder.file("window_tool.exe"), *args, cwd=folder.path, timeout=timeout)
            if status in (0, 2, 3, 64):
                break
            print(f"window_tool {' '.join(args)} ended with {status} (attempt {attempt + 1}): {output.strip()}",
                  file=sys.stderr, flush=True)
        return status, output

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def x_windows(self, name):
        done = subprocess.run(["xdotool", "search", "--name", name], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return done.stdout.decode().split()


# The runtime double's record and control files, beside quelmar.exe
# (tests/windows/webview2_double/recorder.h).
DOUBLE_LOG = "webview2-double.log"
DOUBLE_CONTROL = "webview2-double.txt"


class InstallFolder:
    """A folder (with a space in its name) holding the shell, its engine and the
    window tool, as an installation would; removed at the end.

    loader="double" puts the WebView2 runtime double beside the shell as
    WebView2Loader.dll, "real" the SDK's loader (which finds no runtime under
    Wine). `control` lines are written for the double before anything starts."""

    def __init__(self, tests_dir, build_dir, with_engine=True, loader="double", control=()):
        self.root = tempfile.mkdtemp(prefix="quelmar-wine-")
        self.path = os.path.join(self.root, "Quelmar install")
        os.makedirs(self.path)
        shutil.copy(os.path.join(build_dir, "quelmar.exe"), self.path)
        shutil.copy(os.path.join(tests_dir, "window_tool.exe"), self.path)
        if with_engine:
            shutil.copy(os.path.join(tests_dir, "test_engine.exe"), os.path.join(self.path, "quelmar-backend.exe"))
        loaders = {"double": os.path.join(tests_dir, "webview2-double"), "real": build_dir}
        shutil.copy(os.path.join(loaders[loader], "WebView2Loader.dll"), self.path)
        # UI Automation's notifications, recorded in the double's log.
        shutil.copy(os.path.join(tests_dir, "uia-double", "uiautomationcore.dll"), self.path)
        for line in control:
            self.control(line)

    def file(self, name):
        return os.path.join(self.path, name)

    def control(self, line):
        """Tells the runtime double a setting or an event to raise."""
        with open(self.file(DOUBLE_CONTROL), "a", encoding="utf-8") as script:
            script.write(line + "\n")

    def lines(self, name):
        try:
            with open(self.file(name), encoding="utf-8", errors="replace") as text:
                return text.read().splitlines()
        except FileNotFoundError:
            return []

    def ending_report(self, process):
        """What to read when a program ended other than expected: its own
        output, the double's last calls and the engine's report."""
        process.output.seek(0)
        output = process.output.read().decode("utf-8", "replace")
        return "\n".join(["exit status %s" % process.returncode, "-- output:", output[-2000:],
                          "-- %s (last 40 lines):" % DOUBLE_LOG, *self.lines(DOUBLE_LOG)[-40:],
                          "-- engine-report.txt:", *self.lines("engine-report.txt")])

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def parse_test_args(*extra):
    """The options CMake gives every Wine test (and `extra` ones), and the
    rest for unittest."""
    parser = argparse.ArgumentParser()
    for option in ("--build", "--tests", "--wine-run", "--prefix", *extra):
        parser.add_argument(option, required=True)
    return parser.parse_known_args()
