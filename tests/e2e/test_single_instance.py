#!/usr/bin/python3
"""One instance per user session: a second start hands over to the first and
ends, the first window comes back and to the front, and only one engine runs.
With a session bus the hand-over goes over it (a second session on a bus of
its own has an instance of its own); where no bus answers a lock file in a
folder only this user controls keeps the second start from running. A start
during the first instance's exit wait waits for it, then takes over."""
import fcntl
import os
import re
import shutil
import signal
import socket
import tempfile
import threading
import time
import unittest

import harness
from harness import note

HERE = os.path.dirname(os.path.abspath(__file__))
EXTRA_ARGS = ["--open", "chat", "two words", "quelmar://localhost/index.html"]


class RootWatch:
    """Listens on the root window, as a launcher and a window manager see it:
    the startup-notification messages (_NET_STARTUP_INFO) and the requests
    to activate a window (_NET_ACTIVE_WINDOW, with their timestamps)."""

    def __init__(self, session):
        from Xlib import X, display as xdisplay
        self.display = xdisplay.Display(session.display)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.PropertyChangeMask | X.SubstructureNotifyMask)
        self.display.sync()
        self.atoms = {name: self.display.intern_atom(name) for name in
                      ("_NET_STARTUP_INFO_BEGIN", "_NET_STARTUP_INFO", "_NET_ACTIVE_WINDOW", "_NET_WM_USER_TIME")}
        self.startup_messages, self.activations, self._partial = [], [], b""

    def server_time(self):
        """The X server's time now, from a property change of our own."""
        from Xlib import X, Xatom
        probe = self.root.create_window(0, 0, 1, 1, 0, 0, event_mask=X.PropertyChangeMask)
        probe.change_property(self.atoms["_NET_WM_USER_TIME"], Xatom.CARDINAL, 32, [0])
        self.display.flush()
        time_now = harness.wait_for(lambda: self._poll(lambda e: e.window == probe and e.type == X.PropertyNotify),
                                    "the server's time")
        probe.destroy()
        return time_now

    def _poll(self, wanted):
        from Xlib import X
        found = None
        while self.display.pending_events():
            event = self.display.next_event()
            if wanted(event) and found is None:
                found = event.time
            if event.type != X.ClientMessage:
                continue
            if event.client_type in (self.atoms["_NET_STARTUP_INFO_BEGIN"], self.atoms["_NET_STARTUP_INFO"]):
                if event.client_type == self.atoms["_NET_STARTUP_INFO_BEGIN"]:
                    self._partial = b""
                chunk = bytes(event.data[1])
                self._partial += chunk.split(b"\0")[0]
                if b"\0" in chunk:
                    self.startup_messages.append(self._partial.decode("utf-8", "replace"))
                    self._partial = b""
            elif event.client_type == self.atoms["_NET_ACTIVE_WINDOW"]:
                self.activations.append((event.window.id, event.data[1][0], event.data[1][1]))
        return found

    def poll(self):
        self._poll(lambda e: False)

    def close(self):
        self.display.close()


