#!/usr/bin/python3
"""How the engine's life ends, seen from outside with a stub engine that logs
the end of its input and the 100 ms of work it then does ("SAVED"):
signals to the shell run the normal exit, a killed shell still leaves the
engine its end of input and grace period, a launcher that hands its server
to a child is left alone (an engine that really dies: test_engine_faults).
An engine whose child keeps its listening socket (socket_keeping_engine.py)
is told as stopped once nothing serves that socket, and is reaped at once;
once its server goes too, the stopped text comes with no input. An engine
that runs on while its address stops answering is told on the loader page
when a page of its cannot connect."""
import os
import re
import signal
import time
import unittest

import accessibility
import harness
from harness import FAILURE_TEXT, colour_count, frames_until, note
import stub_engine

WHITE = (255, 255, 255)
SETUP_POSITION = 2  # "Setup and downloads" in the Quelmar menu
CHAT_POSITION = 1


def stub_page(colour):
    rgb = harness.hex_colour(colour)
    return lambda img: (colour_count(img, rgb) > img.width * img.height // 2
                        and not colour_count(img, FAILURE_TEXT))


class EngineEndTest(unittest.TestCase):

    def saved_after_eof(self, session, what):
        harness.wait_for(lambda: "SAVED" in session.engine_lines(), f"the engine to save after {what}", timeout=30)
        lines = session.engine_lines()
        self.assertLess(lines.index("EOF"), lines.index("SAVED"), lines)
        self.assertEqual(lines.count("EOF"), 1, lines)

    def test_signals_end_the_shell_as_a_window_close_does(self):
        # Each signal once after the hand-over; SIGTERM again inside the
        # exit wait; SIGTERM before the engine has announced itself.
        cases = [("SIGTERM", [signal.SIGTERM], True), ("SIGINT", [signal.SIGINT], True),
                 ("SIGHUP", [signal.SIGHUP], True), ("SIGTERM-twice", [signal.SIGTERM, signal.SIGTERM], True),
                 ("SIGTERM-before-ready", [signal.SIGTERM], False)]
        for name, signals, ready in cases:
            with self.subTest(name):
                session = harness.Session(f"{self.id()}-{name}", engine="stub")
                self.addCleanup(session.close)
                env = {"QUELMAR_STUB_ON_EOF": "save"}
                if not ready:
                    env["QUELMAR_STUB_GATE"] = os.path.join(session.temp, "never")
                shell = session.start_shell(env=env)
                session.wait_window()
                if ready:
                    harness.wait_for(lambda: session.requests("/"), "the engine's page to be asked for")
                else:
                    harness.wait_for(lambda: any(l.startswith("START") for l in session.engine_lines()),
                                     "the engine to start")
                engines = session.engine_pids()
                self.assertEqual(len(engines), 1)
                started = time.monotonic()
                for number, sig in enumerate(signals):
                    if number:
                        time.sleep(0.1)  # inside the 300 ms exit wait
                    os.kill(shell.pid, sig)
                self.assertEqual(shell.wait_exit(timeout=60), 0)
                note(f"{name}: shell ended after {time.monotonic() - started:.3f} s")
                self.saved_after_eof(session, name)
                harness.wait_for(lambda: not harness.process_alive(engines[0]), "the engine to end")
                self.assertNotIn("CRITICAL", shell.output()[1])

    def test_shell_gone_without_its_exit_leaves_the_engine_its_end_of_input_and_grace(self):
        # This engine stays after its work: only the watchdog ends it. Behind
        # a launcher, whose end the shell has seen and reaped, it is the
        # group's number that the watchdog still ends it by.
        for how in ("SIGKILL", "lost display", "SIGKILL after a launcher's end"):
            with self.subTest(how):
                session = harness.Session(f"{self.id()}-{how}", engine="stub")
                self.addCleanup(session.close)
                env = {"QUELMAR_STUB_ON_EOF": "save-linger"}
                if "launcher" in how:
                    env["QUELMAR_STUB_LAUNCHER"] = "1"
                shell = session.start_shell(env=env)
                session.wait_window()
                harness.wait_for(lambda: session.requests("/"), "the engine's page to be asked for")
                if "launcher" in how:
                    harness.wait_for(lambda: "LAUNCHER EXIT" in session.engine_lines(), "the launcher to exit")
                    launcher = os.getpgid(harness.wait_for(session.engine_pids, "the engine")[0])  # the leader
                    harness.wait_for(lambda: harness.process_state(launcher) is None, "the launcher to be reaped")
                engine = session.engine_pids()[0]
                group = os.getpgid(engine)
                for pid in harness.descendants(shell.pid):
                    session.tracked.append(harness.Tracked(pid, f"child of shell {shell.pid}"))
                started = time.monotonic()
                if how.startswith("SIGKILL"):
                    session.kill_shell(shell)
                else:
                    session.xvfb.kill()
                    status = shell.wait_exit(timeout=60)
                    note(f"lost display: shell exit status {status}")
                self.saved_after_eof(session, how)

                def group_gone():
                    return not any(harness.process_alive(pid) for pid in harness.all_processes()
                                   if _pgid(pid) == group)
                harness.wait_for(group_gone, "the engine's process group to end", timeout=30)
                note(f"{how}: engine saved and its group ended after {time.monotonic() - started:.3f} s")

    def test_launcher_engine_keeps_its_page_and_menu(self):
        session, shell, wid = harness.open_shell(self, self.id(), "stub", {"QUELMAR_STUB_LAUNCHER": "1"})
        harness.wait_for(lambda: "LAUNCHER EXIT" in session.engine_lines(), "the launcher to exit")
        harness.wait_for(lambda: session.requests("/"), "the engine's page to be asked for")
        session.wait_image(wid, "launcher-chat", stub_page(stub_engine.CHAT_COLOUR), "the engine's first page")
        session.choose_menu_item(wid, SETUP_POSITION)
        harness.wait_for(lambda: session.requests("/setup"), "the engine to serve /setup")
        session.wait_image(wid, "launcher-setup", stub_page(stub_engine.SETUP_COLOUR), "the setup page")
        session.choose_menu_item(wid, CHAT_POSITION)
        harness.wait_for(lambda: len(session.requests("/")) >= 2, "the engine to serve / again")
        session.wait_image(wid, "launcher-chat-again", stub_page(stub_engine.CHAT_COLOUR),
                           "the chat page, with no stopped text")
        self.assertTrue(shell.running())

    def test_an_engine_that_runs_on_but_no_longer_answers_is_told_on_the_loader_page(self):
        # Its server ends behind it; F5 on its page, then "Chat", try the
        # address: each brings the loader page with the text, heard by a
        # screen reader, and never the web view's error page (white).
        session = harness.Session(self.id(), engine="stub")
        self.addCleanup(session.close)
        self.addCleanup(accessibility.start_bus(session))
        gate = os.path.join(session.temp, "stop-serving")
        shell = session.start_shell(env={"QUELMAR_STUB_AFTER_READY": f"stop-serving {gate}", **accessibility.env()})
        wid = session.wait_window()
        session.wait_image(wid, "unanswered-chat", stub_page(stub_engine.CHAT_COLOUR), "the engine's first page")
        heard = accessibility.Announcements(self, session, shell.pid)
        open(gate, "w").close()
        harness.wait_for(lambda: "STOPPED SERVING" in session.engine_lines(), "the engine to stop serving")
        ready = next(line for line in session.engine_lines() if line.startswith("READY "))[len("READY "):]
        for tried, ask in (("f5", lambda: session.keys("F5")),
                           ("chat", lambda: session.choose_menu_item(wid, CHAT_POSITION))):
            with self.subTest(tried):
                told_before = len([t for t in heard.texts() if "does not answer" in t])

                def told_now():
                    return [t for t in heard.texts() if "does not answer" in t][told_before:]
                session.activate(wid)
                ask()
                # Every picture until the text is told and shown.
                pictures = frames_until(self, session, wid, lambda img: told_now() and failure_on_loader(img),
                                        f"the loader page with its text after {tried}")
                whitest = max(colour_count(img, WHITE) / (img.width * img.height) for img in pictures)
                note(f"{tried}: {len(pictures)} pictures until the loader page; the whitest was {whitest:.1%} white")
                self.assertLess(whitest, 0.3, f"the web view's error page showed after {tried}")
                told = told_now()
                self.assertEqual(told, [f"Quelmar's engine does not answer at {ready}. "
                                        "Choose Chat to try again, or restart Quelmar to continue."])
        self.assertTrue(shell.running())


