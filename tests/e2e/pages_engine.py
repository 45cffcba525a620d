#!/usr/bin/python3
"""An engine serving ordinary web pages, for the tests of what pages and people
can do in the window: pages without a background of their own, links of every
kind, downloads of every kind, a page asking for permissions, a page that
takes drops, HTTP authentication, and a foreign origin and a TLS server with a
certificate nobody trusts beside the engine's own.

The harness copies it as `quelmar-backend` beside the shell, like the stub
engine. Environment: QUELMAR_STUB_LOG (one line per request, "GET <path>
<status>"), QUELMAR_STUB_FIRST (the route announced, default "/plain").

The engine's base address ("Chat" in the menu) serves the downloads page.
A second origin on 127.0.0.2 serves a frame that tries every kind of
download inside the engine's own page (/frames), and /cut/ serves files that
end early (HTTP/1.0 closing after 20,000 of 100,000 announced bytes) or
stall after their first bytes until the test ends; /held/ files wait after
their first half until the test asks for /release, then end whole or fail;
/hangup/ ends the connection before answering at all.

Every page reports to /report?... (logged like any request): "layout" with
its inner size and the place of each element that has an id, on load and
whenever its size changes (so zoom and the download note show), and whatever
its buttons find out.
"""
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse

DARK_COLOUR = "#102a43"
AUTH_COLOUR = "#7a2c2c"
DROP_COLOUR = "#2c5a7a"
# The edges of the window's page, each marked by a bar of its own colour.
EDGE_COLOURS = {"top": "#ff0080", "right": "#00c800", "bottom": "#ffa000", "left": "#8000ff"}
EDGE_BAR = 10

LOG_PATH = os.environ.get("QUELMAR_STUB_LOG")
_log_lock = threading.Lock()
PORTS = {}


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
var lastLayout = '';
function layout() {
  var parts = [];
  document.querySelectorAll('[id]').forEach(function (e) {
    var r = e.getBoundingClientRect();
    parts.push(e.id + ':' + Math.round(r.left) + ',' + Math.round(r.top) + ',' +
               Math.round(r.width) + ',' + Math.round(r.height));
  });
  var text = window.innerWidth + 'x' + window.innerHeight + '|' + parts.join(';');
  if (text !== lastLayout) {
    lastLayout = text;
    report({what: 'layout', page: location.pathname, size: window.innerWidth + 'x' + window.innerHeight,
            zoom: window.outerWidth ? (window.outerWidth / window.innerWidth).toFixed(3) : '',
            items: parts.join(';')});
  }
}
// From the document's parse on: a page's own script may stop its load.
document.addEventListener('DOMContentLoaded', function () { layout(); setInterval(layout, 150); });
window.addEventListener('resize', layout);
document.addEventListener('click', function (e) { report({what: 'click', target: e.target.id || e.target.tagName}); }, true);
window.addEventListener('error', function (e) { report({what: 'error', message: e.message}); });
</script>
"""

BLOCK = "display:block;margin:6px 10px;padding:6px;font-size:20px;width:600px;height:28px"


def page(title, body, background=None, head=""):
    style = f"html,body{{margin:0;background:{background}}}" if background else "html,body{margin:0}"
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>{style} a,button,input,div.item{{{BLOCK}}}</style>{head}{REPORTER}
</head><body><h1 id="heading" style="font-size:40px;margin:8px 10px">{title}</h1>{body}</body></html>"""


def plain_page():
    # No background of its own; links and buttons of every kind, and scripts
    # that try to open a window and a mail program with no one asking.
    body = """
<a id="blank" href="https://example.com/blank" target="_blank">target=_blank to https</a>
<button id="open" onclick="window.open('https://example.com/opened')">window.open on click</button>
<button id="twice" onclick="window.open('https://example.com/first');window.open('https://example.com/second')">two window.open in one click</button>
<a id="mailto" href="mailto:someone@example.com">mailto link</a>
<a id="blankmail" href="mailto:other@example.com?subject=blank" target="_blank">mailto with a target</a>
<a id="tel" href="tel:+15550100">tel link</a>
<a id="custom" href="quelmar-test:thing">custom scheme link</a>
<a id="file" href="file:///etc/hostname">file link</a>
<a id="ftp" href="ftp://example.com/file" target="_blank">ftp with a target</a>
<a id="next" href="/second">next page</a>
<input id="text" value="some editable text">
<script>
// "?quiet" leaves these out: a navigation the page starts, even one refused,
// stops a reload the user has just asked for.
if (location.search.indexOf('quiet') < 0) {
  window.open('https://example.com/onload');
  setTimeout(function () { location.href = 'mailto:nobody-asked@example.com'; }, 200);
  setTimeout(function () { window.open('https://example.com/later'); }, 400);
}
</script>"""
    return page("Plain page", body)


