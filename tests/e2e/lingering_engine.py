#!/usr/bin/python3
"""An engine that does not go quietly, for the engine-lifetime tests. The
harness installs it as quelmar-backend beside a copy of the shell.

It starts a child that inherits its standard output and sleeps; it writes
"ENGINE <pid>" and "CHILD <pid>" to LINGER_LOG, prints its ready line, and
then, by LINGER_MODE:
  "ignore-eof"   keeps running after its standard input ends, and ignores
                 SIGTERM, SIGHUP and SIGINT (only SIGKILL ends it);
  "exit-on-eof"  exits when its standard input ends, leaving the child behind
                 still holding the shell's pipe.
The child ignores the same signals and never reads anything.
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

child = subprocess.Popen(
    [sys.executable, "-c",
     "import signal, time\n"
     "for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGPIPE):\n"
     "    signal.signal(s, signal.SIG_IGN)\n"
     "while True:\n"
     "    time.sleep(3600)\n"],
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
