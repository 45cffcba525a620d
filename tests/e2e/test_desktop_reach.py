#!/usr/bin/python3
"""The engine's pages reach the desktop as an installed application's do,
with the services a desktop has, started by the test on its own session: a
notification service on the private bus that records what it is asked and
clicks as a user would, and a PulseAudio server whose microphone is a tone and
whose output is a null sink the test records. Everything else gets nothing."""
import array
import json
import math
import os
import statistics
import subprocess
import time
import unittest

import accessibility
import harness
from harness import note

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE = os.path.join(HERE, "desktop_engine.py")
SERVICE = os.path.join(os.path.dirname(os.path.abspath(harness.__file__)), "notification_service.py")
SERVICE_NAME = "org.freedesktop.Notifications"
SERVICE_PATH = "/org/freedesktop/Notifications"
QUESTION = "Allow Quelmar to use your microphone?"


class Desktop:
    """A session with the desktop engine and, when asked, the notification
    service and the sound server."""

    def __init__(self, test, service=True, sound=False, a11y=False, engine=ENGINE):
        self.test = test
        self.session = harness.Session(test.id(), engine=engine)
        test.addCleanup(self.session.close)
        self.record = os.path.join(self.session.logs, "notifications.jsonl")
        self.commands = os.path.join(self.session.temp, "commands")
        open(self.commands, "w").close()
        self.env = {"QUELMAR_DESKTOP_COMMANDS": self.commands}
        if service:
            self.session._spawn(["/usr/bin/python3", SERVICE, self.record], "notification-service",
                                env=self.session.base_env())
            harness.wait_for(lambda: self.calls("(ready)"), "the notification service to own its name")
        if sound:
            self.start_sound_server()
        if a11y:
            test.addCleanup(accessibility.start_bus(self.session))
            self.env.update(accessibility.env())

    # --- the notification service

    def calls(self, method=None):
        try:
            with open(self.record, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in entries if method is None or e["method"] == method]

    def user(self, action, desktop_id):
        """What a user does to a notification on the desktop: Click, Dismiss."""
        self.session.run(["gdbus", "call", "--session", "--dest", SERVICE_NAME, "--object-path", SERVICE_PATH,
                          "--method", f"org.quelmar.TestControl.{action}", str(desktop_id)])

    # --- the page

    def start(self, first):
        self.shell = self.session.start_shell(env={"QUELMAR_STUB_FIRST": first, **self.env})
        self.wid = self.session.wait_window()
        return self.shell

    def command(self, line):
        with open(self.commands, "a", encoding="utf-8") as f:
            f.write(line + "\n")
        with open(self.commands, encoding="utf-8") as f:
            count = sum(1 for line in f if line.strip())
        harness.wait_for(lambda: any(int(r["n"]) >= count for r in self.session.reports("command")),
                         f"the page to take the command {line!r}")

    def events(self, title=None):
        return [(r["kind"], r["title"]) for r in self.session.reports("event")
                if title is None or r["title"] == title]

    def click_page(self, place, height):
        """Clicks at a point of the page ("x,y" in the view), the view's top
        being `height` above the client area's bottom."""
        x, y, width, client_height = self.session.geometry(self.wid)
        px, py = (int(v) for v in place.split(","))
        self.session.activate(self.wid)
        self.session.run(["xdotool", "mousemove", "--sync", str(x + px), str(y + client_height - height + py),
                          "click", "1"])

    def urgent(self):
        """Whether the window's WM_HINTS carry the urgency hint."""
        from Xlib import display as xdisplay, Xutil
        d = xdisplay.Display(self.session.display)
        try:
            hints = d.create_resource_object("window", self.wid).get_wm_hints()
            return bool(hints and hints.flags & Xutil.UrgencyHint)
        finally:
            d.close()

    def other_window(self):
        """Another program's window, made the active one."""
        self.session._spawn(["xmessage", "-name", "other", "another program"], "other-window",
                            env=self.session.base_env())
        found = harness.wait_for(
            lambda: self.session.run(["xdotool", "search", "--onlyvisible", "--class", "xmessage"],
                                     check=False).split(), "the other window")
        other = int(found[0])
        self.session.activate(other)
        return other

    # --- the sound server

    def start_sound_server(self):
        socket = os.path.join(self.session.runtime_dir, "pulse-native")
        self.pulse_env = {"PULSE_SERVER": f"unix:{socket}"}
        env = {**self.session.base_env(), **self.pulse_env}
        self.session._spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                             "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1",
                             "-L", "module-null-sink sink_name=nullsink",
                             "-L", "module-sine-source source_name=sine frequency=440"],
                            "pulseaudio", env=env)
        harness.wait_for(lambda: self.pactl("info", check=False), "the sound server to answer")
        self.pactl("set-default-source", "sine")
        self.pactl("set-default-sink", "nullsink")
        self.env.update(self.pulse_env)

    def pactl(self, *args, check=True):
        env = {**self.session.base_env(), **self.pulse_env}
        result = subprocess.run(["pactl", *args], env=env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"pactl {args} failed: {result.stderr}")
        return result.stdout if result.returncode == 0 else ""

    def sound_clients(self):
        """The sound server's clients other than pactl itself."""
        lines = self.pactl("list", "short", "clients").splitlines()
        return [line for line in lines if "pactl" not in line]

    def recorded(self, seconds=2.0):
        """The loudest RMS (from 0 to 1) of the tenths of a second that the
        null sink's monitor carries over a few seconds, and the tone's
        frequency from the median time between upward zero crossings in the
        loud tenths: gaps that a loaded machine leaves in the sound make a
        few long periods, which the median passes over."""
        env = {**self.session.base_env(), **self.pulse_env}
        recorder = subprocess.Popen(["parec", "-d", "nullsink.monitor", "--raw", "--format=s16le", "--channels=1",
                                     "--rate=48000"], env=env, stdout=subprocess.PIPE)
        data = b""
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                data += os.read(recorder.stdout.fileno(), 96000)
        finally:
            recorder.kill()
            recorder.wait(timeout=10)
        samples = array.array("h", data[:len(data) // 2 * 2])
        tenths = []
        for start in range(0, len(samples) - 4800, 4800):
            block = samples[start:start + 4800]
            level = math.sqrt(sum(s * s for s in block) / len(block)) / 32768
            rises = [i for i in range(1, len(block)) if block[i - 1] < 0 <= block[i]]
            tenths.append((level, [b - a for a, b in zip(rises, rises[1:])]))
        loudest = max((level for level, _ in tenths), default=0.0)
        periods = [p for level, ps in tenths if level >= 0.5 * loudest for p in ps]
        return loudest, (48000 / statistics.median(periods) if loudest > 0 and periods else 0.0)

    def questions(self):
        """The app's questions in front of the window: "Quelmar" windows other than it."""
        return [w for w in self.session.windows() if w != self.wid]


class NotificationsTest(unittest.TestCase):

    def test_the_engines_page_notifies_the_desktop_and_a_foreign_frame_gets_nothing(self):
        desktop = Desktop(self)
        desktop.start("/framed")
        framed = harness.wait_for(lambda: desktop.session.reports("loaded"), "the framed page")[0]
        frame = harness.wait_for(lambda: desktop.session.reports("frame"), "the foreign frame")[0]
        # Granted from the start to the engine's own page, without a question;
        # the frame of another origin has nothing, and is refused when it asks.
        self.assertEqual(framed["permission"], "granted")
        self.assertNotEqual(frame["permission"], "granted")
        desktop.click_page(framed["frame"], int(framed["height"]))
        asked = harness.wait_for(lambda: desktop.session.reports("frame-request"), "the frame's request")[0]
        self.assertEqual(asked["answer"], "denied")
        self.assertNotEqual(asked["permission"], "granted")
        self.assertEqual(desktop.calls("Notify"), [], "the service was called before any notification")
        height = int(framed["height"])

        # A click on the page's own button: its request is granted, and the
        # desktop shows its notification as the app's.
        desktop.click_page(framed["notify"], height)
        request = harness.wait_for(lambda: desktop.session.reports("request"), "the page's permission request")[0]
        note(f"requestPermission() on a click answers {request['answer']!r}")
        self.assertEqual(request["answer"], "granted")
        shown = harness.wait_for(lambda: desktop.calls("Notify"), "the notification on the desktop")[0]
        note(f"Notify: {shown}")
        self.assertEqual((shown["title"], shown["body"]), ("Hello", "Body of Hello"))
        self.assertEqual(shown["app"], "Quelmar")
        self.assertEqual(shown["icon"], "com.quelmar.desktop")
        self.assertEqual(shown["hints"].get("desktop-entry"), "com.quelmar.desktop")
        self.assertIn("default", shown["actions"][::2])
        self.assertFalse(desktop.urgent(), "attention asked while the window is active")

        # Another program is in front: a notification asks for attention, and
        # a click on it brings the window forward, where the page hears it.
        other = desktop.other_window()
        desktop.command("notify Mention -")
        mention = harness.wait_for(lambda: [c for c in desktop.calls("Notify") if c["title"] == "Mention"],
                                   "the mention on the desktop")[0]
        harness.wait_for(desktop.urgent, "the urgency hint on the window behind")
        self.assertEqual(desktop.session.active_window(), other)
        desktop.user("Click", mention["id"])
        harness.wait_for(lambda: desktop.session.active_window() == desktop.wid, "the window to come forward")
        harness.wait_for(lambda: ("click", "Mention") in desktop.events("Mention"), "the page to hear the click")
        harness.wait_for(lambda: not desktop.urgent(), "the urgency hint to be cleared")

        # A tag takes the place of the notification with that tag; close()
        # withdraws it; the user's dismissal is the page's close.
        desktop.command("notify First room")
        first = harness.wait_for(lambda: [c for c in desktop.calls("Notify") if c["title"] == "First"], "First")[0]
        desktop.command("notify Second room")
        second = harness.wait_for(lambda: [c for c in desktop.calls("Notify") if c["title"] == "Second"], "Second")[0]
        self.assertEqual(second["replaces"], first["id"])
        desktop.command("close Second")
        harness.wait_for(lambda: {"method": "CloseNotification", "id": second["id"]} in desktop.calls(),
                         "the page's close() to withdraw it")
        desktop.user("Dismiss", mention["id"])
        harness.wait_for(lambda: ("close", "Mention") in desktop.events("Mention"), "the page to hear the dismissal")

    def test_a_flood_reaches_the_desktop_a_handful_of_times(self):
        desktop = Desktop(self)
        desktop.start("/notify")
        harness.wait_for(lambda: desktop.session.reports("loaded"), "the notification page")
        started = time.monotonic()
        desktop.command("flood 300")
        harness.wait_for(lambda: len(desktop.calls("Notify")) >= 5, "the flood's first notifications")
        time.sleep(2)  # long enough for more to arrive, were more let through
        burst = [c["title"] for c in desktop.calls("Notify")]
        note(f"a flood of 300: {len(burst)} on the desktop within {time.monotonic() - started:.1f} s: {burst}")
        self.assertEqual(burst, [f"flood-{i}" for i in range(1, 6)])
        # The newest of the rest shows once there is room; the others never.
        harness.wait_for(lambda: len(desktop.calls("Notify")) > 5, "the newest of the flood", timeout=30)
        note(f"then, {time.monotonic() - started:.1f} s after the flood began: {desktop.calls('Notify')[5]['title']}")
        self.assertEqual([c["title"] for c in desktop.calls("Notify")][5:], ["flood-300"])
        # The shell is as it was: the page goes on, the menu works.
        desktop.command("notify After -")
        self.assertTrue(desktop.shell.running())
        desktop.session.choose_menu_item(desktop.wid, 2)
        harness.wait_for(lambda: desktop.session.requests("/setup"), "the menu to work after the flood")

    def test_without_a_service_the_page_hears_error_and_nothing_waits(self):
        desktop = Desktop(self, service=False)
        desktop.start("/notify")
        loaded = harness.wait_for(lambda: desktop.session.reports("loaded"), "the notification page")[0]
        note(f"Notification.permission with no service on the bus: {loaded['permission']}")
        desktop.command("notify Lost -")
        harness.wait_for(lambda: ("error", "Lost") in desktop.events("Lost"), "the page's error event")
        desktop.command("notify After -")  # the page goes on at once
        harness.wait_for(lambda: ("error", "After") in desktop.events("After"), "the next error event")
        desktop.session.choose_menu_item(desktop.wid, 2)
        harness.wait_for(lambda: desktop.session.requests("/setup"), "the menu to work")
        self.assertTrue(desktop.shell.running())


class SoundTest(unittest.TestCase):

    def test_sound_at_load_and_the_microphone_asked_for(self):
        desktop = Desktop(self, sound=True, a11y=True)
        shell = desktop.start("/quiet")
        harness.wait_for(lambda: desktop.session.reports("loaded"), "the quiet page")
        # Nothing used yet: no sound device opened, no notification service called.
        self.assertEqual(desktop.sound_clients(), [], "the sound server was reached before a page asked")
        self.assertEqual([c for c in desktop.calls() if c["method"] != "(ready)"], [])

        # "Chat": a page that plays a tone at load, without a click.
        desktop.session.choose_menu_item(desktop.wid, 1)
        harness.wait_for(lambda: desktop.session.reports("sound"), "the sound page's report")
        level, frequency = harness.wait_for(lambda: (lambda r: r if r[0] > 0.05 else None)(desktop.recorded()),
                                            "the tone on the null sink", timeout=60)
        note(f"sound at load: {desktop.session.reports('sound')}, recorded RMS {level:.3f} at {frequency:.0f} Hz")
        self.assertAlmostEqual(frequency, 880, delta=40)

        # "Setup and downloads": the microphone, asked for; Return refuses,
        # and a second request in the same run is not asked again.
        desktop.session.choose_menu_item(desktop.wid, 2)
        question = harness.wait_for(desktop.questions, "the microphone question")[0]
        self.assertEqual(desktop.session.window_title(question), "Quelmar")
        # A screen reader hears what it asks, and "Don't allow" has the focus.
        objects = harness.wait_for(lambda: (lambda t: t if any(o["name"] == QUESTION for o in t) else None)(
            accessibility.tree(desktop.session, shell.pid)), "the question, as a screen reader finds it")
        heard = [o for o in objects if o["name"] == QUESTION][0]
        focused = [o["name"] for o in objects if "focused" in o["states"]]
        note(f"the question for a screen reader: {heard}; focused: {focused}")
        self.assertEqual(heard["role"], "alert")
        self.assertEqual(focused, ["Don't allow"])
        desktop.session.activate(question)
        desktop.session.keys("Return")
        answers = harness.wait_for(lambda: (lambda r: r if len(r) == 2 else None)(desktop.session.reports("microphone")),
                                   "both requests' outcomes")
        self.assertEqual([(a["ask"], a["result"]) for a in answers],
                         [("first", "NotAllowedError"), ("second", "NotAllowedError")])
        self.assertEqual(desktop.questions(), [], "asked again")
        desktop.session.close_window(desktop.wid)
        shell.wait_exit()

        # Another run: asked again, and "Allow" gives the page the tone.
        desktop.start("/setup")
        question = harness.wait_for(desktop.questions, "the question in the next run")[0]
        desktop.session.activate(question)
        desktop.session.keys("alt+a")
        harness.wait_for(lambda: desktop.session.reports("echo"), "the page to play what it hears", timeout=60)
        answers = [(a["ask"], a["result"]) for a in desktop.session.reports("microphone")][-2:]
        self.assertEqual(answers, [("first", "granted"), ("second", "granted")])
        self.assertEqual(desktop.questions(), [], "asked again")
        level, frequency = harness.wait_for(lambda: (lambda r: r if r[0] > 0.02 else None)(desktop.recorded()),
                                            "the microphone's tone, played back by the page", timeout=60)
        note(f"allowed: {answers}, {desktop.session.reports('echo')}, played back RMS {level:.3f} at {frequency:.0f} Hz")
        self.assertAlmostEqual(frequency, 440, delta=30)


if __name__ == "__main__":
    harness.main()
