#!/usr/bin/python3
"""An engine for the tests of the web view's own life: pages that hang, that
never finish loading (an image that never ends) and stay busy a while, that
set cookies, that open blank pop-ups, that ask alert and confirm, a text
fields for spelling, and a page that asks before it is left.

The harness copies it as `quelmar-backend` beside the shell. Environment:
QUELMAR_STUB_LOG (one line per request, "GET <path> <status>", and
"COOKIE <path> <Cookie header>"), QUELMAR_STUB_FIRST (the route announced,
default "/"), QUELMAR_LIFE_PORT (the port, default any: cookies are kept per
origin, port included, so a test of them across restarts needs a fixed one),
QUELMAR_STUB_GATE (a path: the ready line waits until that file exists, so
the loader page stays until the test lets the engine announce itself).

Every page reports "loaded" to /report?what=loaded&page=<path> once its
script runs, and its buttons report what they find out.
"""
import http.server
import os
import sys
import threading
import time

LOG_PATH = os.environ.get("QUELMAR_STUB_LOG")
_log_lock = threading.Lock()

PAGE_COLOUR = "#1d6b52"


def log(line):
    if not LOG_PATH:
        return
    with _log_lock:
        with open(LOG_PATH, "a", encoding="utf-8") as f:
            f.write(line + "\n")


REPORTER = r"""
<script>
function report(params) {
  var q = Object.keys(params).map(function (k) {
    return encodeURIComponent(k) + '=' + encodeURIComponent(String(params[k]));
  }).join('&');
  var x = new XMLHttpRequest();
  x.open('GET', '/report?' + q, false);
  try { x.send(); } catch (e) {}
}
function layout() {
  var parts = [];
  document.querySelectorAll('[id]').forEach(function (e) {
    var r = e.getBoundingClientRect();
    parts.push(e.id + ':' + Math.round(r.left) + ',' + Math.round(r.top) + ',' +
               Math.round(r.width) + ',' + Math.round(r.height));
  });
  return window.innerWidth + 'x' + window.innerHeight + '|' + parts.join(';');
}
document.addEventListener('DOMContentLoaded', function () {
  report({what: 'loaded', page: location.pathname, layout: layout()});
});
</script>
"""

LATE_ANSWER = 13  # seconds
BUSY_SECONDS = 9

STYLE = "html,body{margin:0;background:%s;color:white} button,textarea{display:block;margin:10px;font-size:20px}" \
        % PAGE_COLOUR


def page(title, body):
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title><style>{STYLE}</style>{REPORTER}
</head><body><h1 id="heading" style="margin:8px 10px">{title}</h1>{body}</body></html>"""


PAGES = {
    "/": page("Home", ""),
    "/second": page("Second", ""),
    "/crashy": page("Crashy", ""),
    "/hang": page("Hang", "<script>setTimeout(function () { for (;;) {} }, 300);</script>"),
    "/popup": page("Pop-ups", """
<button id="blank" onclick="var w = window.open('');
  report({what: 'popup', got: w ? 'window' : 'null'});
  setTimeout(function () { w.location = 'https://example.com/after-fetch'; }, 300);">blank pop-up to the web</button>
<button id="download" onclick="var w = window.open('about:blank');
  fetch('/report?what=fetched').then(function () { w.location = '/file/popup.txt'; });">blank pop-up to a download</button>
<button id="slowdownload" onclick="var s = window.open('');
  setTimeout(function () { s.location = '/slowfile/export.ipynb'; }, 300);">blank pop-up to a slow download</button>
<button id="kept" onclick="var k = window.open(''), opened = Date.now();
  var watch = setInterval(function () {
    if (k.closed) { clearInterval(watch); report({what: 'popupclosed', after: Date.now() - opened}); }
  }, 200);">blank pop-up never sent</button>
<button id="hostile" onclick="var got = 0;
  for (var i = 0; i < 500; i++) {
    var h = window.open('');
    if (h) { got++; h.location = 'https://example.com/hostile-' + i; }
  }
  report({what: 'hostile', got: got});">500 pop-ups in one click</button>
<button id="redirect" onclick="var r = window.open('');
  setTimeout(function () { r.location = '/export/42'; }, 300);">blank pop-up to a redirecting export</button>
<button id="lateexport" onclick="var l = window.open('');
  setTimeout(function () { l.location = '/lateexport/late.csv'; }, 300);">blank pop-up to an export answered late</button>
<button id="written" onclick="var d = window.open(''), opened = Date.now();
  d.document.write('<h1>Revision 12</h1><p>The page as it was.</p>');
  d.document.close();
  report({what: 'written', got: d ? 'window' : 'null'});
  var gone = setInterval(function () {
    if (d.closed) { clearInterval(gone); report({what: 'writtenclosed', after: Date.now() - opened}); }
  }, 200);">blank pop-up the page writes itself</button>
<a id="twice" href="https://example.com/double-clicked" target="_blank">a link with a target</a>
<script>
var w = window.open('');
report({what: 'nogesture', got: w ? 'window' : 'null'});
</script>"""),
    "/dialog": page("Dialogs", """
