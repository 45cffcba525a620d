#!/usr/bin/python3
"""An engine for the window benchmarks, installed as quelmar-backend beside a
copy of the shell (or run on its own for the floor program).

It notes CLOCK_MONOTONIC times (time.monotonic_ns, the clock every process on
the machine shares) in BENCH_ENGINE_LOG: "READY <ns>" right before it writes
its ready line, "GET <path> <ns>" per request, "FLOODED <ns>" when done.

  BENCH_ENGINE_GATE   a path: the ready line waits until that file exists
  BENCH_ENGINE_FLOOD  bytes of 80-byte log lines to print after the ready line
It serves "/" as a page filled with PAGE_COLOUR and ends when stdin ends.
"""
import http.server
import os
import sys
import threading
import time

PAGE_COLOUR = "#6a2c91"
LOG = os.environ.get("BENCH_ENGINE_LOG")
_lock = threading.Lock()


def log(text):
    if LOG:
        with _lock, open(LOG, "a") as f:
            f.write(text + "\n")


PAGE = f"""<!doctype html><html><head><meta charset="utf-8"><title>Bench</title>
<style>html,body{{height:100%;margin:0;background:{PAGE_COLOUR}}}</style></head><body></body></html>""".encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log(f"GET {self.path} {time.monotonic_ns()}")
        body = PAGE if self.path == "/" else b"not found"
        self.send_response(200 if self.path == "/" else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def watch_stdin():
    while sys.stdin.buffer.read(65536):
        pass
    os._exit(0)


def flood(total):
    line = b"2024-05-01T12:00:00.123Z INFO  engine::http: GET /api/chat 200 in 3 ms".ljust(79) + b"\n"
    block = line * ((1 << 20) // len(line))
    sent = 0
    while sent < total:
        os.write(1, block)
        sent += len(block)
    log(f"FLOODED {time.monotonic_ns()}")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=watch_stdin, daemon=True).start()
    gate = os.environ.get("BENCH_ENGINE_GATE")
    while gate and not os.path.exists(gate):
        time.sleep(0.001)
    line = f'QUELMAR_READY {{"url":"http://127.0.0.1:{server.server_address[1]}/"}}\n'.encode()
    log(f"READY {time.monotonic_ns()}")
    os.write(1, line)
    total = int(os.environ.get("BENCH_ENGINE_FLOOD", "0"))
    if total:
        threading.Thread(target=flood, args=(total,), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
