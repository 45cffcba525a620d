#!/usr/bin/python3
"""An engine whose pages reach for the desktop as a chat application's do:
notifications (their permission in the page and in a foreign frame, a click
on a button, floods, tags, close()), a sound played at load without a click,
and the microphone. Copied beside the shell as `quelmar-backend`.

Routes: /notify (notifications), /framed (the same with a frame of another
origin, 127.0.0.2, that asks too), / (the menu's "Chat": plays a tone at load), /setup ("Setup and
downloads": asks for the microphone twice and measures what it hears),
/quiet (nothing at all). QUELMAR_STUB_FIRST names the first (default
/notify).

Pages report to /report?what=...&... (logged as "GET <path> <status>" in
QUELMAR_STUB_LOG). The notification page takes commands, one a line, from
the file QUELMAR_DESKTOP_COMMANDS: "notify TITLE TAG" (tag "-" for none),
"close TITLE", "flood COUNT".
"""
import http.server
import io
import math
import os
import struct
import sys
import threading
import urllib.parse
import wave

LOG_PATH = os.environ.get("QUELMAR_STUB_LOG")
COMMANDS = os.environ.get("QUELMAR_DESKTOP_COMMANDS")
PORTS = {}
_lock = threading.Lock()

BUTTON = "display:block;margin:10px;padding:10px;font-size:22px;width:500px;height:60px"


def log(line):
    if LOG_PATH:
        with _lock, open(LOG_PATH, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def tone_wav(frequency=880, seconds=2, rate=48000):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * frequency * i / rate)))
                               for i in range(seconds * rate)))
    return out.getvalue()


TONE = tone_wav()

REPORTER = r"""<script>
function report(params) {
  var q = Object.keys(params).map(function (k) {
    return encodeURIComponent(k) + '=' + encodeURIComponent(String(params[k]));
  }).join('&');
  var x = new XMLHttpRequest();
  x.open('GET', '/report?' + q, false);
  try { x.send(); } catch (e) {}
}
function place(id) {
  var r = document.getElementById(id).getBoundingClientRect();
  return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2);
}
</script>"""


def page(title, body):
    return f"""<!doctype html><html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>html,body{{margin:0}} button{{{BUTTON}}}</style>{REPORTER}</head>
<body><h1 style="margin:10px;font-size:30px">{title}</h1>{body}</body></html>"""


NOTIFY_SCRIPT = r"""<script>
var notes = {};
function show(title, tag) {
  var n = new Notification(title, tag ? {body: 'Body of ' + title, tag: tag} : {body: 'Body of ' + title});
  notes[title] = n;
  ['show', 'click', 'close', 'error'].forEach(function (kind) {
    n.addEventListener(kind, function () { report({what: 'event', kind: kind, title: title}); });
  });
}
document.getElementById('notify').onclick = function () {
  Notification.requestPermission().then(function (answer) {
    report({what: 'request', answer: answer});
    show('Hello', '');
  });
};
var done = 0;
function poll() {
  var x = new XMLHttpRequest();
  x.open('GET', '/command?n=' + done, true);
  x.onload = function () {
    var words = x.responseText.split(' ');
    if (x.responseText) { done++; report({what: 'command', n: done}); }
    if (words[0] === 'notify') show(words[1], words[2] === '-' ? '' : words[2]);
    if (words[0] === 'close' && notes[words[1]]) notes[words[1]].close();
    if (words[0] === 'flood') { for (var i = 1; i <= +words[1]; i++) show('flood-' + i, ''); }
    setTimeout(poll, 100);
  };
  x.onerror = function () { setTimeout(poll, 100); };
  x.send();
}
window.addEventListener('load', function () {
  var frame = document.getElementById('frame');
  report({what: 'loaded', page: location.pathname, permission: Notification.permission, notify: place('notify'),
          frame: frame ? place('frame') : '', height: window.innerHeight});
  poll();
});
</script>"""


