#!/usr/bin/python3
"""End-to-end check of the demo engine, driven the way the shell drives it.

Usage: test_demo_engine.py <path to quelmar-backend>

The engine is started with piped standard input and output and standard error
discarded; the checks talk to it over HTTP and read its output as the shell
would. Every wait has a generous limit; nothing here depends on timing.
"""

import json
import os
import queue
import re
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request

LIMIT = 30  # seconds; a limit for waits, never a measure of speed
READY_MARKER = b"QUELMAR_READY "


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Engine:
    """A running engine, its output read line by line on a thread."""

    def __init__(self, binary, env_extra=None):
        env = dict(os.environ)
        for name in ("QUELMAR_DEMO_PORT", "QUELMAR_DEMO_LOG", "QUELMAR_DEMO_DELAY_MS"):
            env.pop(name, None)
        env.update(env_extra or {})
        self.process = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw)
        self.lines.put(None)  # end of output

    def next_line(self):
        """The next output line as text, or None at end of output."""
        try:
            raw = self.lines.get(timeout=LIMIT)
        except queue.Empty:
            raise Failure("no output line within %d s; seen so far: %r" % (LIMIT, self.seen))
        if raw is None:
            return None
        check(raw.endswith(b"\n"), "output line without a line feed: %r" % raw)
        # Like the shell, accept CR LF too (text-mode output on Windows).
        raw = raw[:-2] if raw.endswith(b"\r\n") else raw[:-1]
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            raise Failure("output line is not valid UTF-8: %r" % raw)
        self.seen.append(line)
        return line

    def ready_url(self):
        raw_line = self.next_line()
        check(raw_line is not None, "output ended before the ready line")
        raw = raw_line.encode("utf-8")
        check(raw.startswith(READY_MARKER), "first line is not the ready line: %r" % raw_line)
        payload = json.loads(raw[len(READY_MARKER):])
        check(isinstance(payload, dict) and isinstance(payload.get("url"), str),
              "ready payload has no url string: %r" % payload)
        url = payload["url"]
        check(re.fullmatch(r"http://127\.0\.0\.1:[1-9][0-9]*/", url), "unexpected ready url %r" % url)
        return url

    def expect_line(self, expected):
        """Waits for `expected`, skipping the engine's other log lines."""
        while True:
            line = self.next_line()
            check(line is not None, "output ended while waiting for %r; seen %r" % (expected, self.seen))
            if line == expected:
                return
            check(not re.fullmatch(r"\S+ \S+ \d{3}", line),
                  "request log line %r came where %r was expected" % (line, expected))

    def finish(self):
        """Closes standard input, as the shell does when it quits."""
        self.process.stdin.close()
        try:
            return self.process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("engine still running %d s after its input closed" % LIMIT)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def fetch(url, method="GET"):
    request = urllib.request.Request(url, method=method)
    try:
        with urllib.request.urlopen(request, timeout=LIMIT) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def raw_exchange(port, data, close_early=False):
    """Sends raw bytes; returns everything the engine answers until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=LIMIT) as conn:
        if data:
            conn.sendall(data)
        if close_early:
            return b""
        conn.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := conn.recv(65536):
            answer += chunk
        return answer


def port_of(url):
    return int(url.rsplit(":", 1)[1].rstrip("/"))


def check_page(url, heading):
    status, headers, body = fetch(url)
    check(status == 200, "%s: status %d" % (url, status))
    check(headers.get("Content-Type") == "text/html; charset=utf-8",
          "%s: Content-Type %r" % (url, headers.get("Content-Type")))
    check(headers.get("Content-Length") == str(len(body)), "%s: Content-Length does not match body" % url)
    check(headers.get("Connection", "").lower() == "close", "%s: connection is not closed" % url)
    html = body.decode("utf-8")
    check("<title>Quelmar</title>" in html, "%s: title is not Quelmar" % url)
    check(re.search(r"<h1>%s</h1>" % re.escape(heading), html), "%s: no <h1>%s</h1>" % (url, heading))
    # The page must stand alone: no stylesheet link, script or image from elsewhere.
    check("<link" not in html, "%s: page links an external stylesheet" % url)
    check(not re.search(r"""(src|href)\s*=\s*["']?(https?:)?//""", html),
          "%s: page refers to another origin" % url)
    check(not re.search(r"url\(", html), "%s: page loads a resource from CSS" % url)
    check("{{" not in html, "%s: unfilled placeholder" % url)
    return html


