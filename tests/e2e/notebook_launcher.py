#!/usr/bin/python3
"""A launcher in front of a real web application, Debian's Jupyter Notebook,
installed as the engine: it starts the notebook server as its child on a
free port of 127.0.0.1, with a login token made for this run and a notebook
folder of its own, waits until the server answers, announces the address
with the token in it, and reads its input to the end, as an engine does.
It ends when the server does, with its status, but does nothing when its
input ends: stopping it and the server behind it is the shell's job.

Environment: QUELMAR_DEMO_LOG (the server's log, its request lines among
them, with the token masked), QUELMAR_NOTEBOOK_DIR (the folder it serves),
QUELMAR_NOTEBOOK_TOKEN (the token, else one made at random).
"""
import http.client
import json
import os
import secrets
import socket
import subprocess
import sys
import threading
import time

MASK = "<token>"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    """Whether the server gives an HTTP status line to a request."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
    try:
        connection.request("HEAD", "/")
        connection.getresponse()
        return True
    except OSError:
        return False
    finally:
        connection.close()


def copy_log(stream, token, path):
    with open(path or os.devnull, "a", encoding="utf-8", errors="replace") as log:
        for line in stream:
            log.write(line.decode("utf-8", "replace").replace(token, MASK))
            log.flush()


def main():
    token = os.environ.get("QUELMAR_NOTEBOOK_TOKEN") or secrets.token_hex(24)
    port = free_port()
    folder = os.environ.get("QUELMAR_NOTEBOOK_DIR") or os.getcwd()
    argv = ["/usr/bin/python3", "-m", "notebook", "--no-browser", "--ip=127.0.0.1", f"--port={port}",
            "--port-retries=0", f"--notebook-dir={folder}", f"--NotebookApp.token={token}",
            # Its request lines, which say what the page's script asked for.
            "--NotebookApp.log_level=DEBUG"]
    if os.geteuid() == 0:
        argv.append("--allow-root")
    server = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    threading.Thread(target=copy_log, args=(server.stdout, token, os.environ.get("QUELMAR_DEMO_LOG")),
                     daemon=True).start()
    deadline = time.monotonic() + 60
    while not answers(port):
        if server.poll() is not None or time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.1)
    sys.stdout.write("QUELMAR_READY " + json.dumps({"url": f"http://127.0.0.1:{port}/tree?token={token}"}) + "\n")
    sys.stdout.flush()
    threading.Thread(target=lambda: os._exit(server.wait() & 0xFF), daemon=True).start()
    while sys.stdin.buffer.read(65536):
        pass
    threading.Event().wait()


if __name__ == "__main__":
    main()
