#!/usr/bin/python3
"""An engine that ends while a child it started keeps its listening socket,
for the engine-end tests. The harness installs it as quelmar-backend beside
a copy of the shell.

It listens on 127.0.0.1, forks a child that keeps the socket, writes
"ENGINE <pid>" and "CHILD <pid>" to KEEPER_LOG, prints its ready line and
exits with status 5. By KEEPER_MODE the child:
  "hold"   never accepts: the kernel queues connections that nobody serves;
  "serve"  answers every request with a page filled with SERVED_COLOUR, and
           logs "GET <path>" to KEEPER_LOG, until it is killed;
  "serve-linger"  serves so too, and a second child, without the socket,
           sleeps in the engine's group ("LINGER <pid>") until it is killed.
"""
import os
import socket
import sys
import time

SERVED_COLOUR = "#1f6f8b"
LOG = os.environ["KEEPER_LOG"]
MODE = os.environ.get("KEEPER_MODE", "hold")


def log(line):
    with open(LOG, "a") as f:
        f.write(line + "\n")


def serve(listener):
    body = (f"<!doctype html><html><head><style>html,body{{height:100%;margin:0;background:{SERVED_COLOUR}}}"
            "</style></head><body></body></html>").encode()
    while True:
        client, _ = listener.accept()
        with client:
            request = client.recv(4096).decode("latin-1")
            parts = request.split(" ")
            log(f"{parts[0]} {parts[1] if len(parts) > 1 else '?'}")
            client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                           + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
port = listener.getsockname()[1]

child = os.fork()
if child == 0:
    # Nothing of the shell's pipes: only the socket keeps it tied to the engine.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1):
        os.dup2(null, fd)
    if MODE.startswith("serve"):
        serve(listener)
    while True:
        time.sleep(3600)

if MODE == "serve-linger" and os.fork() == 0:
    listener.close()
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1):
        os.dup2(null, fd)
    log(f"LINGER {os.getpid()}")
    while True:
        time.sleep(3600)

log(f"ENGINE {os.getpid()}")
log(f"CHILD {child}")
sys.stdout.write('QUELMAR_READY {"url":"http://127.0.0.1:%d/"}\n' % port)
sys.stdout.flush()
os._exit(5)