HERE = os.path.dirname(os.path.abspath(__file__))
KEEPER_ENGINE = os.path.join(HERE, "socket_keeping_engine.py")
STOPPED_5 = "exit status 5"


def failure_on_loader(img):
    return colour_count(img, FAILURE_TEXT) >= 30 and harness.loader_shown(img)


class EngineWhoseSocketLivesOnTest(unittest.TestCase):

    def start(self, mode):
        session = harness.Session(f"{self.id()}-{mode}", engine=KEEPER_ENGINE)
        self.addCleanup(session.close)
        keeper_log = os.path.join(session.temp, "keeper.log")
        shell = session.start_shell(env={"KEEPER_LOG": keeper_log, "KEEPER_MODE": mode})
        wid = session.wait_window()

        def logged(key):
            try:
                with open(keeper_log) as f:
                    return [int(line.split()[1]) for line in f if line.startswith(key + " ")]
            except FileNotFoundError:
                return []
        engine = harness.wait_for(lambda: logged("ENGINE"), "the engine to start")[0]
        child = harness.wait_for(lambda: logged("CHILD"), "the engine's child to start")[0]
        session.tracked.append(harness.Tracked(child, "engine's child"))
        return session, shell, wid, engine, child, keeper_log

    def assert_reaped(self, engine):
        # The shell is its parent: anything but reaping leaves it a zombie.
        harness.wait_for(lambda: harness.process_state(engine) is None, f"the ended engine {engine} to be reaped")

    def test_socket_held_by_a_child_that_never_serves(self):
        session, shell, wid, engine, child, _ = self.start("hold")
        self.assert_reaped(engine)
        self.assertTrue(harness.process_alive(child), "the child holding the socket is gone")
        ended = time.monotonic()
        session.wait_image(wid, "held-socket-stopped", failure_on_loader,
                           "the loader page with the engine-stopped text")
        note(f"stopped text shown {time.monotonic() - ended:.2f} s after the engine was seen reaped")
        self.assertTrue(shell.running())
        session.close_window(wid)
        self.assertEqual(shell.wait_exit(timeout=60), 0)
        harness.wait_for(lambda: not harness.process_alive(child), "the engine's group to end with the shell")

    def test_server_that_outlived_the_engine_is_told_once_it_is_gone(self):
        # Nobody touches the window: the stopped text comes by itself, when
        # the group holds nothing but what the shell put there, and when a
        # leftover sleeps on in the group but the address refuses.
        for mode in ("serve", "serve-linger"):
            with self.subTest(mode):
                session, shell, wid, engine, child, keeper_log = self.start(mode)
                self.assert_reaped(engine)
                served = harness.hex_colour(socket_keeping_engine_colour())
                session.wait_image(wid, f"{mode}-outliving-server-page",
                                   lambda img: colour_count(img, served) > img.width * img.height // 2,
                                   "the page of the server that outlived the engine")
                self.assertFalse(colour_count(session.window_image(wid, f"{mode}-no-text"), FAILURE_TEXT))
                os.kill(child, signal.SIGKILL)
                harness.wait_for(lambda: not harness.process_alive(child), "the server to go")
                gone = time.monotonic()
                session.wait_image(wid, f"{mode}-outliving-server-stopped", failure_on_loader,
                                   "the loader page with the engine-stopped text, with no input")
                note(f"{mode}: stopped text shown {time.monotonic() - gone:.2f} s after the server went")
                self.assertTrue(shell.running())
                if mode == "serve-linger":
                    with open(keeper_log) as f:
                        linger = int(next(line.split()[1] for line in f if line.startswith("LINGER ")))
                    self.assertTrue(harness.process_alive(linger), "the lingering child is gone")
                    session.close_window(wid)
                    self.assertEqual(shell.wait_exit(timeout=60), 0)
                    harness.wait_for(lambda: not harness.process_alive(linger),
                                     "the engine's group to end with the shell")


def socket_keeping_engine_colour():
    with open(KEEPER_ENGINE) as f:
        return re.search(r'SERVED_COLOUR = "(#[0-9a-f]{6})"', f.read()).group(1)


def _pgid(pid):
    try:
        return os.getpgid(pid)
    except OSError:
        return None


if __name__ == "__main__":
    harness.main()