def keys_page():
    # A canvas editor's keys: Ctrl+- and F5 are the page's own (prevented);
    # every keydown is reported with whether it was prevented.
    body = """
<script>
document.addEventListener('keydown', function (e) {
  if ((e.ctrlKey && e.key === '-') || e.key === 'F5') e.preventDefault();
  report({what: 'key', key: (e.ctrlKey ? 'ctrl+' : '') + e.key, prevented: e.defaultPrevented ? 1 : 0});
});
</script>"""
    return page("Keys page", body)


def edges_page():
    # Each edge of the page marked by a bar of its own colour (a page that
    # runs off the screen loses one), a chat's input field at the bottom;
    # keys are reported, and "a" asks an alert.
    bar = EDGE_BAR
    place = {"top": f"top:0;left:0;right:0;height:{bar}px", "bottom": f"bottom:0;left:0;right:0;height:{bar}px",
             "left": f"top:{bar}px;bottom:{bar}px;left:0;width:{bar}px",
             "right": f"top:{bar}px;bottom:{bar}px;right:0;width:{bar}px"}
    bars = "".join(f'<div style="position:fixed;{place[edge]};background:{colour}"></div>'
                   for edge, colour in EDGE_COLOURS.items())
    body = bars + f"""
<input id="message" placeholder="Message" style="position:fixed;bottom:{bar + 8}px;left:40px;width:400px">
<script>
document.addEventListener('keydown', function (e) {{
  report({{what: 'key', key: e.key}});
  if (e.key === 'a') {{ alert('The notebook was saved.'); report({{what: 'alerted'}}); }}
}});
</script>"""
    return page("Edges", body)


def downloads_page(query):
    foreign = PORTS["foreign"]
    body = f"""
<a id="attachment" href="/file/report.txt">attachment</a>
<a id="named" href="/file/raw" download="notes.txt">a download attribute</a>
<button id="blob" onclick="var a=document.createElement('a');a.href=window.URL.createObjectURL(new Blob(['blob content'],{{type:'text/plain'}}));a.download='blob.txt';document.body.appendChild(a);a.click();">blob</button>
<a id="data" href="data:text/plain,data%20content" download="data.txt">data</a>
<a id="hostile" href="/file/hostile">hostile name</a>
<a id="crossdl" href="http://127.0.0.1:{foreign}/file/cross.txt" download="cross.txt">download from a foreign origin</a>
<a id="foreign" href="http://127.0.0.1:{foreign}/foreign">to a foreign page</a>""" + cut_links()
    if "auto" in query:
        body += """<script>setTimeout(function () {
  var a = document.createElement('a'); a.href = '/file/auto.txt'; document.body.appendChild(a); a.click();
}, 100);</script>"""
    return page("Downloads", body)


def frames_page():
    other = PORTS["other"]
    body = f"""
<a id="own" href="/file/own.txt">the engine's own attachment</a>
<iframe id="frame" src="http://127.0.0.2:{other}/framed" style="display:block;width:600px;height:120px"></iframe>"""
    return page("Frames", body)


def framed_page():
    # Everything a frame of another origin can start without a click, one
    # after the other, then a report that it has tried (and no layout reports:
    # the tests read the engine page's).
    engine = PORTS["engine"]
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>Framed</title></head><body><script>
function report(params) {{
  var q = Object.keys(params).map(function (k) {{ return k + '=' + encodeURIComponent(String(params[k])); }}).join('&');
  var x = new XMLHttpRequest(); x.open('GET', '/report?' + q, false); try {{ x.send(); }} catch (e) {{}}
}}
function save(href, name) {{
  var a = document.createElement('a'); a.href = href; if (name) a.download = name;
  document.body.appendChild(a); a.click();
}}
var steps = [
  function () {{ save('data:text/plain,from%20the%20frame', 'frame-data.txt'); }},
  function () {{ save(URL.createObjectURL(new Blob(['from the frame'])), 'frame-blob.txt'); }},
  function () {{ save('/file/frame-link.txt'); }},
  function () {{ save('http://127.0.0.1:{engine}/file/frame-engine.txt', 'frame-engine.txt'); }},
  function () {{ report({{what: 'framed', done: 1}}); }},
];
steps.forEach(function (step, i) {{ setTimeout(step, 300 * (i + 1)); }});
</script></body></html>"""


def cut_links():
    return "".join(f'<a id="{how}" href="/cut/{how}.bin">{how}</a>' for how in ("http10", "stall")) + \
        '<a id="held" href="/held/held.bin">held</a><a id="heldfail" href="/held/again.bin?fail">held, then failing</a>' \
        '<a id="heldok" href="/held/again.bin">held, then whole</a>' \
        '<a id="hangup" href="/hangup/q3%20report.csv" download>the server hangs up</a>'


STALL_END = threading.Event()
# Each GET /release lets one held download go on.
HELD = threading.Semaphore(0)


def foreign_page():
    body = """
