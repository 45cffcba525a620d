"""What a screen reader sees of the shell: the accessibility (AT-SPI) tree of a
session's shell, read with pyatspi.

start_bus(session) starts the accessibility bus launcher on the session's
own D-Bus bus (it starts the accessibility bus and the registry itself), so
the shell, started with `env()` among its variables, shows its widgets and
its pages there. Each query runs Debian's python3 with pyatspi in a process
of its own on that bus and returns what it found as plain data.
"""
import json
import os
import subprocess

import harness

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# The probe, run as a script: argv[1] is the shell's pid. It prints one JSON
# object: every object of the shell's tree (role, name, states, depth),
# in document order, up to a bound that a page of the tests never reaches;
# with argv[2] "boxes", each one's place on the screen too.
_PROBE = r"""
import json, sys
import pyatspi

pid = int(sys.argv[1])
boxes = sys.argv[2:] == ["boxes"]
found = []

def box(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return [e.x, e.y, e.width, e.height]
    except Exception:
        return None

def walk(node, depth):
    if node is None or depth > 40 or len(found) > 4000:
        return
    try:
        states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
        role = node.getRoleName()
        name = node.name or ""
        text = ""
        if role in ("label", "text", "paragraph", "section", "static"):
            try:
                t = node.queryText()
                text = t.getText(0, min(t.characterCount, 200))
            except Exception:
                pass
        found.append({"role": role, "name": name, "text": text, "states": states, "depth": depth})
        if boxes:
            found[-1]["box"] = box(node)
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1)
    except Exception as e:
        found.append({"role": "error", "name": str(e), "text": "", "states": [], "depth": depth})

for app in pyatspi.Registry.getDesktop(0):
    try:
        if app is not None and app.get_process_id() == pid:
            walk(app, 0)
    except Exception:
        pass
print(json.dumps(found))
"""


def start_bus(session):
    """Starts the accessibility bus for the session; stopped with it."""
    env = session.base_env()
    launcher = session._spawn([LAUNCHER, "--launch-immediately"], "at-spi-bus-launcher", env=env)

    def stop():
        # The bus and the registry are the launcher's children.
        for pid in harness.descendants(launcher.pid):
            harness.Tracked(pid, "accessibility").kill()
        harness.Tracked(launcher.pid, "at-spi-bus-launcher").kill()
        launcher.wait(timeout=10)
    harness.wait_for(lambda: "org.a11y.Bus" in session.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.ListNames"], check=False), "the accessibility bus to be there", timeout=20)
    return stop


def env():
    """What the shell needs to show itself on the accessibility bus."""
    return {"NO_AT_BRIDGE": "0"}


def tree(session, pid, boxes=False):
    """The shell's accessible objects: [{"role", "name", "text", "states", "depth"}],
    with boxes also "box": [x, y, width, height] on the screen, or None."""
    result = subprocess.run(["/usr/bin/python3", "-c", _PROBE, str(pid)] + (["boxes"] if boxes else []),
                            env=session.base_env(),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"the accessibility probe failed: {result.stderr.strip()}")
    return json.loads(result.stdout)


# The listener, run as a script: argv[1] is the shell's pid (0: any). It prints one
# JSON line per announcement the shell makes ({"text"}), as it comes, and a
# line "ready" once it listens.
_LISTENER = r"""
import json, sys
import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])

def heard(event):
    try:
        if pid and event.source.get_process_id() != pid:
            return
    except Exception:
        return
    print(json.dumps({"text": str(event.any_data)}), flush=True)

pyatspi.Registry.registerEventListener(heard, "object:announcement")
print("ready", flush=True)
# Stopped by the test; ten minutes at most.
GLib.timeout_add_seconds(600, lambda: pyatspi.Registry.stop() or False)
pyatspi.Registry.start()
"""


class Announcements:
    """What the shell tells screen readers from now on (ATK's announcement,
    AT-SPI's object:announcement), heard by a listener on the session's
    accessibility bus; pid 0 hears every program, for a shell not yet
    started."""

    def __init__(self, test, session, pid):
        self.path = os.path.join(session.logs, f"announcements-{pid}.out")
        self.process = session._spawn(["/usr/bin/python3", "-c", _LISTENER, str(pid)], f"announcements-{pid}",
                                      env=session.base_env())
        test.addCleanup(self.stop)
        harness.wait_for(lambda: "ready" in self._lines(), "the announcement listener to listen", timeout=30)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)

    def _lines(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def texts(self):
        return [json.loads(line)["text"] for line in self._lines() if line.startswith("{")]

    def wait_for(self, part, timeout=30):
        """The first announcement holding `part`."""
        return harness.wait_for(lambda: [t for t in self.texts() if part in t], f"an announcement saying {part!r}",
                                timeout)[0]
