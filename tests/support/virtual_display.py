"""A virtual X display of a test's own: an Xvfb server handed over only once
an X client can connect to it.

Display numbers are drawn at random from a wide range rather than taken
lowest-first (as -displayfd does): parallel tests stop and start servers all
the time, and a new server on the number that another test's server is still
giving up can look ready for a moment and then vanish under the window
manager. A server that cannot serve its number is stopped and another number
drawn. -noreset: without it the server resets whenever its last client
leaves, and a client connecting during that reset (the window manager, just
after the readiness probe) is turned away."""
import os
import random
import subprocess
import time

_random = random.SystemRandom()


def _serves(display, server, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server.poll() is not None:
            return False
        probe = subprocess.run(["xprop", "-display", display, "-root", "-len", "0", "_NET_ACTIVE_WINDOW"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if probe.returncode == 0:
            return server.poll() is None
        time.sleep(0.05)
    return False


def start_xvfb(screen="1600x1000x24", stderr=subprocess.DEVNULL, attempts=8):
    """Returns (the Xvfb process, ":N"); the caller stops the process."""
    for _ in range(attempts):
        number = _random.randrange(200, 30000)
        if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        display = f":{number}"
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                                  start_new_session=True)
        if _serves(display, server):
            return server, display
        server.kill()
        server.wait()
    raise AssertionError(f"no Xvfb display could be started in {attempts} attempts")
