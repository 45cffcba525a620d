"""A log-off ends the Windows shell as closing its window does: Wine's
simulated end of session (WM_QUERYENDSESSION, then WM_ENDSESSION) makes the
shell close its engine's input and give it its grace period before the shell
ends, so the engine has its 100 ms of work done."""
import sys
import unittest

from wine_session import DOUBLE_LOG, InstallFolder, WineSession, eventually, parse_test_args

ARGS = None


class SessionEndUnderWine(unittest.TestCase):
    def setUp(self):
        self.session = WineSession(ARGS.wine_run, ARGS.prefix).__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.folder = InstallFolder(ARGS.tests, ARGS.build)
        self.addCleanup(self.folder.remove)

    def test_end_of_session_gives_the_engine_its_end_of_input(self):
        folder = self.folder
        shell = self.session.start(folder.file("quelmar.exe"), cwd=folder.path)
        self.assertTrue(eventually(lambda: any(l.startswith("Navigate http://") for l in folder.lines(DOUBLE_LOG))),
                        f"the shell never reached its engine; log: {folder.lines(DOUBLE_LOG)}")
        status, output = self.session.run("wineboot", "--end-session", cwd=folder.path)
        self.assertEqual(status, 0, output)
        self.assertTrue(eventually(lambda: shell.poll() is not None),
                        "the shell did not end with the session")
        report = folder.lines("engine-report.txt")
        self.assertIn("stdin-eof", report, "the engine never saw the end of its input")
        # Written 100 ms after the end of input: the engine was not cut off
        # with the shell.
        self.assertIn("saved", report, f"the engine had no time after its end of input: {report}")
        print(f"shell exit status {shell.returncode}; engine report: {report}")
        # Nothing the runtime would have refused (webview2_double/strictness.h).
        self.assertEqual([line for line in folder.lines(DOUBLE_LOG) if line.startswith("fault: ")], [])


if __name__ == "__main__":
    ARGS, rest = parse_test_args()
    unittest.main(argv=[sys.argv[0], *rest])
