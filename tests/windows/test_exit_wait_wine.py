"""The Windows shell under Wine holds its single-instance guard (mutex and
message window) until its exit has stopped the engine: a start fired while it
waits for its engine at exit waits too, then becomes the first instance and
opens a new window, and two engines never run at once. The first instance is
stopped (SIGSTOP of its Wine process) inside that wait, so the moment lasts as
long as the test needs (within the second start's 10 s)."""
import os
import signal
import sys
import time
import unittest

from wine_session import DOUBLE_LOG, InstallFolder, WineSession, eventually, parse_test_args

ARGS = None
LOADER = "Navigate https://quelmar.localhost/index.html"
LOG = DOUBLE_LOG


def wine_processes(folder_name, exe):
    """Unix pids of live Wine processes running `exe` from the install folder."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                cmdline = f.read().decode("utf-8", "replace")
            with open(f"/proc/{name}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if folder_name in cmdline and exe in cmdline.lower() and state not in ("Z", "X"):
            found.append(int(name))
    return found


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def state_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


class ExitWaitUnderWine(unittest.TestCase):
    def setUp(self):
        self.session = WineSession(ARGS.wine_run, ARGS.prefix).__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.folder = InstallFolder(ARGS.tests, ARGS.build)
        self.addCleanup(self.folder.remove)

    def test_start_during_the_exit_wait_waits_then_opens_a_new_window(self):
        folder = self.folder
        first = self.session.start(folder.file("quelmar.exe"), cwd=folder.path)
        self.assertTrue(eventually(lambda: any(l.startswith("Navigate http://") for l in folder.lines(LOG))),
                        f"the first instance never reached its engine; log: {folder.lines(LOG)}")
        # `wine` execs its loader in place, so the process started runs the
        # shell. (Wine starts its helper processes, explorer.exe and the like,
        # by forking the first program: a copy named like the shell can show
        # up for a while on a loaded machine, so the name alone is no guide.)
        shell = first.pid
        self.assertIn(shell, wine_processes(os.path.basename(folder.path), "quelmar.exe"),
                      f"the process started does not run the shell: {cmdline(shell)!r}")

        self.assertEqual(self.session.window_tool(folder, "close")[0], 0)
        self.assertTrue(eventually(lambda: "stdin-eof" in folder.lines("engine-report.txt"), pause=0.005),
                        "the engine never saw the end of its input")
        os.kill(shell, signal.SIGSTOP)
        self.addCleanup(lambda: state_of(shell) and os.kill(shell, signal.SIGCONT))
        # The stop takes effect once the process is next scheduled.
        eventually(lambda: state_of(shell) in ("T", "Z", None), limit=10, pause=0.005)
        if state_of(shell) != "T":
            self.skipTest("the shell had already ended its exit wait: the machine is too slow to stop it in it")

        second = self.session.start(folder.file("quelmar.exe"), cwd=folder.path)
        starts = lambda: [l for l in folder.lines("engine-report.txt") if l.startswith("start ")]  # noqa: E731
        # While the old engine runs, the new start waits: no window, no engine.
        watched_until = time.monotonic() + 3
        while time.monotonic() < watched_until:
            self.assertIsNone(second.poll(), "the start during the exit wait ended")
            self.assertEqual(folder.lines(LOG).count(LOADER), 1)
            self.assertEqual(len(starts()), 1)
            time.sleep(0.05)

        os.kill(shell, signal.SIGCONT)
        self.assertEqual(first.wait(timeout=120), 0)
        self.assertTrue(eventually(lambda: folder.lines(LOG).count(LOADER) >= 2),
                        f"the start during the exit wait opened no window; log: {folder.lines(LOG)}")
        self.assertTrue(eventually(lambda: len(starts()) == 2), "the new instance started no engine")
        self.assertTrue(eventually(lambda: folder.lines("engine-report.txt").count("alone yes") == 2),
                        f"two engines ran at once: {folder.lines('engine-report.txt')}")
        self.assertIsNone(second.poll(), "the new instance ended")
        self.assertEqual(self.session.window_tool(folder, "close")[0], 0)
        self.assertEqual(second.wait(timeout=120), 0)
        # Nothing the runtime would have refused (webview2_double/strictness.h).
        self.assertEqual([line for line in folder.lines(LOG) if line.startswith("fault: ")], [])


if __name__ == "__main__":
    ARGS, rest = parse_test_args()
    unittest.main(argv=[sys.argv[0], *rest])