<button id="alert" onclick="alert('The notebook was saved.'); report({what: 'alerted'});">alert</button>
<button id="confirm" onclick="report({what: 'confirmed', answer: confirm('Delete the cell?')});">confirm</button>
<button id="prompt" onclick="report({what: 'prompted', answer: prompt('Name of the notebook?', 'Untitled')});">prompt</button>
<script>window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = ''; });</script>"""),
    "/hangask": page("Hang after asking", """
<button id="loop" onclick="for (;;) {}">loop for ever</button>
<script>window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = ''; });</script>"""),
    "/spell": page("Spelling", '<textarea id="text" rows="3" cols="40" spellcheck="true"></textarea>'
                               '<textarea id="filled" rows="1" cols="40">Teh wierd plan</textarea>'),
    "/spell-keys": page("Spelling", '<textarea id="text" rows="3" cols="40" autofocus></textarea>'),
    # A camera preview's image that never ends, a field, and a button whose
    # script keeps the page busy for nine seconds, then reports the field.
    "/busy": page("Busy", """
<img id="preview" src="/endless.jpg" width="40" height="30" alt="">
<textarea id="field" rows="1" cols="40"></textarea>
<button id="busy" onclick="var end = Date.now() + BUSY_MS; while (Date.now() < end) {}
  report({what: 'busydone', text: document.getElementById('field').value});">busy</button>
""".replace("BUSY_MS", str(BUSY_SECONDS * 1000))),
    # Answered at once the first time, four seconds late after that: a page
    # that takes its time to come back.
    "/slowagain": page("Slow again", ""),
    # Every key the page gets, reported: where typing goes after the note.
    "/typing": page("Typing", """<textarea id="text" rows="3" cols="40" autofocus></textarea>
<script>document.addEventListener('keydown', function (e) { report({what: 'key', key: e.key}); });</script>"""),
}
_requests = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send(self, status, data, content_type="text/html; charset=utf-8", headers=()):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        log(f"{self.command} {self.path} {status}")

    def send_slowly(self, name, parts=12, pause=0.5):
        """A file that takes its time: a part every half second."""
        part = b"x" * 1024 + b"\n"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(parts * len(part)))
        self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for _ in range(parts):
                self.wfile.write(part)
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            log(f"GET /slowfile/{name} cut")
            return
        log(f"GET /slowfile/{name} 200")

    def send_endlessly(self):
        """An image whose bytes come one a second for as long as the page
        keeps asking: its page never finishes loading."""
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        log(f"{self.command} {self.path} 200")
        try:
            self.wfile.write(b"\xff\xd8")
            while True:
                self.wfile.flush()
                time.sleep(1)
                self.wfile.write(b"\x00")
        except OSError:
            log("GET /endless.jpg cut")

    def do_GET(self):
        route = self.path.partition("?")[0]
        log(f"COOKIE {route} {self.headers.get('Cookie', '')}")
        if route == "/report":
            self.send(204, b"")
        elif route == "/cookies/set":
            self.send(200, page("Cookies", ""), headers=[("Set-Cookie", "kept=yes; Max-Age=86400; Path=/"),
                                                         ("Set-Cookie", "session=yes; Path=/")])
        elif route.startswith("/file/"):
            name = route[len("/file/"):]
            self.send(200, f"content of {name}\n", "application/octet-stream",
                      headers=[("Content-Disposition", f'attachment; filename="{name}"')])
        elif route == "/export/42":
            self.send(302, b"", headers=[("Location", "/file/report.csv")])
        elif route.startswith("/lateexport/"):
            time.sleep(LATE_ANSWER)  # longer than an unsent pop-up's ten seconds
            name = route[len("/lateexport/"):]
            self.send(200, f"content of {name}\n", "application/octet-stream",
                      headers=[("Content-Disposition", f'attachment; filename="{name}"')])
        elif route == "/endless.jpg":
            self.send_endlessly()
        elif route.startswith("/slowfile/"):
            self.send_slowly(route[len("/slowfile/"):])
        elif route in PAGES:
            _requests[route] = _requests.get(route, 0) + 1
            if route == "/slowagain" and _requests[route] > 1:
                time.sleep(4)
            self.send(200, PAGES[route])
        else:
            self.send(404, page("Not found", ""))

    do_HEAD = do_GET

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    log(f"START pid={os.getpid()}")
    server = Server(("127.0.0.1", int(os.environ.get("QUELMAR_LIFE_PORT", "0"))), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    gate = os.environ.get("QUELMAR_STUB_GATE")
    while gate and not os.path.exists(gate):
        time.sleep(0.05)
    url = f"http://127.0.0.1:{server.server_address[1]}{os.environ.get('QUELMAR_STUB_FIRST', '/')}"
    log(f"READY {url}")
    sys.stdout.write('QUELMAR_READY {"url":"%s"}\n' % url)
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    log("EOF")
    os._exit(0)


if __name__ == "__main__":
    main()