<a id="attachment" href="/file/foreign.txt">attachment from a foreign page</a>
<script>setTimeout(function () {
  var a = document.createElement('a'); a.href = '/file/foreign-auto.txt'; document.body.appendChild(a); a.click();
}, 100);</script>"""
    return page("Foreign page", body)


PERMISSIONS_SCRIPT = r"""
<script>
function settle(name, promise) {
  return Promise.resolve().then(function () { return promise(); })
    .then(function (v) { return name + ':granted'; },
          function (e) { return name + ':denied-' + (e && e.name || e); });
}
function ask() {
  var asks = [
    settle('geolocation', function () { return new Promise(function (ok, no) {
      navigator.geolocation.getCurrentPosition(ok, function (e) { no({name: 'code' + e.code}); }, {timeout: 8000}); }); }),
    settle('notifications', function () { return Notification.requestPermission().then(function (r) {
      if (r !== 'granted') throw {name: r}; }); }),
    settle('camera', function () { return navigator.mediaDevices.getUserMedia({video: true}); }),
    settle('microphone', function () { return navigator.mediaDevices.getUserMedia({audio: true}); }),
    settle('screen', function () { return navigator.mediaDevices.getDisplayMedia({video: true}); }),
    settle('midi', function () { return navigator.requestMIDIAccess({sysex: true}); }),
    settle('clipboard', function () { return navigator.clipboard.readText(); }),
    settle('pointerlock', function () { return new Promise(function (ok, no) {
      document.addEventListener('pointerlockchange', function () {
        document.pointerLockElement ? ok() : no({name: 'unlocked'}); });
      document.addEventListener('pointerlockerror', function () { no({name: 'error'}); });
      var r = document.body.requestPointerLock();
      if (r && r.catch) r.catch(function (e) { no(e); });
      setTimeout(function () { no({name: 'timeout'}); }, 5000); }); }),
  ];
  Promise.all(asks).then(function (results) { report({what: 'permissions', results: results.join(',')}); });
}
</script>"""


def permissions_page():
    tls = PORTS["tls"]
    body = f"""
<button id="ask" onclick="ask()">ask for everything</button>
<button id="full" onclick="document.documentElement.requestFullscreen()">full screen</button>
<a id="auth" href="/auth">a page behind a password</a>
<script>
var img = new Image();
img.onload = function () {{ report({{what: 'tls', result: 'loaded'}}); }};
img.onerror = function () {{ report({{what: 'tls', result: 'failed'}}); }};
img.src = 'https://127.0.0.1:{tls}/pixel.gif';
</script>""" + PERMISSIONS_SCRIPT
    return page("Permissions", body)


def drop_page():
    # The upper half takes drops and reports them; the lower half does not.
    body = """
<div id="zone" style="position:absolute;left:0;top:0;width:100%;height:50%;background:#2c5a7a"
 ondragover="event.preventDefault()"
 ondrop="event.preventDefault();report({what:'drop',types:Array.from(event.dataTransfer.types).join(','),
   text:event.dataTransfer.getData('text/plain'),uris:event.dataTransfer.getData('text/uri-list'),
   files:event.dataTransfer.files.length})"></div>
