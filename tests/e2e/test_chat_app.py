#!/usr/bin/python3
"""A real chat application as the engine: the Converse.js web client (from
npm) served by Debian's XMPP server, Prosody, behind a small launcher of
ours (chat_app/launcher.py). What a chat user meets: a message that arrives
while they work in another program, the chat window put away, reaches the
desktop's notification service as the app's own, and the window asks for
their attention; clicking the notification brings the window back, and the
attention is no longer asked for."""
import base64
import json
import os
import re
import socket
import time
import unittest

import harness
from harness import note
from test_desktop_reach import Desktop

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "chat_app", "launcher.py")
# Installed by the chat_client fixture (tests/e2e/CMakeLists.txt).
CLIENT = os.environ.get("QUELMAR_CHAT_CLIENT", "")


class ChatApp(Desktop):
    """The shell with the chat application as its engine, the test's own
    notification service on its bus."""

    def __init__(self, test):
        super().__init__(test, engine=LAUNCHER)
        self.state = os.path.join(self.session.temp, "chat.json")
        self.shell = self.session.start_shell(
            env={**self.env, "QUELMAR_CHAT_CLIENT": CLIENT, "QUELMAR_CHAT_STATE": self.state,
                 "QUELMAR_CHAT_PAGE": os.path.join(HERE, "chat_app", "index.html")})
        self.wid = self.session.wait_window()

    def server(self):
        with open(harness.wait_for(lambda: os.path.isfile(self.state) and self.state, "the server's state")) as f:
            return json.load(f)

    def signed_in(self):
        with open(self.server()["log"], errors="replace") as f:
            return "Authenticated as user@localhost" in f.read()

    def say(self, body):
        """The user's friend sends them a chat message, from a client of
        their own on the server's client port."""
        with socket.create_connection(("127.0.0.1", self.server()["c2s_port"]), timeout=10) as s:
            def read_until(pattern):
                got = ""
                while not re.search(pattern, got):
                    chunk = s.recv(65536).decode()
                    if not chunk:
                        raise AssertionError(f"the server closed the stream: {got[-200:]}")
                    got += chunk
                return got

            stream = ("<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
                      "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>")
            s.sendall(stream.encode())
            read_until("</stream:features>")
            plain = base64.b64encode(b"\0friend\0secret").decode()
            s.sendall(f"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>{plain}</auth>".encode())
            self.test.assertIn("<success", read_until("success|failure"))
            s.sendall(stream.encode())
            read_until("</stream:features>")
            s.sendall(b"<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>")
            read_until("</iq>")
            s.sendall(b"<presence/>")
            s.sendall(f"<message to='user@localhost' type='chat'><body>{body}</body></message>".encode())
            s.sendall(b"<iq type='get' id='ping'><ping xmlns='urn:xmpp:ping'/></iq>")
            read_until("id='ping'|id=\"ping\"")  # the message has been routed
            s.sendall(b"</stream:stream>")


class ChatAppTest(unittest.TestCase):

    def test_a_message_while_working_elsewhere_is_told_and_asks_for_attention(self):
        if not CLIENT:
            self.fail("QUELMAR_CHAT_CLIENT names no installed chat client")
        app = ChatApp(self)
        harness.wait_for(app.signed_in, "the chat client to sign in", timeout=60, interval=0.5)
        # The client tells only of a chat the user cannot see: they put the
        # window away and work in another program.
        app.other_window()
        app.session.run(["xdotool", "windowminimize", "--sync", str(app.wid)])

        # The client may still be setting up its session when it has signed
        # in: a message it has no session for yet bounces, so the friend
        # says it again until it arrives.
        said = []

        def told():
            said.append(f"Are you there? ({len(said) + 1})")
            app.say(said[-1])
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline and not app.calls("Notify"):
                time.sleep(0.1)
            return app.calls("Notify")
        try:
            shown = harness.wait_for(told, "a notification of the friend's message", timeout=60)
        finally:
            app.session.screenshot("chat-after-messages")
        note(f"said {said}; the service was asked {shown}")
        first = shown[0]
        self.assertIn(said[-1], first["body"])
        self.assertEqual(first["app"], "Quelmar")
        self.assertEqual(first["hints"].get("desktop-entry"), "com.quelmar.desktop")
        harness.wait_for(app.urgent, "the window to ask for attention")

        app.user("Click", first["id"])
        harness.wait_for(lambda: app.session.active_window() == app.wid, "the window brought forward by the click")
        harness.wait_for(lambda: not app.urgent(), "the attention hint cleared")
        self.assertTrue(app.shell.running())


if __name__ == "__main__":
    harness.main()
