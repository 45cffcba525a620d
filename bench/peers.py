"""The peers: other programs a user could run to show the same pages, started
and observed exactly as the shell is. Each opens the loader page from a local
file, then (in a second start) the bench engine's page; the engine is already
running then, as it is for the floor program.

  surf       Debian's surf, a WebKitGTK browser
  pywebview  Debian's python3-webview, a Python web-view shell (GTK backend)
"""
import os
import shutil
import signal
import subprocess
import time

import harness
import observe

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LOADER_PAGE = os.path.join(ROOT, "ui", "index.html")

# Each peer's command line for a page: a URL, or a local file's path (which
# each is given in the form it takes: pywebview wants the path itself).
PEERS = {
    "surf": lambda page: ["surf", page if "://" in page else "file://" + page],
    "pywebview": lambda page: ["/usr/bin/python3", os.path.join(HERE, "peer_pywebview.py"), page],
}
NOTES = {
    "surf": "surf (WebKitGTK browser), page from a file",
    "pywebview": "pywebview (GTK), page from a file",
}


def missing():
    """Peers that cannot run here, with why."""
    why = {}
    if not shutil.which("surf"):
        why["surf"] = "surf is not installed"
    if subprocess.run(["/usr/bin/python3", "-c", "import webview, gi; gi.require_version('WebKit2', '4.0')"],
                      capture_output=True).returncode != 0:
        why["pywebview"] = "python3-webview (with gir1.2-webkit2-4.0) is not installed"
    return why


def _start(session, argv, label):
    out = open(os.path.join(session.logs, f"{label}.out"), "ab")
    err = open(os.path.join(session.logs, f"{label}.err"), "ab")
    try:
        # A session of its own, so the whole tree ends with one signal.
        return subprocess.Popen(argv, env=session.base_env(), cwd=session.temp, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
    finally:
        out.close()
        err.close()


def _stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait(timeout=30)


def peer_run(name, m, settle):
    """One fresh session: the loader page from a file (start time, CPU, PSS
    and its anonymous part),
    then a second start on the engine's page (start time)."""
    session = harness.Session(f"bench-{name}-{len(m['start'])}", engine=None)
    engine = None
    try:
        page = os.path.join(session.temp, "loader", "index.html")
        os.makedirs(os.path.dirname(page))
        shutil.copyfile(LOADER_PAGE, page)
        obs = observe.Observer(session.display)
        t0 = time.monotonic()
        proc = _start(session, PEERS[name](page), f"{name}-loader")
        t1 = obs.wait_colour(proc.pid, harness.LOADER_BG)
        m["start"].append((t1 - t0) * 1000)
        m["cpu"].append(observe.cpu_ms(observe.tree(proc.pid)))
        time.sleep(settle)
        tree = observe.tree(proc.pid)
        m["pss"].append(observe.pss_mb(tree))
        m["anon"].append(observe.pss_mb(tree, "Pss_Anon"))
        _stop(proc)

        engine = observe.StandaloneEngine(session.base_env())
        t0 = time.monotonic()
        proc = _start(session, PEERS[name](engine.url), f"{name}-engine")
        t1 = obs.wait_colour(proc.pid, observe.PAGE_COLOUR)
        m["engine_start"].append((t1 - t0) * 1000)
        _stop(proc)
        obs.close()
    finally:
        if engine:
            engine.stop()
        session.close()