class SingleInstanceTest(unittest.TestCase):

    def start_first(self, bus, label=""):
        session = harness.Session(f"{self.id()}{label}", bus=bus, engine="stub")
        self.addCleanup(session.close)
        first = session.start_shell()
        wid = session.wait_window()
        harness.wait_for(lambda: session.requests("/"), "the first instance's engine to serve its page")
        return session, first, wid

    def engine_starts(self, session):
        return [line for line in session.engine_lines() if line.startswith("START")]

    def test_second_start_restores_and_focuses_the_first_window(self):
        session, first, wid = self.start_first(bus=True)
        session.minimise(wid)
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Iconic", "the window to be minimised")
        self.assertNotEqual(session.active_window(), wid)

        cwd = os.path.join(session.temp, "elsewhere")
        os.mkdir(cwd)
        started = time.monotonic()
        second = session.start_shell(args=EXTRA_ARGS, cwd=cwd)
        status = second.wait_exit(timeout=30)
        note(f"second start with a bus exited with {status} after {time.monotonic() - started:.3f} s")
        self.assertEqual(status, 0)

        harness.wait_for(lambda: session.wm_state(wid)[0] == "Normal", "the first window to be restored")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", session.wm_state(wid)[1])
        harness.wait_for(lambda: session.active_window() == wid, "the first window to become the active window")
        note(f"restored and active {time.monotonic() - started:.3f} s after the second start")
        session.screenshot("second-start-restored")

        self.assertEqual(session.windows(), [wid])
        self.assertEqual(session.client_list(), [wid])
        self.assertTrue(first.running())
        self.assertEqual(len(session.engine_pids()), 1)
        self.assertEqual(len(first.engines()), 1)
        self.assertEqual(len(self.engine_starts(session)), 1)
        # The arguments change nothing: no navigation followed the hand-over.
        self.assertEqual(len(session.requests("/")), 1)
        self.assertEqual(len(session.requests()), 1)

    def test_second_start_without_a_bus(self):
        session, first, wid = self.start_first(bus=False)
        started = time.monotonic()
        second = session.start_shell(args=EXTRA_ARGS)
        status = second.wait_exit(timeout=30)
        note(f"second start without a bus exited with {status} after {time.monotonic() - started:.3f} s")
        self.assertEqual(status, 0)
        self.assertTrue(first.running())
        self.assertEqual(session.windows(), [wid])
        self.assertEqual(session.client_list(), [wid])
        self.assertEqual(len(session.engine_pids()), 1)
        self.assertEqual(len(self.engine_starts(session)), 1)

    def test_ten_starts_at_once_leave_one_instance(self):
        for bus in (True, False):
            with self.subTest(bus=bus):
                session = harness.Session(f"{self.id()}-bus-{bus}", bus=bus, engine="stub")
                self.addCleanup(session.close)
                shells = [session.start_shell() for _ in range(10)]
                ended = harness.wait_for(lambda: [s for s in shells if not s.running()] if sum(
                    not s.running() for s in shells) >= 9 else None, "nine of ten starts to end", timeout=60)
                survivors = [s for s in shells if s.running()]
                self.assertEqual(len(survivors), 1, "exactly one start must keep running")
                self.assertEqual([s.proc.returncode for s in ended], [0] * 9)

                wid = session.wait_window()
                harness.wait_for(lambda: session.requests("/"), "the survivor's engine to serve its page")
                self.assertEqual(session.window_pid(wid), survivors[0].pid)
                self.assertEqual(session.windows(), [wid])
                self.assertEqual(session.client_list(), [wid])
                self.assertEqual(len(self.engine_starts(session)), 1)
                self.assertEqual(survivors[0].engines(), session.engine_pids())
                self.assertEqual(len(session.engine_pids()), 1)

    def test_new_start_after_the_first_was_killed(self):
        for bus in (True, False):
            with self.subTest(bus=bus):
                session, first, wid = self.start_first(bus, f"-bus-{bus}")
                old_engine = session.engine_pids()
                session.kill_shell(first)
                harness.wait_for(lambda: not session.windows(), "the killed instance's window to go")
                harness.wait_for(lambda: not any(harness.process_alive(p) for p in old_engine),
                                 "the killed instance's engine to end")

                started = time.monotonic()
                new = session.start_shell()
                new_wid = session.wait_window()
                note(f"bus={bus}: new first instance's window after {time.monotonic() - started:.2f} s")
                self.assertTrue(new.running())
                self.assertEqual(session.window_pid(new_wid), new.pid)
                harness.wait_for(lambda: len(session.requests("/")) == 2, "the new instance's engine page")
                self.assertEqual(len(new.engines()), 1)
                self.assertEqual(session.engine_pids(), new.engines())

    def test_stopped_first_instance_bounds_a_second_start(self):
        session, first, wid = self.start_first(bus=True)
        os.kill(first.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            second = session.start_shell(args=EXTRA_ARGS)
            status = second.wait_exit(timeout=120)
            took = time.monotonic() - started
        finally:
            os.kill(first.pid, signal.SIGCONT)
        note(f"second start against a stopped first instance exited with {status} after {took:.2f} s")
        self.assertEqual(status, 0)
        # It waits for the hand-over's 10 s, and not much longer.
        self.assertGreaterEqual(took, 9.5)
        self.assertLess(took, 20)
        self.assertNotIn("CRITICAL", second.output()[1])
        self.assertEqual(len(self.engine_starts(session)), 1)

        # A first instance that is gone leaves the next start to take over.
        os.kill(first.pid, signal.SIGSTOP)
        session.kill_shell(first)
        new = session.start_shell()
        new_wid = session.wait_window(timeout=60)
        self.assertEqual(session.window_pid(new_wid), new.pid)
        self.assertTrue(new.running())
        for shell in (first, new):
            self.assertNotIn("CRITICAL", shell.output()[1])

    def test_activation_over_the_bus_brings_the_window_forward(self):
        # As launchers and desktop searches do it; a call of the wrong shape
        # is refused by the bus layer and changes nothing.
        session, first, wid = self.start_first(bus=True)
        bus_call = ["gdbus", "call", "--session", "--dest", "com.quelmar.desktop",
                    "--object-path", "/com/quelmar/desktop", "--method"]
        wrong = session.run(bus_call + ["com.quelmar.desktop.SingleInstance.HandOver", "'text'"], check=False)
        self.assertEqual(wrong, "")
        session.minimise(wid)
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Iconic", "the window to be minimised")
        session.run(bus_call + ["org.freedesktop.Application.Activate", "{}"])
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Normal", "the window to be restored")
        harness.wait_for(lambda: session.active_window() == wid, "the window to become the active window")
        self.assertTrue(first.running())
        self.assertEqual(len(self.engine_starts(session)), 1)

    def test_second_start_with_a_startup_id_comes_to_the_front(self):
        # The user works in another window, then starts Quelmar again from a
        # launcher, which passes its startup id (with the launch's time): the
        # running window is activated as that launch's, and the launcher's
        # startup notification ends.
        session, first, wid = self.start_first(bus=True)
        other = session._spawn(["xmessage", "-geometry", "400x300+40+40", "another program"], "xmessage",
                               env=session.base_env(bus=False))
        self.addCleanup(lambda: (other.kill(), other.wait()))
        other_wid = harness.wait_for(lambda: [int(w) for w in session.run(
            ["xdotool", "search", "--onlyvisible", "--class", "Xmessage"], check=False).split()], "the other window")[0]
        watch = RootWatch(session)
        self.addCleanup(watch.close)
        for how in ("second start", "launcher's Activate"):
            with self.subTest(how=how):
                session.activate(other_wid)
                launched = watch.server_time()
                startup_id = f"quelmar-test-{len(watch.startup_messages)}_TIME{launched}"
                if how == "second start":
                    second = session.start_shell(env={"DESKTOP_STARTUP_ID": startup_id})
                    self.assertEqual(second.wait_exit(timeout=30), 0)
                else:
                    session.run(["gdbus", "call", "--session", "--dest", "com.quelmar.desktop",
                                 "--object-path", "/com/quelmar/desktop", "--method",
                                 "org.freedesktop.Application.Activate",
                                 f"{{'desktop-startup-id': <'{startup_id}'>}}"])
                harness.wait_for(lambda: session.active_window() == wid, "the Quelmar window to come to the front")
                self.assertIn(f"_NET_STARTUP_ID(UTF8_STRING) = \"{startup_id}\"",
                              session.run(["xprop", "-id", str(wid), "_NET_STARTUP_ID"]))
                harness.wait_for(lambda: watch.poll() or any(
                    m.startswith("remove:") and f'ID="{startup_id}"' in m or f"ID={startup_id}" in m
                    for m in watch.startup_messages), "the startup notification to end")
                # Asked for with the launch's time, not a later one of its own.
                self.assertIn((wid, 1, launched), watch.activations)
        self.assertTrue(first.running())
        self.assertEqual(len(self.engine_starts(session)), 1)

    def test_hand_over_between_older_and_newer_instances(self):
        # A newer second start and an older running instance that knows only
        # HandOver: it falls back to HandOver. An older second start calls
        # HandOver on a newer instance, which still answers it.
        session = harness.Session(self.id(), bus=True, engine="stub")
        self.addCleanup(session.close)
        log = os.path.join(session.temp, "older.log")
        older = session._spawn(["/usr/bin/python3", os.path.join(HERE, "older_instance.py"), log],
                               "older-instance", env=session.base_env())
        self.addCleanup(lambda: (older.kill(), older.wait()))
        def older_ready():
            with open(os.path.join(session.logs, "older-instance.out")) as out:
                return "ready" in out.read()
        harness.wait_for(older_ready, "the older instance to own the name")
        second = session.start_shell(args=["two words"], env={"DESKTOP_STARTUP_ID": "x_TIME1"})
        self.assertEqual(second.wait_exit(timeout=30), 0)
        with open(log) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls, ["HandOver " + repr(f"{session.temp}\0{session.shell_path}\0two words".encode())])
        older.kill()
        older.wait()

        first = session.start_shell()
        wid = session.wait_window()
        session.minimise(wid)
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Iconic", "the window to be minimised")
        session.run(["gdbus", "call", "--session", "--dest", "com.quelmar.desktop", "--object-path",
                     "/com/quelmar/desktop", "--method", "com.quelmar.desktop.SingleInstance.HandOver",
                     "b'/tmp'"])
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Normal", "the window to be restored")
        self.assertTrue(first.running())

    def stop_in_exit_wait(self, session, shell, wid):
        """Closes the window and stops the shell while it waits for its engine
        at exit (the stub logs EOF as its input ends, at the wait's start)."""
        session.close_window(wid)
        harness.wait_for(lambda: "EOF" in session.engine_lines(), "the engine to see the end of its input",
                         interval=0.005)
        os.kill(shell.pid, signal.SIGSTOP)
        self.addCleanup(lambda: shell.running() and os.kill(shell.pid, signal.SIGCONT))
        # The stop takes effect once the process is next scheduled.
        harness.wait_for(lambda: harness.process_state(shell.pid) in ("T", "Z", None), "the stop", interval=0.005)
        if harness.process_state(shell.pid) != "T":
            self.skipTest("the shell had already ended its exit wait: the machine is too slow to stop it in it")

    def test_start_during_the_exit_wait_waits_for_the_old_engine(self):
        # The engine serves a fixed port and takes its time after its input
        # ends; a second engine at the same time could not bind, and says so.
        for bus in (True, False):
            with self.subTest(bus=bus):
                with socket.socket() as probe:
                    probe.bind(("127.0.0.1", 0))
                    port = probe.getsockname()[1]
                engine_env = {"QUELMAR_STUB_PORT": str(port), "QUELMAR_STUB_ON_EOF": "linger"}
                session = harness.Session(f"{self.id()}-bus-{bus}", bus=bus, engine="stub")
                self.addCleanup(session.close)
                first = session.start_shell(env=engine_env)
                wid = session.wait_window()
                harness.wait_for(lambda: session.requests("/"), "the first instance's engine to serve its page")
                self.stop_in_exit_wait(session, first, wid)
                old_engines = session.engine_pids()
                self.assertEqual(len(old_engines), 1)

                new = session.start_shell(env=engine_env)
                # While the old engine runs the new start waits: no window,
                # no engine of its own.
                watched_until = time.monotonic() + 2
                while time.monotonic() < watched_until:
                    self.assertTrue(new.running(), "the start during the exit wait ended")
                    self.assertEqual(session.engine_pids(), old_engines)
                    self.assertEqual(session.windows(), [])
                    time.sleep(0.05)

                os.kill(first.pid, signal.SIGCONT)
                self.assertEqual(first.wait_exit(timeout=60), 0)
                new_wid = session.wait_window(timeout=60)
                self.assertEqual(session.window_pid(new_wid), new.pid)
                harness.wait_for(lambda: len(session.requests("/")) == 2, "the new instance's engine page")
                self.assertTrue(new.running())
                lines = session.engine_lines()
                self.assertEqual(len(self.engine_starts(session)), 2)
                self.assertNotIn(f"BIND FAILED {port}", lines)
                self.assertEqual(sum(line == f"READY http://127.0.0.1:{port}/" for line in lines), 2)
                self.assertEqual(session.engine_pids(), new.engines())
                self.assertFalse(any(harness.process_alive(p) for p in old_engines))

    def test_second_graphical_session_of_the_same_user(self):
        # Same runtime folder, another display and bus: an instance of its own.
        first_session, first, first_wid = self.start_first(bus=True)
        lock = os.path.join(first_session.runtime_dir, "com.quelmar.desktop.lock")
        # Owning the name on its bus, the first instance took no lock that
        # would keep bus-less starts (or other sessions) from running.
        if os.path.exists(lock):
            with open(lock) as f:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        second_session = harness.Session(f"{self.id()}-second", bus=True, engine="stub")
        self.addCleanup(second_session.close)
        second = second_session.start_shell(env={"XDG_RUNTIME_DIR": first_session.runtime_dir})
        second_wid = second_session.wait_window()
        self.assertEqual(second_session.window_pid(second_wid), second.pid)
        harness.wait_for(lambda: second_session.requests("/"), "the second session's engine page")
        self.assertTrue(first.running())
        self.assertEqual(first_session.windows(), [first_wid])

    def test_bus_that_never_answers(self):
        # A bus that takes connections and stays silent: the first start
        # gives up on it within the hand-over's bound and opens its window;
        # a second start finds the lock file held and ends.
        session = harness.Session(self.id(), bus=False, engine="stub")
        self.addCleanup(session.close)
        address, accepted = self.silent_bus(session)
        env = {"DBUS_SESSION_BUS_ADDRESS": address}
        started = time.monotonic()
        first = session.start_shell(env=env)
        wid = session.wait_window(timeout=60)
        took = time.monotonic() - started
        note(f"window {took:.2f} s after the start, with a bus that never answers")
        self.assertLess(took, 16)
        harness.wait_for(lambda: session.requests("/"), "the engine's page")
        self.assertTrue(accepted, "the shell never tried the bus")

        second = session.start_shell(env=env)
        self.assertEqual(second.wait_exit(timeout=60), 0)
        self.assertTrue(first.running())
        self.assertEqual(session.windows(), [wid])
        self.assertEqual(len(self.engine_starts(session)), 1)

    def silent_bus(self, session):
        """A bus that takes connections and never answers: its address, and
        the connections it took so far."""
        # Its own short folder: a socket's path has a length limit that the
        # session's folder, named after the test, may be past.
        folder = tempfile.mkdtemp(prefix="quelmar-bus-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        path = os.path.join(folder, "silent-bus")
        server = socket.socket(socket.AF_UNIX)
        self.addCleanup(server.close)
        server.bind(path)
        server.listen(64)
        accepted = []

        def accept():
            try:
                while True:
                    accepted.append(server.accept()[0])
            except OSError:
                pass
        threading.Thread(target=accept, daemon=True).start()
        self.addCleanup(lambda: [c.close() for c in accepted])
        return "unix:path=" + path, accepted

    def test_end_signal_while_start_up_waits_for_the_bus(self):
        # Start-up waits up to 10 s on a bus that never answers; a signal in
        # that wait ends the shell with status 0, before any window or engine.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                session = harness.Session(f"{self.id()}-{sig.name}", bus=False, engine="stub")
                self.addCleanup(session.close)
                address, accepted = self.silent_bus(session)
                shell = session.start_shell(env={"DBUS_SESSION_BUS_ADDRESS": address})
                harness.wait_for(lambda: accepted, "the shell to connect to the bus")
                started = time.monotonic()
                os.kill(shell.pid, sig)
                self.assertEqual(shell.wait_exit(timeout=60), 0, shell.output()[1])
                note(f"{sig.name} in the bus wait: exit after {time.monotonic() - started:.3f} s")
                self.assertEqual(session.windows(visible=False), [])
                self.assertEqual(self.engine_starts(session), [])

    def test_oversized_hand_over_is_refused_unread(self):
        # A hand-over carries a folder and arguments; 20 MiB is refused with
        # an error before it is decoded, the window goes on answering, and
        # the shell's memory stays where it was.
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        session, first, wid = self.start_first(bus=True)
        bus = Gio.DBusConnection.new_for_address_sync(
            session.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.addCleanup(bus.close_sync, None)

        def call(method, parameters):
            started = time.monotonic()
            try:
                bus.call_sync("com.quelmar.desktop", "/com/quelmar/desktop", method.rsplit(".", 1)[0],
                              method.rsplit(".", 1)[1], parameters, None, Gio.DBusCallFlags.NO_AUTO_START,
                              60000, None)
                error = None
            except GLib.Error as e:
                error = Gio.DBusError.get_remote_error(e)
            return error, time.monotonic() - started

        def peak_kib():
            with open(f"/proc/{first.pid}/status") as f:
                return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))

        session.minimise(wid)
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Iconic", "the window to be minimised")
        before = peak_kib()
        def zeros(size):
            return GLib.Variant.new_from_bytes(GLib.VariantType("ay"), GLib.Bytes(b"\0" * size), True)
        # 20 MiB; 40,000 empty arguments in far less (each a string to make);
        # an activation whose platform data is 20 MiB.
        for label, method, parameters in (
                ("20 MiB", "com.quelmar.desktop.SingleInstance.HandOver", GLib.Variant.new_tuple(zeros(20 << 20))),
                ("40000 pieces", "com.quelmar.desktop.SingleInstance.HandOver", GLib.Variant.new_tuple(zeros(40000))),
                ("20 MiB of platform data", "org.freedesktop.Application.Activate",
                 GLib.Variant("(a{sv})", ({"x": zeros(20 << 20)},)))):
            error, took = call(method, parameters)
            note(f"{label}: answered after {took:.3f} s: {error}")
            self.assertEqual(error, "com.quelmar.desktop.SingleInstance.TooLarge", label)
        self.assertEqual(session.wm_state(wid)[0], "Iconic", "a refused hand-over brought the window forward")
        error, took = call("org.freedesktop.Application.Activate", GLib.Variant("(a{sv})", ({},)))
        note(f"the next activation answered after {took:.3f} s")
        self.assertIsNone(error)
        self.assertLess(took, 5, "the window was held up")  # unbounded decoding took 18 s
        harness.wait_for(lambda: session.wm_state(wid)[0] == "Normal", "the window to be restored")
        growth_mib = (peak_kib() - before) / 1024
        note(f"peak resident memory grew by {growth_mib:.1f} MiB")
        self.assertLess(growth_mib, 200, "the payload was decoded")  # it grew by 1.3 GiB
        self.assertTrue(first.running())

    def test_lock_folder_someone_else_controls_is_not_used(self):
        # Without a usable runtime folder or bus the lock lives in
        # quelmar-<uid> in the temporary folder, unless that name is not
        # ours alone: then in the cache folder.
        own = f"quelmar-{os.getuid()}"
        cases = ["symlink", "open to all"] + (["another user's"] if os.getuid() == 0 else [])
        for case in cases:
            with self.subTest(case=case):
                session = harness.Session(f"{self.id()}-{case}", bus=False, engine="stub")
                self.addCleanup(session.close)
                shared = os.path.join(session.tmp_dir, own)
                target = os.path.join(session.temp, "elsewhere")
                os.mkdir(target, 0o700)
                if case == "symlink":
                    os.symlink(target, shared)
                elif case == "open to all":
                    os.mkdir(shared)
                    os.chmod(shared, 0o777)
                else:
                    os.mkdir(shared, 0o700)
                    os.chown(shared, 65534, 65534)
                # A runtime folder that others may enter is not used either.
                runtime = os.path.join(session.temp, "open-runtime")
                os.mkdir(runtime)
                os.chmod(runtime, 0o755)
                env = {"XDG_RUNTIME_DIR": runtime}
                first = session.start_shell(env=env)
                wid = session.wait_window()
                lock = os.path.join(session.home, ".cache", own, "com.quelmar.desktop.lock")
                self.assertEqual(os.stat(os.path.dirname(lock)).st_mode & 0o777, 0o700)
                with open(lock) as f:
                    self.assertRaises(BlockingIOError, fcntl.flock, f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                for folder in (runtime, target, shared):
                    if os.path.isdir(folder) and os.access(folder, os.R_OK):
                        self.assertEqual(os.listdir(folder), [], folder)

                second = session.start_shell(env=env)
                self.assertEqual(second.wait_exit(timeout=30), 0)
                self.assertTrue(first.running())
                self.assertEqual(session.windows(), [wid])


if __name__ == "__main__":
    harness.main()