def notify_page(framed):
    # The framed page holds a frame of another origin, which asks too.
    frame = (f'<iframe id="frame" src="http://127.0.0.2:{PORTS["other"]}/frame" '
             'style="display:block;border:0;width:520px;height:90px"></iframe>') if framed else ""
    return page("Notifications", '<button id="notify">notify</button>' + frame + NOTIFY_SCRIPT)


def frame_page():
    # The frame's whole box is its button: a click anywhere in it asks.
    body = """
<button id="ask" style="margin:0;width:100%;height:90px">ask from the frame</button>
<script>
report({what: 'frame', permission: Notification.permission});
document.getElementById('ask').onclick = function () {
  Notification.requestPermission().then(function (answer) {
    report({what: 'frame-request', answer: answer, permission: Notification.permission});
  });
};
</script>"""
    return page("Frame", body).replace("<h1 style=\"margin:10px;font-size:30px\">Frame</h1>", "")


def sound_page():
    body = """
<audio id="tone" src="/tone.wav" loop autoplay></audio>
<script>
var tone = document.getElementById('tone');
tone.addEventListener('playing', function () { report({what: 'sound', state: 'playing'}); });
window.addEventListener('load', function () {
  setTimeout(function () { report({what: 'sound', state: tone.paused ? 'paused' : 'running'}); }, 1500);
});
</script>"""
    return page("Chat", body)


def microphone_page():
    body = """
<script>
function outcome(name) {
  return navigator.mediaDevices.getUserMedia({audio: true}).then(function (stream) {
    report({what: 'microphone', ask: name, result: 'granted'});
    return stream;
  }, function (e) {
    report({what: 'microphone', ask: name, result: e.name});
    return null;
  });
}
// What the microphone hears goes to the speakers, where the test records it.
function listen(stream) {
  var echo = document.createElement('audio');
  echo.srcObject = stream;
  document.body.appendChild(echo);
  echo.play().then(function () { report({what: 'echo', state: 'playing'}); },
                   function (e) { report({what: 'echo', state: e.name}); });
}
// The second request comes from a new document, as a later page would ask.
var second = location.search.indexOf('second') >= 0;
window.addEventListener('load', function () {
  outcome(second ? 'second' : 'first').then(function (stream) {
    if (!second) location.replace('/setup?second');
    else if (stream) listen(stream);
  });
});
</script>"""
    return page("Setup", body)


def quiet_page():
    return page("Quiet", "<script>window.addEventListener('load', function () { report({what: 'loaded'}); });</script>")


def command(n):
    if not COMMANDS:
        return ""
    try:
        with open(COMMANDS, encoding="utf-8") as f:
            lines = [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return ""
    return lines[n] if n < len(lines) else ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, kind="text/html; charset=utf-8"):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        route = urllib.parse.urlsplit(self.path).path
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        if route != "/command":
            log(f"GET {self.path} 200")
        if route in ("/notify", "/framed"):
            self.send(200, notify_page(route == "/framed"))
        elif route == "/frame":
            self.send(200, frame_page())
        elif route == "/":
            self.send(200, sound_page())
        elif route == "/setup":
            self.send(200, microphone_page())
        elif route == "/quiet":
            self.send(200, quiet_page())
        elif route == "/tone.wav":
            self.send(200, TONE, "audio/wav")
        elif route == "/command":
            self.send(200, command(int(query.get("n", "0"))), "text/plain")
        elif route == "/report":
            self.send(204, b"", "text/plain")
        else:
            self.send(404, "not here", "text/plain")


def serve(host="127.0.0.1"):
    server = http.server.ThreadingHTTPServer((host, 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    PORTS["other"] = serve("127.0.0.2")
    PORTS["engine"] = serve()
    first = os.environ.get("QUELMAR_STUB_FIRST", "/notify")
    url = f"http://127.0.0.1:{PORTS['engine']}{first}"
    log(f"READY {url}")
    sys.stdout.write('QUELMAR_READY {"url":"%s"}\n' % url)
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
