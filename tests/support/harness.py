"""Shared pieces of the end-to-end tests: they run the real shell on a display
of their own and look at it from outside, as a user would.

Every test gets its own Xvfb display (with openbox as window manager), its own
XDG_RUNTIME_DIR, its own D-Bus session bus or none at all, and its own install
folder holding a copy of the shell (and of an engine when asked). So tests can
run in parallel without seeing each other's instances. A Session records
everything it starts and stops all of it, by process id, in close(), which
the tests register with addCleanup so that it runs even on failure.

Paths come from the command line (--shell, --demo-engine, --artifacts, as
CMake passes them) or from the environment (QUELMAR_E2E_SHELL,
QUELMAR_E2E_DEMO_ENGINE, QUELMAR_E2E_ARTIFACTS) when a script is run by hand.
Scripts import this module by name: ctest and the Makefile put tests/support
on PYTHONPATH, and so does whoever runs one by hand
(`PYTHONPATH=tests/support /usr/bin/python3 tests/e2e/test_window.py`).
"""
import argparse
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse
import unittest

import virtual_display

STUB_ENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stub_engine.py")


TITLE = "Quelmar"
ENGINE_NAME = "quelmar-backend"

# Loader page colours.
LOADER_BG = (0x03, 0x14, 0x1C)
RING_ARC = (0x25, 0xB6, 0xD2)
RING_TRACK = (0x0D, 0x3A, 0x47)
FAILURE_TEXT = (0xFF, 0xB4, 0xA8)

LAUNCH_FAILURE = "Could not start Quelmar's engine: No such file or directory (os error 2)"

SHELL = None
DEMO_ENGINE = None
ARTIFACTS = None


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def configure_from_argv():
    """Takes our options off sys.argv, leaving the rest to unittest."""
    global SHELL, DEMO_ENGINE, ARTIFACTS
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--shell", default=os.environ.get("QUELMAR_E2E_SHELL"))
    parser.add_argument("--demo-engine", default=os.environ.get("QUELMAR_E2E_DEMO_ENGINE"))
    parser.add_argument("--artifacts", default=os.environ.get("QUELMAR_E2E_ARTIFACTS"))
    # A long script is run as several tests: these classes run elsewhere.
    parser.add_argument("--except-classes", default=os.environ.get("QUELMAR_E2E_EXCEPT", ""))
    known, rest = parser.parse_known_args(sys.argv[1:])
    global EXCEPT_CLASSES
    EXCEPT_CLASSES = {name for name in known.except_classes.split(",") if name}
    if not known.shell or not os.path.isfile(known.shell):
        sys.exit(f"the built shell is needed: --shell PATH or QUELMAR_E2E_SHELL (got {known.shell!r})")
    SHELL = os.path.abspath(known.shell)
    DEMO_ENGINE = os.path.abspath(known.demo_engine) if known.demo_engine else None
    if DEMO_ENGINE and not os.path.isfile(DEMO_ENGINE):
        DEMO_ENGINE = None
    ARTIFACTS = os.path.abspath(known.artifacts or os.path.join(os.path.dirname(SHELL), "test-artifacts"))
    os.makedirs(ARTIFACTS, exist_ok=True)
    sys.argv[1:] = rest


EXCEPT_CLASSES = set()


class _Loader(unittest.TestLoader):
    def loadTestsFromModule(self, module, *args, **kwargs):
        suite = unittest.TestSuite()
        for name in dir(module):
            case = getattr(module, name)
            if isinstance(case, type) and issubclass(case, unittest.TestCase) and name not in EXCEPT_CLASSES:
                suite.addTests(self.loadTestsFromTestCase(case))
        return suite


def main():
    configure_from_argv()
    unittest.main(verbosity=2, testLoader=_Loader())


def note(text):
    """A figure or finding for the test log; never a pass condition."""
    print(f"  [e2e] {text}", file=sys.stderr, flush=True)


# --------------------------------------------------------------- waiting


def wait_for(condition, what, timeout=30.0, interval=0.05):
    """Polls condition() until it returns something truthy and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# ------------------------------------------------------------- processes


def _stat_fields(pid):
    """(comm, state, ppid, starttime) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    comm = data[data.index("(") + 1:data.rindex(")")]
    rest = data[data.rindex(")") + 2:].split()
    return comm, rest[0], int(rest[1]), int(rest[19])