def test_pages_and_log(binary, log_path):
    """Both pages, the not-found page and HEAD; each request logged in order,
    on standard output and in the log file."""
    engine = Engine(binary, {"QUELMAR_DEMO_LOG": log_path})
    try:
        base = engine.ready_url()
        chat = check_page(base, "Chat")
        check("Send" in chat and "<textarea" in chat, "chat page lacks its input box and Send button")
        check("Welcome" in chat, "chat page lacks the welcome message")
        setup = check_page(base + "setup", "Setup and downloads")
        check("GB" in setup, "setup page lists no download sizes")

        status, _, body = fetch(base + "no/such/page?x=1")
        check(status == 404, "unknown path: status %d" % status)
        check(b"<title>Quelmar</title>" in body, "not-found page is not in the product's style")

        status, headers, body = fetch(base + "setup", method="HEAD")
        check(status == 200 and body == b"", "HEAD /setup: status %d, %d body bytes" % (status, len(body)))
        check(int(headers.get("Content-Length", "0")) > 0, "HEAD /setup: no Content-Length of the page")

        for line in ("GET / 200", "GET /setup 200", "GET /no/such/page 404", "HEAD /setup 200"):
            engine.expect_line(line)

        code = engine.finish()
        check(code == 0, "engine exit code %r after its input closed" % code)
        while engine.next_line() is not None:
            pass
        check(engine.seen[-1] == "# end of input, exiting", "last output line is %r" % engine.seen[-1])

        with open(log_path, encoding="utf-8") as log:
            logged = [line for line in log.read().splitlines() if not line.startswith("#")]
        check(logged == ["GET / 200", "GET /setup 200", "GET /no/such/page 404", "HEAD /setup 200"],
              "log file holds %r" % logged)
        check(not any(line.startswith("QUELMAR_READY") for line in open(log_path, encoding="utf-8")),
              "the ready line leaked into the log file")
    finally:
        engine.kill()


def test_bad_input(binary):
    """Garbage of several kinds gets 400 (or 405), is logged as valid UTF-8,
    and the engine keeps serving."""
    engine = Engine(binary)
    try:
        base = engine.ready_url()
        port = port_of(base)
        bad = [
            (b"\x00\xff\xfe garbage \x80\x81\r\n\r\n", "binary garbage"),
            (b"GET /\xc3\x28 HTTP/1.1\r\n\r\n", "non-UTF-8 target"),
            (b"GET / HTTP/1.1 extra\r\n\r\n", "extra field in the request line"),
            (b"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", "absolute-form target"),
            (b"GET / SPDY/3\r\n\r\n", "unknown protocol"),
            (b"\r\n\r\n", "empty request line"),
            (b"GET / HTTP/1.1\r\nHost: x", "head cut off before its end"),
            (b"GET /" + b"A" * 100_000 + b" HTTP/1.1\r\n\r\n", "oversized head"),
            (b"GET / HTTP/1.1\r\n" + b"X-Filler: y\r\n" * 5000 + b"\r\n", "oversized headers"),
        ]
        for data, what in bad:
            answer = raw_exchange(port, data)
            check(answer.startswith(b"HTTP/1.1 400 "), "%s: answer starts %r" % (what, answer[:40]))
            engine.expect_line("- - 400")

        answer = raw_exchange(port, b"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
        check(answer.startswith(b"HTTP/1.1 405 ") and b"\r\nAllow: GET, HEAD\r\n" in answer,
              "POST: answer starts %r" % answer[:80])
        engine.expect_line("POST / 405")

        # A connection that sends nothing and vanishes is no request: no log line.
        raw_exchange(port, b"", close_early=True)
        # One left open and silent (browsers keep spare ones) must not hold up others.
        with socket.create_connection(("127.0.0.1", port), timeout=LIMIT), \
             socket.create_connection(("127.0.0.1", port), timeout=LIMIT) as half:
            half.sendall(b"GET /se")
            check_page(base + "setup", "Setup and downloads")
            engine.expect_line("GET /setup 200")
        check(engine.process.poll() is None, "engine exited after bad input")
        check(engine.finish() == 0, "engine did not exit cleanly after bad input")
    finally:
        engine.kill()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def expect_no_start(binary, env, what):
    engine = Engine(binary, env)
    try:
        code = engine.process.wait(timeout=LIMIT)
        check(code != 0, "%s: engine exited with 0" % what)
        check(engine.next_line() is None, "%s: engine printed %r" % (what, engine.seen))
    except subprocess.TimeoutExpired:
        raise Failure("%s: engine kept running" % what)
    finally:
        engine.kill()


def test_demo_knobs(binary):
    """A fixed port and a delayed announcement work; unusable settings make
    the engine exit without a ready line."""
    port = free_port()
    engine = Engine(binary, {"QUELMAR_DEMO_PORT": str(port), "QUELMAR_DEMO_DELAY_MS": "200"})
    try:
        base = engine.ready_url()
        check(port_of(base) == port, "asked for port %d, announced %s" % (port, base))
        check_page(base, "Chat")
        check(engine.finish() == 0, "engine on a fixed port did not exit cleanly")
    finally:
        engine.kill()

    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        expect_no_start(binary, {"QUELMAR_DEMO_PORT": str(taken.getsockname()[1])}, "port in use")
    expect_no_start(binary, {"QUELMAR_DEMO_PORT": "70000"}, "port out of range")
    expect_no_start(binary, {"QUELMAR_DEMO_DELAY_MS": "soon"}, "delay not a number")
    expect_no_start(binary, {"QUELMAR_DEMO_LOG": "/nonexistent-dir/quelmar.log"}, "log file not writable")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: %s <path to quelmar-backend>" % sys.argv[0])
    binary = os.path.abspath(sys.argv[1])
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        tests = [
            ("pages and log", lambda: test_pages_and_log(binary, os.path.join(scratch, "engine.log"))),
            ("bad input", lambda: test_bad_input(binary)),
            ("demo knobs", lambda: test_demo_knobs(binary)),
        ]
        for name, run in tests:
            try:
                run()
                print("ok      %s" % name)
            except Failure as failure:
                failed += 1
                print("FAILED  %s: %s" % (name, failure))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
