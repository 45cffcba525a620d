#!/usr/bin/python3
"""A stand-in engine for the end-to-end tests.

The harness copies this file as `quelmar-backend` beside a copy of the shell,
so the shell starts it exactly as it starts the real engine: stdin and stdout
are pipes, the ready line goes to stdout, and the end of stdin means "stop".

Its behaviour is chosen through the environment (the shell passes its own
environment on to the engine):

  QUELMAR_STUB_LOG    file that gets one line per event, appended and flushed
                      at once: "START pid=<pid> ppid=<ppid>", "READY <url>",
                      "GET <path> <status>" for every request, and "EOF" when
                      stdin ends.
  QUELMAR_STUB_MODE   "ready" (default) prints the ready line;
                      "no-ready" prints other lines and exits with status 3
                      without ever printing a ready line.
  QUELMAR_STUB_GATE   a file path: the ready line is held back until that file
                      exists, so a test decides when the engine is "ready".
  QUELMAR_STUB_FIRST  the route announced in the ready line (default "/").
  QUELMAR_STUB_PORT   serve on this fixed port; when it is taken, log
                      "BIND FAILED <port>" and exit with status 4 without a
                      ready line (as an engine on a fixed port does).
  QUELMAR_STUB_ON_EOF "linger": log "EOF" when stdin ends but keep serving
                      until terminated (an engine that takes its time).
  QUELMAR_STUB_AFTER_READY
                      "exit <seconds> <status>": exits with that status that
                      long after the ready line ("EXIT <status>" logged);
                      "close-stdout": closes its standard output right after
                      the ready line ("STDOUT CLOSED") and goes on serving;
                      "stop-serving <file>": once that file exists, closes its
                      listening socket ("STOPPED SERVING") and runs on, as a
                      launcher whose server ended.
  QUELMAR_STUB_ON_EOF "save": when stdin ends, logs "EOF", works 100 ms and
                      logs "SAVED", then exits; "save-linger": the same, but
                      then stays (ignoring SIGTERM, SIGHUP and SIGINT) until
                      it is killed. By default it exits at "EOF".
  QUELMAR_STUB_LAUNCHER
                      "1": a launcher in front of the engine: starts the
                      engine as its child (stdin and stdout inherited, same
                      process group), logs "LAUNCHER EXIT" and exits 0.

Pages: "/" ("Chat", filled with CHAT_COLOUR), "/setup" ("Setup and
downloads", filled with SETUP_COLOUR), "/probe" (a page whose script tries
to reach the shell and reports what it found to "/report?..."), "/popup",
"/report" (answers 204). Everything else is 404. Every request is logged.
"""
import http.server
import os
import signal
import subprocess
import sys
import threading
import time

CHAT_COLOUR = "#6a2c91"
SETUP_COLOUR = "#2c7a3d"
PROBE_COLOUR = "#8a5a12"

LOG_PATH = os.environ.get("QUELMAR_STUB_LOG")
_log_lock = threading.Lock()


def log(line):
    if not LOG_PATH:
        return
    with _log_lock:
        with open(LOG_PATH, "a", encoding="utf-8") as f:
            f.write(line + "\n")
            f.flush()


