#!/usr/bin/python3
"""A launcher in front of a real chat application, installed as the engine:
Debian's XMPP server, Prosody, on 127.0.0.1, serving the Converse.js web
client (from npm) and its WebSocket on one free port. It registers two
users, each the other's contact, "user" (whom the client logs in) and
"friend" (whom a test speaks as, over the server's client port), waits until the server answers,
announces the address and reads its input to the end, as an engine does.

Environment: QUELMAR_CHAT_CLIENT (the folder holding Converse.js's dist/),
QUELMAR_CHAT_PAGE (the page that starts the client, chat_app/index.html:
the launcher runs from the install folder, not from here),
QUELMAR_CHAT_STATE (where the launcher writes, for the test, the server's
client port and the path of its log, as JSON).
"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
    try:
        connection.request("HEAD", "/")
        return connection.getresponse().status == 200
    except OSError:
        return False
    finally:
        connection.close()


CONFIG = """
pidfile = "{home}/prosody.pid"
data_path = "{home}"
daemonize = false
log = {{ info = "{log}" }}
modules_enabled = {{ "roster"; "saslauth"; "disco"; "ping"; "websocket"; "http_files"; "posix" }}
modules_disabled = {{ "s2s" }}
authentication = "internal_plain"
storage = "internal"
-- Loopback only, for a test: no TLS.
c2s_require_encryption = false
allow_unencrypted_plain_auth = true
consider_websocket_secure = true
c2s_ports = {{ {c2s} }}
c2s_interfaces = {{ "127.0.0.1" }}
http_ports = {{ {web} }}
http_interfaces = {{ "127.0.0.1" }}
https_ports = {{}}
http_files_dir = "{site}"
http_paths = {{ files = "/" }}
http_index_files = {{ "index.html" }}
VirtualHost "localhost"
http_host = "127.0.0.1"
"""


def main():
    # Not under a test's private TMPDIR: the server's own user reads it.
    home = tempfile.mkdtemp(prefix="quelmar-chat-", dir="/tmp")
    site = os.path.join(home, "site")
    os.mkdir(site)
    shutil.copy(os.environ["QUELMAR_CHAT_PAGE"], os.path.join(site, "index.html"))
    shutil.copytree(os.path.join(os.environ["QUELMAR_CHAT_CLIENT"], "dist"), os.path.join(site, "dist"))
    web, c2s = free_port(), free_port()
    log = os.path.join(home, "prosody.log")
    config = os.path.join(home, "prosody.cfg.lua")
    with open(config, "w") as f:
        f.write(CONFIG.format(home=home, log=log, c2s=c2s, web=web, site=site))
    # Each has the other among their contacts, as friends on a chat server
    # do: the client tells of messages from its contacts.
    for owner, contact in (("user", "friend"), ("friend", "user")):
        rosters = os.path.join(home, "localhost", "roster")
        os.makedirs(rosters, exist_ok=True)
        with open(os.path.join(rosters, f"{owner}.dat"), "w") as f:
            f.write('return { [false] = { version = 1; }; ["%s@localhost"] = '
                    '{ subscription = "both"; groups = {}; name = "%s"; }; };' % (contact, contact.title()))
    # Prosody will not run as root: as root, it runs as its own user.
    drop = []
    if os.geteuid() == 0:
        for path in [home] + [os.path.join(root, name) for root, dirs, files in os.walk(home)
                                   for name in dirs + files]:
            shutil.chown(path, "prosody", "prosody")
        drop = ["setpriv", "--reuid=prosody", "--regid=prosody", "--init-groups"]
    for user in ("user", "friend"):
        subprocess.run(drop + ["prosodyctl", "--config", config, "register", user, "localhost", "secret"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = subprocess.Popen(drop + ["prosody", "--config", config, "-F"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not answers(web):
        if server.poll() is not None or time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.1)
    state = os.environ.get("QUELMAR_CHAT_STATE")
    if state:
        with open(state + ".new", "w") as f:
            json.dump({"c2s_port": c2s, "log": log}, f)
        os.replace(state + ".new", state)
    sys.stdout.write("QUELMAR_READY " + json.dumps({"url": f"http://127.0.0.1:{web}/"}) + "\n")
    sys.stdout.flush()
    threading.Thread(target=lambda: os._exit(server.wait() & 0xFF), daemon=True).start()
    while sys.stdin.buffer.read(65536):
        pass
    threading.Event().wait()


if __name__ == "__main__":
    main()
