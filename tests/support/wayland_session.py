"""A Wayland desktop of a test's own: weston, drawing its output into the
test's own Xvfb (one X window covering the screen), and the shell on it with
GDK's Wayland backend, so GTK draws its own title bar and shadow as on GNOME.

What the shell asks of the compositor is read from its own protocol log
(WAYLAND_DEBUG=client on its standard error): the toplevels it makes, their
titles, parents and smallest sizes. What the user sees is weston's output,
the Xvfb's root window. Keys and the pointer reach the shell through weston's
X11 backend: xdotool types into the output window, and moves weston's pointer
by the X pointer's deltas (so the pointer is pushed into a corner before it
aims)."""
import os
import re
import shutil
import tempfile

import harness
from harness import wait_for
import virtual_display

WESTON_CONFIG = """[core]
idle-time=0
require-input=false
[shell]
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
[launcher]
path=/bin/true
icon=/usr/share/weston/icon_terminal.png
"""

SOCKET = "wayland-quelmar"


class WaylandSession(harness.Session):
    """A Session whose display is weston's: `screen` is its output's size."""

    def __init__(self, name, screen="1366x768", **kwargs):
        self.output = tuple(int(v) for v in screen.split("x")[:2])
        super().__init__(name, screen=f"{self.output[0]}x{self.output[1]}x24", **kwargs)

    def _start_display(self):
        err = open(os.path.join(self.logs, "xvfb.err"), "ab")
        try:
            server, self.display = virtual_display.start_xvfb(screen=self.screen, stderr=err)
        finally:
            err.close()
        self.xvfb = server
        self.tracked.append(harness.Tracked(server.pid, "xvfb"))
        config = os.path.join(self.temp, "weston.ini")
        with open(config, "w") as f:
            f.write(WESTON_CONFIG)
        width, height = self.output
        # A folder of weston's own with a short name: a socket's path has at
        # most 107 bytes. The shell finds the socket by its full path.
        self.weston_runtime = tempfile.mkdtemp(prefix="quelmar-wl-")
        env = {**self.base_env(bus=False), "XDG_RUNTIME_DIR": self.weston_runtime}
        self.weston = self._spawn(["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={width}",
                                   f"--height={height}", f"--socket={SOCKET}", f"--config={config}"],
                                  "weston", env=env)
        socket = self.socket = os.path.join(self.weston_runtime, SOCKET)
        wait_for(lambda: os.path.exists(socket) or self.weston.poll() is not None, "weston's socket", timeout=30)
        if self.weston.poll() is not None:
            raise AssertionError(f"weston ended with status {self.weston.returncode} (see weston.err)")
        # The desktop is up once its panel has been drawn across the top.
        wait_for(lambda: self.screenshot(os.path.join("logs", self.name, "desktop")).getpixel((width // 2, 8)) != (0, 0, 0),
                 "weston's panel", timeout=30, interval=0.2)

    def shell_env(self):
        env = self.base_env()
        env.pop("DISPLAY", None)
        env.update({"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": self.socket, "WAYLAND_DEBUG": "client"})
        return env

    # --- what the shell asked of the compositor

    def protocol(self, shell):
        return shell.output()[1]

    def toplevels(self, shell):
        """{object id: {"title", "parent", "min", "surface"}} of the shell's
        live toplevels."""
        found, surfaces = {}, {}
        for line in self.protocol(shell).splitlines():
            role = re.search(r"get_xdg_surface\(new id xdg_surface@(\d+), (wl_surface@\d+)\)", line)
            if role:
                surfaces[role.group(1)] = role.group(2)
                continue
            made = re.search(r"xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)", line)
            if made:
                found[made.group(2)] = {"title": None, "parent": None, "min": None,
                                        "surface": surfaces.get(made.group(1))}
                continue
            request = re.search(r"-> xdg_toplevel@(\d+)\.(\w+)\((.*)\)", line)
            if not request or request.group(1) not in found:
                continue
            toplevel, name, args = found[request.group(1)], request.group(2), request.group(3)
            if name == "destroy":
                del found[request.group(1)]
            elif name == "set_title":
                toplevel["title"] = args.strip('"')
            elif name == "set_parent":
                toplevel["parent"] = None if args == "nil" else args
            elif name == "set_min_size":
                toplevel["min"] = tuple(int(v) for v in args.split(", "))
        return found

    def main_toplevel(self, shell):
        return next((t for t in self.toplevels(shell).values() if t["title"] == harness.TITLE and not t["parent"]),
                    None)

    def wait_window(self, timeout=30, shell=None):
        """Waits for the shell's window to have its title and to be drawn."""
        shell = shell or self.shells[-1]
        wait_for(lambda: self.main_toplevel(shell) or not shell.running(), "the Quelmar toplevel", timeout)
        if not shell.running():
            raise AssertionError("the shell ended before its window showed")
        return shell

    def popups(self, shell):
        """How many popups (menus) the shell has open."""
        text = self.protocol(shell)
        return len(re.findall(r"get_popup\(new id", text)) - len(re.findall(r"-> xdg_popup@\d+\.destroy\(\)", text))

    # --- pictures and input

    def output_image(self, name):
        return self.screenshot(name)

    def wait_output(self, name, condition, what, timeout=30):
        last = []

        def attempt():
            last[:] = [self.screenshot(name)]
            return condition(last[0])
        wait_for(attempt, what, timeout, interval=0.2)
        return last[0]

    def keys(self, *keys):
        self.run(["xdotool", "key", "--delay", "60", *keys])

    def click(self, x, y):
        """Clicks at (x, y) of the output: weston's pointer follows the X
        pointer's moves, so it is pushed to the top left corner first."""
        width, height = self.output
        for place in ((width - 1, height - 1), (0, 0), (x, y)):
            self.run(["xdotool", "mousemove", str(place[0]), str(place[1])])
        self.run(["xdotool", "click", "1"])

    def close(self):
        weston = getattr(self, "weston", None)
        if weston is not None and weston.poll() is None:
            # Its desktop shell and keyboard, which it started.
            for pid in harness.descendants(weston.pid):
                self.tracked.append(harness.Tracked(pid, "weston child"))
        super().close()
        if getattr(self, "weston_runtime", None):
            shutil.rmtree(self.weston_runtime, ignore_errors=True)


class SwaySession(WaylandSession):
    """A Session on sway's headless backend: a compositor that draws the
    frame itself (GTK then draws no title bar) and offers xdg-activation.
    sway refuses to run as root, so root runs it as nobody, in a folder of
    its own; nothing here looks at its output."""

    def _start_display(self):
        self.weston_runtime = tempfile.mkdtemp(prefix="quelmar-sway-")
        as_user = []
        if os.geteuid() == 0:
            os.chown(self.weston_runtime, NOBODY, NOBODY)
            as_user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        config = os.path.join(self.weston_runtime, "config")
        with open(config, "w") as f:
            f.write(f"output * resolution {self.output[0]}x{self.output[1]}\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.weston_runtime,
               "XDG_RUNTIME_DIR": self.weston_runtime, "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.weston = self._spawn([*as_user, "sway", "-c", config], "sway", env=env)
        self.socket = os.path.join(self.weston_runtime, "wayland-1")
        wait_for(lambda: os.path.exists(self.socket) or self.weston.poll() is not None, "sway's socket", timeout=30)
        if self.weston.poll() is not None:
            raise AssertionError(f"sway ended with status {self.weston.returncode} (see sway.err)")


NOBODY = 65534