def filled_page(title, colour, body=""):
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>html,body{{height:100%;margin:0;background:{colour};color:#fff}}</style>
</head><body><h1>{title}</h1>{body}</body></html>"""


# The probe page runs as a hostile page would: it looks for anything the shell
# might have put into the page to call it, reports what it found, then asks
# for window operations a page must not get, and reports again.
PROBE_SCRIPT = r"""
<script>
(function () {
  function report(params) {
    var q = Object.keys(params).map(function (k) {
      return encodeURIComponent(k) + '=' + encodeURIComponent(String(params[k]));
    }).join('&');
    var x = new XMLHttpRequest();
    x.open('GET', '/report?' + q, false);   // synchronous: logged before we go on
    try { x.send(); } catch (e) {}
  }
  var found = {};
  var hasWebkit = typeof window.webkit !== 'undefined' && window.webkit !== null;
  var handlers = [];
  if (hasWebkit && window.webkit.messageHandlers) {
    var mh = window.webkit.messageHandlers;
    for (var k in mh) handlers.push(k);
    Object.getOwnPropertyNames(mh).forEach(function (k) {
      if (handlers.indexOf(k) < 0) handlers.push(k);
    });
    // Named handlers are not always enumerable: ask for likely names too.
    ['quelmar', 'external', 'ipc', 'invoke', 'shell', 'app', 'native',
     'bridge', 'backend', 'window', 'menu', 'main'].forEach(function (k) {
      try { if (mh[k] && handlers.indexOf(k) < 0) handlers.push(k); } catch (e) {}
    });
    // A handler that exists gets a request to close the window.
    handlers.forEach(function (k) {
      try { mh[k].postMessage({cmd: 'close', window: 'main'}); } catch (e) {}
    });
  }
  // Globals a native side could have added: own properties of this window that
  // a fresh blank frame of the same engine does not have.
  var extra = [];
  try {
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    document.body.appendChild(frame);
    var plain = Object.getOwnPropertyNames(frame.contentWindow);
    Object.getOwnPropertyNames(window).forEach(function (k) {
      // Index properties name frames, such as the one just added.
      if (plain.indexOf(k) < 0 && !/^[0-9]+$/.test(k)) extra.push(k);
    });
  } catch (e) { extra.push('error:' + e); }
  report({phase: 'found', webkit: hasWebkit ? 'yes' : 'no',
          handlers: handlers.length ? handlers.join(',') : 'none',
          globals: extra.length ? extra.join(',') : 'none'});

  var outcomes = [];
  function attempt(name, fn) {
    try { var r = fn(); outcomes.push(name + ':' + (r === undefined ? 'ok' : r)); }
    catch (e) { outcomes.push(name + ':threw'); }
  }
  attempt('title', function () { document.title = 'Taken over'; });
  attempt('resize', function () { window.resizeTo(400, 600); });
  attempt('move', function () { window.moveTo(300, 200); });
  attempt('open', function () {
    var w = window.open('/popup', 'quelmar_popup', 'width=300,height=300');
    return w ? 'window' : 'null';
  });
  attempt('close', function () { window.close(); });
  attempt('fullscreen', function () {
    var p = document.documentElement.requestFullscreen && document.documentElement.requestFullscreen();
    if (p && p.catch) p.catch(function () {});
  });
  report({phase: 'done', outcomes: outcomes.join(',')});
})();
</script>
"""


# Set once the engine has stopped serving: a connection kept open from
# before is then closed unanswered, as a server's end closes it.
SERVING_STOPPED = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def parse_request(self):
        if SERVING_STOPPED.is_set():
            self.close_connection = True
            return False  # nothing answered
        return super().parse_request()

    def send_body(self, status, body, content_type="text/html; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        log(f"{self.command} {self.path} {status}")

    def do_GET(self):
        route = self.path.split("?", 1)[0]
        if route == "/":
            self.send_body(200, filled_page("Chat", CHAT_COLOUR))
        elif route == "/setup":
            self.send_body(200, filled_page("Setup and downloads", SETUP_COLOUR))
        elif route == "/probe":
            self.send_body(200, filled_page("Probe", PROBE_COLOUR, PROBE_SCRIPT))
        elif route == "/popup":
            self.send_body(200, filled_page("Popup", "#ffffff"))
        elif route == "/report":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            log(f"GET {self.path} 204")
        else:
            self.send_body(404, filled_page("Not found", "#000000"))

    do_HEAD = do_GET

    def log_message(self, *args):
        pass  # stdout belongs to the ready-line protocol; the log file is ours


def main():
    if os.environ.get("QUELMAR_STUB_LAUNCHER") == "1":
        env = dict(os.environ)
        del env["QUELMAR_STUB_LAUNCHER"]
        subprocess.Popen([os.path.abspath(__file__)], env=env)
        log("LAUNCHER EXIT")
        os._exit(0)
    log(f"START pid={os.getpid()} ppid={os.getppid()}")
    mode = os.environ.get("QUELMAR_STUB_MODE", "ready")
    if mode == "no-ready":
        print("stub engine: starting, but it will not announce itself", flush=True)
        log("EXIT without ready line")
        sys.exit(3)

    fixed_port = int(os.environ.get("QUELMAR_STUB_PORT", "0"))
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", fixed_port), Handler)
    except OSError:
        log(f"BIND FAILED {fixed_port}")
        sys.exit(4)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    def announce():
        gate = os.environ.get("QUELMAR_STUB_GATE")
        if gate:
            while not os.path.exists(gate):
                time.sleep(0.02)
        first = os.environ.get("QUELMAR_STUB_FIRST", "/")
        url = f"http://127.0.0.1:{port}{first}"
        log(f"READY {url}")
        sys.stdout.write('QUELMAR_READY {"url":"%s"}\n' % url)
        sys.stdout.flush()
        after = os.environ.get("QUELMAR_STUB_AFTER_READY", "").split()
        if after == ["close-stdout"]:
            os.close(1)
            log("STDOUT CLOSED")
        elif after[:1] == ["stop-serving"]:
            while not os.path.exists(after[1]):
                time.sleep(0.02)
            SERVING_STOPPED.set()
            server.shutdown()
            server.server_close()
            log("STOPPED SERVING")
        elif after[:1] == ["exit"]:
            time.sleep(float(after[1]))
            log(f"EXIT {after[2]}")
            os._exit(int(after[2]))

    threading.Thread(target=announce, daemon=True).start()

    # Stop when the shell closes our stdin, as the real engine does.
    while sys.stdin.buffer.read(4096):
        pass
    log("EOF")
    on_eof = os.environ.get("QUELMAR_STUB_ON_EOF", "")
    if on_eof in ("save", "save-linger"):
        time.sleep(0.1)
        log("SAVED")
    if on_eof == "save-linger":
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(sig, signal.SIG_IGN)
        while True:
            time.sleep(3600)
    if on_eof == "linger":
        while True:
            time.sleep(60)
    os._exit(0)


if __name__ == "__main__":
    main()