def process_state(pid):
    """The state letter of a process ("R", "S", "T" stopped, "Z"), or None."""
    fields = _stat_fields(pid)
    return fields[1] if fields else None


def process_alive(pid, starttime=None):
    fields = _stat_fields(pid)
    if fields is None or fields[1] in ("Z", "X"):
        return False
    return starttime is None or fields[3] == starttime


def all_processes():
    """{pid: (comm, state, ppid, starttime)} of every live process."""
    result = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = _stat_fields(int(name))
            if fields and fields[1] not in ("Z", "X"):
                result[int(name)] = fields
    return result


def descendants(pid, table=None):
    table = table or all_processes()
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, fields in table.items():
            if fields[2] == parent and child not in found:
                found.append(child)
                frontier.append(child)
    return found


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def _exe(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def fd_target(pid, fd):
    """What a process's descriptor refers to ("pipe:[123]", a path), or None."""
    try:
        return os.readlink(f"/proc/{pid}/fd/{fd}")
    except OSError:
        return None


def fds_pointing_to(pid, target):
    """The process's descriptors that refer to target."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return []
    return [int(fd) for fd in fds if fd_target(pid, fd) == target]


class Tracked:
    """A process we are responsible for, identified by pid and start time so
    that a reused pid is never mistaken for it."""

    def __init__(self, pid, label):
        fields = _stat_fields(pid)
        self.pid = pid
        self.label = label
        self.starttime = fields[3] if fields else None

    def alive(self):
        return self.starttime is not None and process_alive(self.pid, self.starttime)

    def kill(self, sig=signal.SIGKILL):
        if self.alive():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass


# ------------------------------------------------------------- the shell


class Shell:
    """A started shell: its Popen, its output files and its exit status."""

    def __init__(self, session, proc, out_path, err_path, args):
        self.session = session
        self.proc = proc
        self.pid = proc.pid
        self.out_path = out_path
        self.err_path = err_path
        self.args = args

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=30.0):
        """Waits for the process to end and returns its exit status."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the shell (pid {self.pid}) did not exit within {timeout:.0f} s")

    def output(self):
        with open(self.out_path, errors="replace") as o, open(self.err_path, errors="replace") as e:
            return o.read(), e.read()

    def engines(self):
        """Pids of processes named quelmar-backend whose parent is this shell."""
        return [pid for pid, f in all_processes().items() if f[0] == ENGINE_NAME and f[2] == self.pid]


# ------------------------------------------------------------- a session


