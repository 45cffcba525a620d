"""Looking at a program from outside, the same way for the shell, the floor
program and the peers: when its window first shows a colour, read from the X
server; and what its whole process tree holds and has spent, read from /proc.
"""
import json
import os
import subprocess
import sys
import time

import harness

TICK = os.sysconf("SC_CLK_TCK")
PAGE_COLOUR = (0x6A, 0x2C, 0x91)  # the bench engine's page


class StandaloneEngine:
    """The bench engine on its own, for the programs that start none (the
    floor program, the peers): started at once, `url` the address it
    announced."""

    def __init__(self, env):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench_engine.py")
        self.proc = subprocess.Popen([sys.executable, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env)
        self.url = json.loads(self.proc.stdout.readline().decode().split(" ", 1)[1])["url"]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Observer:
    """Reads one row of a window's client area straight from the X server."""

    def __init__(self, display):
        from Xlib import display as xdisplay
        self.d = xdisplay.Display(display)
        self.root = self.d.screen().root
        self.pid_atom = self.d.intern_atom("_NET_WM_PID")
        self.list_atom = self.d.intern_atom("_NET_CLIENT_LIST")

    def close(self):
        self.d.close()

    def window_of(self, pids):
        """The managed window whose _NET_WM_PID is one of pids (a pid or a
        list: a peer's window may belong to a child of the started process)."""
        pids = {pids} if isinstance(pids, int) else set(pids)
        prop = self.root.get_full_property(self.list_atom, 0)
        for wid in (prop.value if prop else []):
            w = self.d.create_resource_object("window", wid)
            p = w.get_full_property(self.pid_atom, 0)
            if p and p.value and p.value[0] in pids:
                return w
        return None

    def row_share(self, window, colour, at=0.8):
        """Share of one row (at 80 % of the height) that has exactly the colour."""
        try:
            g = window.get_geometry()
            pos = self.root.translate_coords(window, 0, 0)
            y = int(g.height * at)
            from Xlib import X
            img = self.root.get_image(pos.x, pos.y + y, g.width, 1, X.ZPixmap, 0xFFFFFFFF)
        except Exception:
            return 0.0
        data = img.data
        want = bytes((colour[2], colour[1], colour[0]))
        n = len(data) // 4
        hits = sum(1 for i in range(0, n * 4, 4) if data[i:i + 3] == want)
        return hits / max(1, n)

    def wait_colour(self, pid, colour, timeout=60):
        """Monotonic time when the window of pid (or of one of its
        descendants) first shows the colour."""
        deadline = time.monotonic() + timeout
        window = None
        while time.monotonic() < deadline:
            if window is None:
                window = self.window_of([pid] + harness.descendants(pid))
            if window is not None and self.row_share(window, colour) > 0.9:
                return time.monotonic()
            time.sleep(0.002)
        raise AssertionError(f"pid {pid}: colour {colour} not seen within {timeout} s")


def _status_mb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def rss_mb(pid):
    return _status_mb(pid, "VmRSS")


def hwm_mb(pid):
    return _status_mb(pid, "VmHWM")


def webkit_rss_mb(pid):
    return sum(rss_mb(c) for c in harness.descendants(pid)
               if harness._stat_fields(c) and harness._stat_fields(c)[0].startswith("WebKit"))


def tree(pid, leave_out=()):
    """pid and its live descendants, less those whose name is in leave_out
    (and theirs)."""
    table = harness.all_processes()
    found, frontier = [pid], [pid]
    while frontier:
        parent = frontier.pop()
        for child, fields in table.items():
            if fields[2] == parent and child not in found and fields[0] not in leave_out:
                found.append(child)
                frontier.append(child)
    return found


def pss_mb(pids, field="Pss"):
    """Proportional set size summed over the processes: shared pages count
    once in all, so trees of different shapes compare fairly. field
    "Pss_Anon" is its anonymous part alone (heap, stacks: what the processes
    allocated themselves). The whole PSS moves with what else runs on the
    machine, since a library's pages are divided among every process that
    maps it (another program's WebKit processes, say); the anonymous part
    does not."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total / 1024


def by_name(pids):
    """The processes grouped by name ("WebKitWebProces", as the kernel
    shortens it)."""
    groups = {}
    for pid in pids:
        fields = harness._stat_fields(pid)
        if fields:
            groups.setdefault(fields[0], []).append(pid)
    return groups


def cpu_ms(pids):
    """User and system CPU time spent by the live processes so far."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                data = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        rest = data[data.rindex(")") + 2:].split()  # from the state letter on
        total += int(rest[11]) + int(rest[12])     # utime, stime
    return total * 1000 / TICK


def ended(pid):
    """A zombie counts as ended: the process has finished, only not reaped."""
    f = harness._stat_fields(pid)
    return f is None or f[1] in ("Z", "X")


def wait_ended(pid, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ended(pid):
            return time.monotonic()
        time.sleep(0.001)
    raise AssertionError(f"pid {pid} did not end within {timeout} s")
