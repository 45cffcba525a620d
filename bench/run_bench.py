#!/usr/bin/python3
"""Runs every benchmark and prints one table: each figure beside its floor,
measured in the same run, and the ratio. Writes the table to
<build>/bench/results.tsv and appends it to <build>/bench/history.tsv (with
the commit) so runs can be compared. Figures are printed, never judged.

Window figures run the real shell on Xvfb with the end-to-end harness and are
observed from outside: "loaded" is the first moment a row of the window's
client area, read from the X server every few milliseconds, shows the page's
own background colour (the loader's #03141C, or the bench engine's page
colour). The floor program, and the peers (bench/peers.py: surf and
pywebview), are observed the same way, in the same run, turn about.

  --startup-trace N   instead of the table: N starts each of a shell built
                      with QUELMAR_STARTUP_TRACE=ON (`make bench-trace`) and
                      of the floor program, and the median time (from the
                      start) and process CPU time of each traced step.
  --against SHELL     another build of the shell (`make bench AGAINST=<git
                      revision>` builds one), measured turn about with this
                      one: its start-up and memory at start, beside ours.
  --start-only        the start-up and memory figures alone (`make
                      bench-start`): no peers, throughput, flood or sizes.

Every program runs in an English locale, so that the shell checks spelling
as a user with a dictionary has it (hunspell-en-us, which the tests need
too); in the C locale it would check nothing.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

import harness
import observe
import peers
import startup_trace
from observe import PAGE_COLOUR, Observer, hwm_mb, rss_mb, wait_ended, webkit_rss_mb

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

GIB = 1 << 30
# Seconds between the loader page showing and its memory being read: time to
# settle, the same for every program.
SETTLE = 2.0


# ------------------------------------------------------------ statistics

def median(v):
    return statistics.median(v) if v else None


def p99(v):
    if not v:
        return None
    s = sorted(v)
    return s[min(len(s) - 1, int(round(0.99 * (len(s) - 1))))]


# "against": the floor program's figure, or a peer's where the row says so.
HEADER = ["figure", "unit", "median", "spread", "against", "its spread", "ratio", "against is"]


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, unit, values, floor=None, spread="minmax", better="lower", note=""):
        """values/floor: lists of samples (or one number)."""
        values = values if isinstance(values, list) else [values]
        floor = floor if isinstance(floor, list) or floor is None else [floor]
        self.rows.append(dict(figure=figure, unit=unit, values=values, floor=floor or [],
                              spread=spread, better=better, note=note))

    @staticmethod
    def _fmt(x):
        if x is None:
            return "-"
        if abs(x) >= 100:
            return f"{x:.0f}"
        if abs(x) >= 10:
            return f"{x:.1f}"
        return f"{x:.2f}"

    def _spread(self, v, kind):
        if not v:
            return "-"
        if len(v) == 1:
            return "n=1"
        if kind == "p99":
            return f"p99 {self._fmt(p99(v))} n={len(v)}"
        return f"{self._fmt(min(v))}..{self._fmt(max(v))} n={len(v)}"

    def lines(self):
        out = []
        for r in self.rows:
            m, f = median(r["values"]), median(r["floor"])
            ratio = (m / f) if (m is not None and f) else None
            out.append([r["figure"], r["unit"], self._fmt(m), self._spread(r["values"], r["spread"]),
                        self._fmt(f), self._spread(r["floor"], r["spread"]),
                        f"{ratio:.2f}x" if ratio else "-", r["note"]])
        return out

    def print(self):
        header = HEADER
        rows = [header] + self.lines()
        widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
        for i, r in enumerate(rows):
            print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
            if i == 0:
                print("  ".join("-" * w for w in widths))

    def write(self, path, history, commit):
        header = HEADER
        with open(path, "w") as f:
            f.write(f"# commit {commit}  {time.strftime('%Y-%m-%d %H:%M:%S')}\n")
            f.write("\t".join(header) + "\n")
            for r in self.lines():
                f.write("\t".join(r) + "\n")
        with open(history, "a") as f:
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S")
            for r in self.lines():
                f.write("\t".join([stamp, commit] + r) + "\n")


# ------------------------------------------------------------ C++ programs

def reader_figures(build, table, runs, size):
    out = subprocess.run([os.path.join(build, "bench", "bench_reader"), str(runs), str(size)],
                         capture_output=True, text=True, check=True).stdout
    data = {}
    for line in out.splitlines():
        d = json.loads(line)
        data.setdefault(d["stream"], {})[d["which"]] = (d["mbps"], d["bytes"])
    for stream, d in data.items():
        size = d["reader"][1]
        amount = f"{size / GIB:.0f} GiB" if size >= GIB * 0.99 else f"{size / (1 << 20):.0f} MiB"
        table.add(f"reader throughput, {amount} of {stream}", "MB/s", d["reader"][0], d["floor"][0],
                  better="higher", note="read(8192) and drop")


def navigate_figures(build, table, runs, fresh_runs):
    program = os.path.join(build, "bench", "bench_navigate")

    def samples(argv):
        out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
        return {json.loads(l)["which"]: json.loads(l)["us"] for l in out.splitlines()}
    d = samples([program, str(runs)])
    table.add("ready line written -> navigation requested (fake toolkit)", "us", d["shell"], d["floor"],
              spread="p99", note="read() wakes a thread, it wakes the waiter")
    # Each process hands over once, as the shell does: its threads meet
    # whatever a first time costs (a first allocation, say) on the path.
    fresh = {"shell": [], "floor": []}
    for _ in range(fresh_runs):
        for which, us in samples([program, "--fresh"]).items():
            fresh[which] += us
    table.add("  the same, once per fresh process", "us", fresh["shell"], fresh["floor"], spread="p99",
              note="the same floor, once per process")
    # The shell's path wakes three threads to the floor's two; on a virtual
    # machine a wake that crosses to another (idle) CPU costs far more than
    # one on the same CPU. Held to one CPU, the difference left is the extra
    # wake and the parsing.
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) > 1:
        one = samples(["taskset", "-c", str(cpus[0]), program, str(runs)])
        table.add("  the same, every thread on one CPU", "us", one["shell"], one["floor"], spread="p99",
                  note="the same floor on the same CPU")


def engine_log_times(path, word):
    try:
        with open(path) as f:
            return [int(l.split()[-1]) / 1e9 for l in f if l.startswith(word)]
    except FileNotFoundError:
        return []


# ------------------------------------------------------------ window runs

# The web view's processes, by the names the kernel gives them.
WEB_PROCESSES = {"web": "WebKitWebProces", "network": "WebKitNetworkPr"}


def memory_at_start(m, pids):
    """The tree's PSS, and its anonymous part in all, in the program's own
    processes (the shell's watchdog among them) and in each kind of web view
    process."""
    m["pss"].append(observe.pss_mb(pids))
    m["anon"].append(observe.pss_mb(pids, "Pss_Anon"))
    groups = observe.by_name(pids)
    web = [pid for name in WEB_PROCESSES.values() for pid in groups.get(name, [])]
    m["anon_program"].append(observe.pss_mb([pid for pid in pids if pid not in web], "Pss_Anon"))
    for key, name in WEB_PROCESSES.items():
        m[f"anon_{key}"].append(observe.pss_mb(groups.get(name, []), "Pss_Anon"))


def shell_tree(pid):
    """The shell and its web processes; the engine is the application, not
    part of the shell (and the peers run without one)."""
    return observe.tree(pid, leave_out={harness.ENGINE_NAME})


def shell_run(m, second_starts, program):
    """A fresh session of the shell `program`: cold start to loader, memory,
    ready -> page, second starts, exit latency."""
    harness.SHELL = program  # the session installs a copy of it
    session = harness.Session(f"bench-shell-{len(m['start'])}", engine=os.path.join(HERE, "bench_engine.py"))
    try:
        gate = os.path.join(session.temp, "gate")
        log = os.path.join(session.temp, "engine.log")
        obs = Observer(session.display)
        env = {"BENCH_ENGINE_GATE": gate, "BENCH_ENGINE_LOG": log}
        t0 = time.monotonic()
        shell = session.start_shell(env=env)
        t1 = obs.wait_colour(shell.pid, harness.LOADER_BG)
        m["start"].append((t1 - t0) * 1000)
        m["cpu"].append(observe.cpu_ms(shell_tree(shell.pid)))
        m["rss"].append(rss_mb(shell.pid))
        m["webkit"].append(webkit_rss_mb(shell.pid))
        time.sleep(SETTLE)
        memory_at_start(m, shell_tree(shell.pid))
        open(gate, "w").close()
        t2 = obs.wait_colour(shell.pid, PAGE_COLOUR)
        ready = harness.wait_for(lambda: engine_log_times(log, "READY"), "the ready line")[0]
        get = harness.wait_for(lambda: engine_log_times(log, "GET /"), "GET /")[0]
        m["ready_page"].append((t2 - ready) * 1000)
        m["ready_get"].append((get - ready) * 1000)
        for _ in range(second_starts):
            s0 = time.monotonic()
            second = session.start_shell(env=env)
            code = second.wait_exit(timeout=60)
            m["second"].append((time.monotonic() - s0) * 1000)
            if code != 0:
                print(f"  note: a second start exited with {code}", file=sys.stderr)
        window = obs.window_of(shell.pid)
        c0 = time.monotonic()
        session.close_window(window.id)
        c1 = wait_ended(shell.pid)
        m["exit"].append((c1 - c0) * 1000)
        obs.close()
    finally:
        session.close()


def floor_run(m, build, second_starts):
    program = os.path.join(build, "bench", "bench_minimal_view")
    session = harness.Session(f"bench-floor-{len(m['start'])}", engine=None)
    engine = None
    try:
        env = session.base_env()
        log = os.path.join(session.temp, "engine.log")
        engine = observe.StandaloneEngine(dict(env, BENCH_ENGINE_LOG=log))
        url = engine.url
        obs = Observer(session.display)
        out = open(os.path.join(session.temp, "floor.out"), "w")
        t0 = time.monotonic()
        proc = subprocess.Popen([program, url], env=env, stdout=out, stderr=subprocess.DEVNULL)
        t1 = obs.wait_colour(proc.pid, harness.LOADER_BG)
        m["start"].append((t1 - t0) * 1000)
        m["cpu"].append(observe.cpu_ms(observe.tree(proc.pid)))
        m["rss"].append(rss_mb(proc.pid))
        m["webkit"].append(webkit_rss_mb(proc.pid))
        time.sleep(SETTLE)
        memory_at_start(m, observe.tree(proc.pid))
        proc.send_signal(signal.SIGUSR1)
        t2 = obs.wait_colour(proc.pid, PAGE_COLOUR)

        def navigated():
            with open(out.name) as f:
                return [int(l.split()[1]) / 1e6 for l in f if l.startswith("NAVIGATE")]
        nav = harness.wait_for(navigated, "the floor program to navigate")[0]
        get = harness.wait_for(lambda: engine_log_times(log, "GET /"), "GET /")[0]
        m["ready_page"].append((t2 - nav) * 1000)
        m["ready_get"].append((get - nav) * 1000)
        for _ in range(second_starts):
            s0 = time.monotonic()
            code = subprocess.run([program, "--init-only"], env=env).returncode
            m["second"].append((time.monotonic() - s0) * 1000)
        window = obs.window_of(proc.pid)
        c0 = time.monotonic()
        session.close_window(window.id)
        c1 = wait_ended(proc.pid)
        m["exit"].append((c1 - c0) * 1000)
        proc.wait(timeout=30)
        out.close()
        obs.close()
    finally:
        if engine:
            engine.stop()
        session.close()


def shell_engine_run(m, program):
    """A fresh session whose engine is ready at once: cold start to the
    engine's page, as a user of the peers would see it."""
    harness.SHELL = program
    session = harness.Session(f"bench-shell-engine-{len(m['engine_start'])}",
                              engine=os.path.join(HERE, "bench_engine.py"))
    try:
        obs = Observer(session.display)
        t0 = time.monotonic()
        shell = session.start_shell()
        t1 = obs.wait_colour(shell.pid, PAGE_COLOUR)
        m["engine_start"].append((t1 - t0) * 1000)
        obs.close()
    finally:
        session.close()


def flood_run(results, program):
    """The shell's memory after its engine printed 1 GiB past the ready line."""
    harness.SHELL = program
    session = harness.Session("bench-flood", engine=os.path.join(HERE, "bench_engine.py"))
    try:
        log = os.path.join(session.temp, "engine.log")
        obs = Observer(session.display)
        shell = session.start_shell(env={"BENCH_ENGINE_LOG": log, "BENCH_ENGINE_FLOOD": str(GIB)})
        obs.wait_colour(shell.pid, PAGE_COLOUR)
        t0 = time.monotonic()
        harness.wait_for(lambda: engine_log_times(log, "FLOODED"), "the engine to print 1 GiB", timeout=600)
        results["flood_seconds"] = time.monotonic() - t0
        time.sleep(0.5)  # let the last pipe buffer drain (a figure, not a condition)
        results["rss"] = rss_mb(shell.pid)
        results["hwm"] = hwm_mb(shell.pid)
        results["webkit"] = webkit_rss_mb(shell.pid)
        obs.close()
    finally:
        session.close()


def window_figures(build, table, runs, second_starts, program, against=None, start_only=False):
    """against: (label, program) of another build of the shell, measured
    turn about with this one; start_only: the start-up and memory figures
    alone."""
    keys = ("start", "cpu", "pss", "anon", "anon_program", "anon_web", "anon_network", "rss", "webkit",
            "ready_page", "ready_get", "second", "exit", "engine_start")
    shell = {k: [] for k in keys}
    floor = {k: [] for k in keys}
    other = {k: [] for k in keys}
    unavailable = {} if start_only else peers.missing()
    for name, why in unavailable.items():
        print(f"bench: no {name} figures: {why} (make bench installs it)", file=sys.stderr)
    others = {} if start_only else {name: {k: [] for k in keys} for name in peers.PEERS
                                    if name not in unavailable}
    for i in range(runs):
        # Turn about, so drift in the machine affects all alike.
        shell_run(shell, second_starts, program)
        if against:
            shell_run(other, second_starts, against[1])
        floor_run(floor, build, second_starts)
        for name, m in others.items():
            peers.peer_run(name, m, SETTLE)
        if not start_only:
            shell_engine_run(shell, program)
        print(f"  window run {i + 1}/{runs} done", file=sys.stderr, flush=True)
    flood = {}
    if not start_only:
        flood_run(flood, program)

    def against_others(unit, key):
        if against:
            table.add(f"  the same, against the shell at {against[0]}", unit, shell[key], other[key],
                      note="that build, measured turn about")
        for name, m in others.items():
            if m.get(key):
                table.add(f"  the same, against {name}", unit, shell[key], m[key], note=peers.NOTES[name])

    table.add("cold start -> loader page shown (Xvfb, fresh HOME)", "ms", shell["start"], floor["start"],
              note="GTK + WebKitWebView + custom scheme")
    against_others("ms", "start")
    table.add("CPU time of the process tree until then (no engine)", "ms", shell["cpu"], floor["cpu"],
              note="same program, same moment")
    against_others("ms", "cpu")
    table.add(f"PSS of the process tree {SETTLE:.0f} s later (no engine)", "MB", shell["pss"], floor["pss"],
              note="same program, same moment; moves with what else runs")
    against_others("MB", "pss")
    table.add("  its anonymous part (Pss_Anon)", "MB", shell["anon"], floor["anon"],
              note="what the tree allocated; steady under load")
    against_others("MB", "anon")
    for key, what in (("anon_program", "the shell's own processes"), ("anon_web", "the web content process"),
                      ("anon_network", "the network process")):
        table.add(f"    of which {what}", "MB", shell[key], floor[key],
                  note="the floor program" if key == "anon_program" else "the floor's")
        against_others("MB", key)
    if start_only:
        return
    table.add("shell RSS at that moment (shell process only)", "MB", shell["rss"], floor["rss"],
              note="same program, same moment")
    table.add("WebKit child processes' RSS at that moment", "MB", shell["webkit"], floor["webkit"],
              note="same program, same moment")
    table.add("shell RSS after the engine printed 1 GiB", "MB", flood["rss"], floor["rss"],
              note="floor program at load (no engine output)")
    table.add("shell peak RSS (VmHWM) over that 1 GiB", "MB", flood["hwm"], floor["rss"],
              note="floor program at load (no engine output)")
    table.add("ready line -> engine page shown", "ms", shell["ready_page"], floor["ready_page"],
              note="load_uri -> same page shown")
    table.add("ready line -> engine serves GET /", "ms", shell["ready_get"], floor["ready_get"],
              note="load_uri -> GET /")
    for name, m in others.items():
        table.add(f"cold start -> engine page shown, against {name}", "ms", shell["engine_start"],
                  m["engine_start"], note=f"{name} opens the running engine's page")
    table.add("second start -> exit status 0 (hand-over)", "ms", shell["second"], floor["second"],
              note="gtk_init and exit")
    table.add("window close -> process ended (incl. 300 ms grace)", "ms", shell["exit"], floor["exit"],
              note="floor program closes (no engine)")


def size_figures(table, linux, windows):
    for label, path, strip in (("build/linux/quelmar", os.path.join(linux, "quelmar"), "strip"),
                               ("build/windows/quelmar.exe", os.path.join(windows, "quelmar.exe"),
                                "x86_64-w64-mingw32-strip")):
        if not os.path.isfile(path):
            table.add(f"size of {label}", "MB", [], note="not built")
            continue
        size = os.path.getsize(path) / 1e6
        stripped = None
        if shutil.which(strip):
            tmp = os.path.join("/tmp", f"bench-stripped-{os.getpid()}")
            if subprocess.run([strip, "-o", tmp, path], capture_output=True).returncode == 0:
                stripped = os.path.getsize(tmp) / 1e6
                os.unlink(tmp)
        table.add(f"size of {label}", "MB", size,
                  note=f"stripped: {stripped:.2f} MB" if stripped else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--linux", default="build/linux")
    parser.add_argument("--windows", default="build/windows")
    parser.add_argument("--reader-runs", type=int, default=5)
    parser.add_argument("--reader-bytes", type=int, default=GIB)
    parser.add_argument("--navigate-runs", type=int, default=300)
    parser.add_argument("--navigate-fresh-runs", type=int, default=100)
    parser.add_argument("--window-runs", type=int, default=5)
    parser.add_argument("--second-starts", type=int, default=3)
    parser.add_argument("--startup-trace", type=int, metavar="N")
    parser.add_argument("--against", metavar="SHELL")
    parser.add_argument("--against-label", help="what --against is, for the table (a git revision)")
    parser.add_argument("--start-only", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    # Set before any program starts: the sessions pass it on to all of them.
    os.environ.update(LANG="en_US.UTF-8", LANGUAGE="en_US")

    program = os.path.join(build, "quelmar")
    harness.SHELL = program
    harness.ARTIFACTS = os.path.join(build, "bench", "artifacts")
    os.makedirs(harness.ARTIFACTS, exist_ok=True)
    if args.startup_trace:
        startup_trace.report(build, args.startup_trace)
        return

    against = None
    if args.against:
        against = (args.against_label or args.against, os.path.abspath(args.against))
    table = Table()
    if not args.start_only:
        print("bench: reader throughput ...", file=sys.stderr, flush=True)
        reader_figures(build, table, args.reader_runs, args.reader_bytes)
        print("bench: ready line to navigation ...", file=sys.stderr, flush=True)
        navigate_figures(build, table, args.navigate_runs, args.navigate_fresh_runs)
    print("bench: window figures under Xvfb ...", file=sys.stderr, flush=True)
    try:
        window_figures(build, table, args.window_runs, 0 if args.start_only else args.second_starts,
                       program, against, args.start_only)
    except Exception as error:  # a figure that could not be taken is reported, not fatal
        print(f"bench: window figures incomplete: {error}", file=sys.stderr)
    if not args.start_only:
        size_figures(table, args.linux, args.windows)

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip() or "unknown"
    results = os.path.join(build, "bench", "results.tsv")
    table.write(results, os.path.join(build, "bench", "history.tsv"), commit)
    print()
    table.print()
    print(f"\n(written to {results}; every run is appended to history.tsv)")


if __name__ == "__main__":
    main()