<div id="plain" style="position:absolute;left:0;top:50%;width:100%;height:50%"></div>"""
    return page("Drops", body)


GIF = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send(self, status, data, content_type="text/html; charset=utf-8", headers=()):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        # A connection per request: the pages report with synchronous
        # requests, which must never wait for a connection kept open idle.
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        log(f"{self.command} {self.path} {status}")

    def cut(self, how):
        """A download that ends before its last byte, or stalls after its first."""
        name = f"{how}.bin"
        head = (f"HTTP/{'1.0' if how == 'http10' else '1.1'} 200 OK\r\n"
                "Content-Type: application/octet-stream\r\nContent-Length: 100000\r\n"
                f'Content-Disposition: attachment; filename="{name}"\r\nCache-Control: no-store\r\n')
        log(f"GET {self.path} 200")
        self.wfile.write(head.encode() + b"Connection: close\r\n\r\n" + b"x" * 20000)
        self.wfile.flush()
        if how == "stall":
            STALL_END.wait(300)
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def held(self, name, fail):
        """A download that waits after its first half for a GET /release,
        then sends the rest, or ends the connection (HTTP/1.1: it fails)."""
        head = ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 40000\r\n"
                f'Content-Disposition: attachment; filename="{name}"\r\nCache-Control: no-store\r\n')
        log(f"GET {self.path} 200")
        self.wfile.write(head.encode() + b"Connection: close\r\n\r\n" + b"h" * 20000)
        self.wfile.flush()
        HELD.acquire(timeout=300)
        if not fail:
            self.wfile.write(b"d" * 20000)
            self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def do_GET(self):
        route, _, query = self.path.partition("?")
        port = self.server.server_address[1]
        if route == "/report":
            self.send(204, b"")
        elif route == "/plain":
            self.send(200, plain_page())
        elif route == "/second":
            self.send(200, page("Second page", '<a id="back" href="/plain">back to the first page</a>'
                                '<button id="history" onclick="history.back()">history.back()</button>'))
        elif route == "/keys":
            self.send(200, keys_page())
        elif route == "/edges":
            self.send(200, edges_page())
        elif route == "/dark":
            self.send(200, page("Dark page", "", background=DARK_COLOUR))
        elif route in ("/", "/downloads"):
            self.send(200, downloads_page(query))
        elif route.startswith("/held/"):
            self.held(route[len("/held/"):], "fail" in query)
        elif route == "/release":
            HELD.release()
            self.send(204, b"")
        elif route.startswith("/hangup/"):
            log(f"GET {self.path} hung up")
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif route.startswith("/cut/"):
            self.cut(route[len("/cut/"):].split(".")[0])
        elif route == "/frames":
            self.send(200, frames_page())
        elif route == "/framed":
            self.send(200, framed_page())
        elif route == "/foreign":
            self.send(200, foreign_page())
        elif route == "/permissions":
            self.send(200, permissions_page())
        elif route == "/drop":
            self.send(200, drop_page())
        elif route == "/pixel.gif":
            self.send(200, GIF, "image/gif")
        elif route == "/auth":
            self.send(401, page("Unauthorised", "", background=AUTH_COLOUR),
                      headers=[("WWW-Authenticate", 'Basic realm="quelmar-test"')])
        elif route.startswith("/file/"):
            name = urllib.parse.unquote(route[len("/file/"):])
            if name == "raw":
                self.send(200, "raw content\n", "text/plain")
                return
            suggested = "../../evil.sh" if name == "hostile" else name
            self.send(200, f"content of {name} from port {port}\n", "application/octet-stream",
                      headers=[("Content-Disposition", f'attachment; filename="{suggested}"')])
        else:
            self.send(404, page("Not found", ""))

    do_HEAD = do_GET

    def log_message(self, *args):
        pass


def serve(port=0, tls_folder=None, host="127.0.0.1"):
    server = http.server.ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    if tls_folder:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(tls_folder, "cert.pem"), os.path.join(tls_folder, "key.pem"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def self_signed(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(folder, "key.pem"),
                    "-out", os.path.join(folder, "cert.pem")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    log(f"START pid={os.getpid()}")
    tls_folder = tempfile.mkdtemp(prefix="quelmar-pages-engine-")
    try:
        self_signed(tls_folder)
        PORTS["tls"] = serve(tls_folder=tls_folder)
    finally:
        shutil.rmtree(tls_folder, ignore_errors=True)
    PORTS["foreign"] = serve()
    PORTS["other"] = serve(host="127.0.0.2")
    PORTS["engine"] = serve()
    log(f"PORTS engine={PORTS['engine']} foreign={PORTS['foreign']} tls={PORTS['tls']}")
    first = os.environ.get("QUELMAR_STUB_FIRST", "/plain")
    url = f"http://127.0.0.1:{PORTS['engine']}{first}"
    log(f"READY {url}")
    sys.stdout.write('QUELMAR_READY {"url":"%s"}\n' % url)
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    log("EOF")
    os._exit(0)


if __name__ == "__main__":
    main()
