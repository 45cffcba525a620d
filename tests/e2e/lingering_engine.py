#!/usr/bin/python3
"""An engine that does not go quietly, for the engine-lifetime tests. The
harness installs it as quelmar-backend beside a copy of the shell.

It starts a child that inherits its standard output and starts a grandchild,
both sleeping in the engine's process group; it writes "ENGINE <pid>",
"CHILD <pid>" and "GRANDCHILD <pid>" to LINGER_LOG, prints its ready line,
and then, by LINGER_MODE:
  "ignore-eof"   keeps running after its standard input ends, and ignores
                 SIGTERM, SIGHUP and SIGINT (only SIGKILL ends it);
  "exit-on-eof"  exits when its standard input ends, leaving the child behind
                 still holding the shell's pipe.
The child and the grandchild ignore the same signals and never read anything.
"""
import os
import signal
import subprocess
import sys
import time

LOG = os.environ["LINGER_LOG"]
MODE = os.environ.get("LINGER_MODE", "ignore-eof")

for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGPIPE):
    signal.signal(sig, signal.SIG_IGN)

if sys.argv[1:] in (["--child"], ["--grandchild"]):
    if sys.argv[1] == "--child":
        grandchild = subprocess.Popen([sys.executable, os.path.abspath(sys.argv[0]), "--grandchild"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        with open(LOG, "a") as f:
            f.write(f"GRANDCHILD {grandchild.pid}\n")
    while True:
        time.sleep(3600)

child = subprocess.Popen([sys.executable, os.path.abspath(sys.argv[0]), "--child"],
                         stdin=subprocess.DEVNULL, stdout=sys.stdout, stderr=subprocess.DEVNULL)

with open(LOG, "a") as f:
    f.write(f"ENGINE {os.getpid()}\nCHILD {child.pid}\n")
sys.stdout.write('QUELMAR_READY {"url":"http://127.0.0.1:9/"}\n')
sys.stdout.flush()

while sys.stdin.buffer.read(4096):
    pass
if MODE == "exit-on-eof":
    os._exit(0)
while True:
    time.sleep(3600)