class Session:
    """One test's private world: display, window manager, runtime folder, bus
    (optional), install folder, and everything started in it."""

    def __init__(self, name, bus=True, engine=None, shell=None, screen="1600x1000x24"):
        """engine: None (no engine beside the shell), "stub", "demo", or a path.
        shell: a shell already installed somewhere (a path, symlinks allowed)
        to start as it is, instead of a copy of the built one; the folder it
        resolves to counts as the install folder, and engine is not used."""
        self.name = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
        self.tracked = []
        self.shells = []
        self.temp = tempfile.mkdtemp(prefix=f"quelmar-e2e-{self.name}-")
        self.logs = os.path.join(ARTIFACTS, "logs", self.name)
        shutil.rmtree(self.logs, ignore_errors=True)
        os.makedirs(self.logs, exist_ok=True)
        self.display = None
        self.bus_address = None
        self.bus = None
        self.closed = False
        self.screen = screen
        try:
            self.runtime_dir = os.path.join(self.temp, "runtime")
            os.mkdir(self.runtime_dir, 0o700)
            os.chmod(self.runtime_dir, 0o700)
            self.home = os.path.join(self.temp, "home")
            os.mkdir(self.home, 0o700)
            # The session's own temporary folder, so what a run leaves there
            # is its own and not another test's.
            self.tmp_dir = os.path.join(self.temp, "tmp")
            os.mkdir(self.tmp_dir, 0o700)
            self.engine_log = os.path.join(self.logs, "engine.log")
            if shell is None:
                self.install_dir = os.path.join(self.temp, "install")
                self._install(engine)
            else:
                self.shell_path = os.path.abspath(shell)
                self.install_dir = os.path.dirname(os.path.realpath(shell))
                self.engine_kind = None
            self._start_display()
            if bus:
                self._start_bus()
        except BaseException:
            self.close()
            raise

    # --- setting up

    def _install(self, engine):
        os.mkdir(self.install_dir)
        self.shell_path = os.path.join(self.install_dir, "quelmar")
        shutil.copy2(SHELL, self.shell_path)
        self.engine_kind = engine
        if engine is None:
            return
        if engine == "stub":
            source = STUB_ENGINE
        elif engine == "demo":
            if not DEMO_ENGINE:
                raise unittest.SkipTest("the demo engine is not built")
            source = DEMO_ENGINE
        else:
            source = engine
        target = os.path.join(self.install_dir, ENGINE_NAME)
        shutil.copy2(source, target)
        os.chmod(target, os.stat(target).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def _spawn(self, argv, label, env=None, **kwargs):
        out = open(os.path.join(self.logs, f"{label}.out"), "ab")
        err = open(os.path.join(self.logs, f"{label}.err"), "ab")
        try:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    start_new_session=True, **kwargs)
        finally:
            out.close()
            err.close()
        self.tracked.append(Tracked(proc.pid, label))
        return proc

    def _start_display(self):
        err = open(os.path.join(self.logs, "xvfb.err"), "ab")
        try:
            server, self.display = virtual_display.start_xvfb(screen=self.screen, stderr=err)
        finally:
            err.close()
        self.xvfb = server
        self.tracked.append(Tracked(server.pid, "xvfb"))
        env = self.base_env(bus=False)
        # The window manager is in charge once it has announced itself on the
        # root window. Should it not get there, it is started once more.
        for attempt in (1, 2, 3):
            self.openbox = self._spawn(["openbox", "--sm-disable"], "openbox", env=env)
            try:
                wait_for(lambda: "window id #" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                           check=False) or self.openbox.poll() is not None,
                         "openbox to manage the display", timeout=20)
            except AssertionError:
                pass
            if self.openbox.poll() is None and "window id #" in self.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False):
                return
            note(f"openbox did not take the display (attempt {attempt}, status {self.openbox.poll()})")
            self.tracked[-1].kill()
            self.openbox.wait(timeout=10)
        raise AssertionError("openbox did not manage the display after three starts")

    def _start_bus(self):
        env = self.base_env(bus=False)
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=env, capture_output=True, text=True, timeout=30, check=True).stdout.split("\n")
        self.bus_address = out[0].strip()
        self.bus = Tracked(int(out[1].strip()), "dbus-daemon")
        self.tracked.append(self.bus)

    def base_env(self, bus=True):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_RUNTIME_DIR", "QUELMAR_", "WAYLAND_"))}
        env.update({
            "DISPLAY": self.display or "",
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "HOME": self.home,
            "TMPDIR": self.tmp_dir,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "GDK_BACKEND": "x11",
            # Keep the toolkit from starting helper services on the test's bus
            # (accessibility bus, gvfs, dconf): we stop only what we started.
            "NO_AT_BRIDGE": "1",
            "GIO_USE_VFS": "local",
            "GSETTINGS_BACKEND": "memory",
        })
        if bus and self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        else:
            # Not merely unset: with no address GIO would try to autolaunch a
            # bus for the display; an address that leads nowhere means "no bus".
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.runtime_dir, "no-bus")
        return env

    def shell_env(self):
        """What the shell starts with: the session's, on its display."""
        return self.base_env()

    def run(self, argv, check=True, timeout=30):
        env = self.base_env()
        result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{argv} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    # --- the shell

    def start_shell(self, args=(), env=None, cwd=None, closed_fds=()):
        """Starts the shell; closed_fds are standard descriptors it starts
        without, as some launchers do."""
        full_env = self.shell_env()
        full_env["QUELMAR_STUB_LOG"] = self.engine_log
        full_env["QUELMAR_DEMO_LOG"] = self.engine_log
        full_env.update(env or {})
        label = f"shell-{len(self.shells) + 1}"
        extra = {"preexec_fn": lambda: [os.close(fd) for fd in closed_fds]} if closed_fds else {}
        proc = self._spawn([self.shell_path, *args], label, env=full_env, cwd=cwd or self.temp, **extra)
        shell = Shell(self, proc, os.path.join(self.logs, f"{label}.out"),
                      os.path.join(self.logs, f"{label}.err"), list(args))
        self.shells.append(shell)
        return shell

    def kill_shell(self, shell):
        """SIGKILLs a shell; its children are remembered for cleanup."""
        for pid in descendants(shell.pid):
            self.tracked.append(Tracked(pid, f"child of shell {shell.pid}"))
        os.kill(shell.pid, signal.SIGKILL)
        shell.proc.wait(timeout=30)

    def engine_pids(self):
        """Live engine processes started from this session's install folder."""
        result = []
        for pid, fields in all_processes().items():
            if fields[0] != ENGINE_NAME:
                continue
            paths = [_exe(pid)] + _cmdline(pid)
            if any(p.startswith(self.install_dir + "/") for p in paths):
                result.append(pid)
        return sorted(result)

    # --- windows

    def windows(self, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{TITLE}$"]
        out = self.run(argv, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, timeout=30):
        """Waits for the one visible "Quelmar" window and returns its id."""
        ids = wait_for(lambda: self.windows(), "the Quelmar window to appear", timeout)
        if len(ids) != 1:
            raise AssertionError(f"expected one Quelmar window, found {len(ids)}: {ids}")
        return ids[0]

    def client_list(self):
        """Windows the window manager manages (_NET_CLIENT_LIST)."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out)]

    def window_title(self, wid):
        return self.run(["xdotool", "getwindowname", str(wid)]).strip()

    def window_exists(self, wid):
        return subprocess.run(["xwininfo", "-id", str(wid)], env=self.base_env(),
                              capture_output=True).returncode == 0

    def window_pid(self, wid):
        out = self.run(["xprop", "-id", str(wid), "_NET_WM_PID"], check=False)
        m = re.search(r"= (\d+)", out)
        return int(m.group(1)) if m else None

    def geometry(self, wid):
        """(x, y, width, height) of the window's client area on the screen."""
        out = self.run(["xdotool", "getwindowgeometry", str(wid)])
        size = re.search(r"Geometry: (\d+)x(\d+)", out)
        # xdotool's "Position" of a reparented window is not its client
        # area's place on the screen; the X server translates exactly.
        from Xlib import display as xdisplay
        d = xdisplay.Display(self.display)
        try:
            pos = d.screen().root.translate_coords(d.create_resource_object("window", wid), 0, 0)
        finally:
            d.close()
        return pos.x, pos.y, int(size.group(1)), int(size.group(2))

    def wm_state(self, wid):
        """"Normal", "Iconic" or "Withdrawn" from WM_STATE, and the _NET_WM_STATE atoms."""
        out = self.run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_STATE"], check=False)
        m = re.search(r"window state: (\w+)", out)
        net = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", out)
        return (m.group(1) if m else None), (net.group(1).split(", ") if net else [])

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out.isdigit() else None

    def activate(self, wid, timeout=30):
        """Activates the window, retrying until the window manager confirms it."""
        def attempt():
            subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], env=self.base_env(),
                           capture_output=True, timeout=10)
            return self.active_window() == wid
        wait_for(attempt, f"window {wid} to become the active window", timeout, interval=0.2)

    def keys(self, *keys):
        self.run(["xdotool", "key", "--delay", "60", *keys])

    def menu_popups(self):
        """Visible override-redirect windows: open menus."""
        from Xlib import display as xdisplay
        d = xdisplay.Display(self.display)
        try:
            found = []
            from Xlib import error as xerror
            for child in d.screen().root.query_tree().children:
                try:
                    attrs = child.get_attributes()
                    if attrs.override_redirect and attrs.map_state == 2:  # IsViewable
                        g = child.get_geometry()
                        if g.width > 1 and g.height > 1:
                            found.append(child.id)
                except (xerror.BadWindow, xerror.BadDrawable):
                    pass  # it went away between the listing and the question
            return found
        finally:
            d.close()

    def choose_menu_item(self, wid, position):
        """Opens the menu bar's "Quelmar" menu with F10 and activates the item at
        position (1 = "Chat", 2 = "Setup and downloads") with the keyboard."""
        self.activate(wid)
        self.keys("F10")
        wait_for(self.menu_popups, "the Quelmar menu to open after F10", timeout=15)
        self.keys(*(["Down"] * position), "Return")
        wait_for(lambda: not self.menu_popups(), "the menu to close", timeout=15)

    def close_window(self, wid):
        """Asks the window to close as a window manager does: WM_DELETE_WINDOW."""
        from Xlib import X, display as xdisplay, protocol
        d = xdisplay.Display(self.display)
        try:
            window = d.create_resource_object("window", wid)
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            d.sync()
        finally:
            d.close()

    def minimise(self, wid):
        self.run(["xdotool", "windowminimize", "--sync", str(wid)])

    # --- pictures

    def screenshot(self, name):
        """A picture of the whole screen, kept as <artifacts>/<name>.png."""
        path = os.path.join(ARTIFACTS, f"{name}.png")
        self.run(["import", "-window", "root", path], timeout=60)
        from PIL import Image
        with Image.open(path) as img:
            return img.convert("RGB")

    def window_image(self, wid, name):
        """The screenshot, cropped to the window's client area."""
        x, y, w, h = self.geometry(wid)
        return self.screenshot(name).crop((x, y, x + w, y + h))

    def wait_image(self, wid, name, condition, what, timeout=30):
        """Takes pictures of the window until condition(image) holds; the last
        one stays as <artifacts>/<name>.png. WebKit under Xvfb can take a few
        seconds to paint the first page."""
        last = []

        def attempt():
            last[:] = [self.window_image(wid, name)]
            return condition(last[0])
        wait_for(attempt, what, timeout, interval=0.1)
        return last[0]

    # --- engine log

    def engine_lines(self):
        try:
            with open(self.engine_log, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def requests(self, path=None):
        """Logged requests ("GET /setup 200" lines), all or those for path."""
        lines = [line for line in self.engine_lines() if re.match(r"^(GET|HEAD) \S+ \d{3}$", line)]
        if path is not None:
            lines = [line for line in lines if line.split(" ")[1] == path]
        return lines

    def reports(self, what):
        """What a fixture page reported about itself (GET /report?what=...&...),
        as one dict of its parameters per report, oldest first."""
        found = []
        for line in self.requests():
            path = line.split(" ")[1]
            if path.startswith("/report?"):
                query = dict(urllib.parse.parse_qsl(path.split("?", 1)[1]))
                if query.get("what") == what:
                    found.append(query)
        return found

    # --- the end

    def close(self):
        """Stops everything this session started, by pid, even after a failure."""
        if self.closed:
            return
        self.closed = True
        # Shells first, politely, then whatever is left of them and their children.
        for shell in self.shells:
            if shell.running():
                for pid in descendants(shell.pid):
                    self.tracked.append(Tracked(pid, f"child of shell {shell.pid}"))
        for pid in self.engine_pids() if os.path.isdir(getattr(self, "install_dir", "")) else []:
            self.tracked.append(Tracked(pid, "engine"))
        if self.bus and self.bus.alive():
            # Services the bus may have started for the shell.
            for pid in descendants(self.bus.pid):
                self.tracked.append(Tracked(pid, "bus child"))
        for shell in self.shells:
            if shell.running():
                shell.proc.kill()
        for item in reversed(self.tracked):
            item.kill(signal.SIGTERM if item.label in ("xvfb", "openbox", "dbus-daemon") else signal.SIGKILL)
        for shell in self.shells:
            try:
                shell.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        deadline = time.monotonic() + 10
        for item in self.tracked:
            while item.alive() and time.monotonic() < deadline:
                time.sleep(0.05)
            item.kill(signal.SIGKILL)
            if isinstance(getattr(self, item.label, None), subprocess.Popen):
                getattr(self, item.label).wait(timeout=10)
        for proc in (getattr(self, "xvfb", None), getattr(self, "openbox", None)):
            if proc is not None:
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
        shutil.rmtree(self.temp, ignore_errors=True)


# ------------------------------------------------------------- pixels


def open_shell(test, name, engine=None, env=None):
    """A session of `test`'s own, cleaned up with the test, running the shell
    until its window is there: (session, shell, window id)."""
    session = Session(name, engine=engine)
    test.addCleanup(session.close)
    shell = session.start_shell(env=env)
    return session, shell, session.wait_window()


def frames_until(test, session, wid, done, what, timeout=60):
    """Grabs the window's pictures as fast as the X server hands them out,
    from now until done(picture) holds; returns them all, the last one last."""
    from Xlib import X, display as xdisplay
    from PIL import Image
    screen = xdisplay.Display(session.display)
    test.addCleanup(screen.close)
    root = screen.screen().root
    window = screen.create_resource_object("window", wid)

    def frame():
        place = root.translate_coords(window, 0, 0)
        size = window.get_geometry()
        raw = root.get_image(place.x, place.y, size.width, size.height, X.ZPixmap, 0xFFFFFFFF)
        return Image.frombytes("RGB", (size.width, size.height), raw.data, "raw", "BGRX")

    frames = []
    wait_for(lambda: frames.append(frame()) or done(frames[-1]), what, timeout=timeout, interval=0)
    return frames


def light_pixels(img):
    """How many pixels are near white (every channel 200 or more)."""
    return sum(count for count, rgb in img.getcolors(img.width * img.height + 1) if min(rgb) >= 200)


def colour_count(img, colour):
    """How many pixels of img have exactly this RGB colour."""
    for count, rgb in img.getcolors(maxcolors=img.width * img.height + 1):
        if rgb == colour:
            return count
    return 0


def row_is(img, y, colour, share=0.95):
    """Whether at least `share` of row y has the colour."""
    row = img.crop((0, y, img.width, y + 1))
    return colour_count(row, colour) >= share * img.width


def colour_mask(img, colour, tolerance=0):
    """A mode "L" image: 255 where each channel of img is within tolerance
    of the colour's, else 0."""
    from PIL import Image, ImageChops
    diff = ImageChops.difference(img, Image.new("RGB", img.size, colour))
    r, g, b = diff.split()
    largest = ImageChops.lighter(ImageChops.lighter(r, g), b)
    return largest.point(lambda v: 255 if v <= tolerance else 0)


def near_count(img, colour, tolerance=24):
    """How many pixels are close to the colour. The turning ring is drawn
    with smoothed edges at every angle, so its exact colours come and go."""
    return colour_mask(img, colour, tolerance).histogram()[255]


def loader_shown(img, min_arc=25, min_track=100):
    """Whether the picture shows the loader page: mostly its background, with
    the ring's bright arc and dark track."""
    return (colour_count(img, LOADER_BG) > img.width * img.height // 2
            and near_count(img, RING_ARC) >= min_arc and near_count(img, RING_TRACK, 6) >= min_track)


def bounding_box(img, colours):
    """(left, top, right, bottom) of the pixels that have one of the colours, or None."""
    from PIL import ImageChops
    mask = None
    for colour in colours:
        m = colour_mask(img, colour)
        mask = m if mask is None else ImageChops.lighter(mask, m)
    return mask.getbbox()


def page_top(img, page_colour, share=0.9):
    """The first row from the top that is (mostly) the page's colour: the
    height of what the window shows above its web page, i.e. the menu bar."""
    for y in range(img.height):
        if row_is(img, y, page_colour, share):
            return y
    return None


def menu_bar_seen(img, page_colour):
    """Whether the window shows a menu bar above the page: a strip 15 to 60
    rows high without the page's colour and with dark text (the label
    "Quelmar") in it, directly above the page."""
    top = page_top(img, page_colour)
    if top is None or not 15 <= top <= 60:
        return False
    strip = img.crop((0, 0, img.width, top))
    if colour_count(strip, page_colour):
        return False
    dark = sum(count for count, (r, g, b) in strip.getcolors(strip.width * strip.height + 1)
               if r + g + b < 200)
    return dark >= 20


# The shell's note over the page: a plain outcome and a failure.
NOTE_COLOURS = {"plain": (0xD7, 0xE8, 0xF7), "failure": (0xF7, 0xD4, 0xD4)}


def note_in(img):
    """(kind, (left, top, right, bottom)) of the shell's note in a picture of
    the page, by its colour; None when none is shown."""
    for kind, colour in NOTE_COLOURS.items():
        mask = colour_mask(img, colour, 8)
        box = mask.getbbox()
        if box and box[3] - box[1] >= 20 and mask.histogram()[255] >= 1000:
            return kind, box
    return None
