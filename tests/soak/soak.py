#!/usr/bin/python3
"""Fault and soak runs of the real shell on a display of its own, with figures.

  --cycles N      N starts and closes with the demo engine; afterwards no
                  process of ours runs, and no descriptor or file is left
                  that the first cycle did not already leave
  --kills N       N runs per moment of an engine killed at random: before its
                  ready line, right after it, during a menu navigation, during
                  the shutdown; the shell neither crashes nor hangs and ends on
                  the right text (did-not-start before the ready line, the
                  engine-stopped text after it) or exits cleanly
  --ends N        N cycles ended by SIGTERM of the shell and N by SIGKILL,
                  with an engine that saves when its input ends (the stub's
                  "SAVED" after 100 ms of work): how many engines saved, and
                  no process or file left
  --exit-starts N N rounds (with a session bus and without) of ten starts at
                  once while the first instance is in its exit wait (stopped
                  there with SIGSTOP, then let go): they wait for it, and
                  exactly one instance survives, its engine started after the
                  old one had gone

`make soak` runs the long form; `make test` a short one. Prints one table of
figures at the end and exits 1 when any check failed.
"""
import argparse
import os
import random
import re
import signal
import statistics
import sys
import time

import harness
from harness import FAILURE_TEXT, colour_count, wait_for

FIGURES = []
FAILURES = []


def figure(name, value):
    FIGURES.append((name, value))
    print(f"  {name}: {value}", flush=True)


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print(f"  FAILED: {what}", flush=True)
    return ok


def ours(marker):
    """Live processes whose environment holds the session's own marker: the
    shells, their watchdogs, engines and web processes, wherever they went."""
    found = []
    needle = marker.encode()
    for pid in harness.all_processes():
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def files_under(*roots):
    found = set()
    for root in roots:
        for folder, _, names in os.walk(root):
            found.update(os.path.join(folder, n) for n in names)
    return found


# The web view's own caches and site data (WebKit, Mesa's shader cache) grow
# with what pages do; they are counted apart from the shell's files.
WEB_DATA = (os.path.join("home", ".cache"), os.path.join("home", ".local", "share"))


def split_files(session, files):
    relative = {os.path.relpath(p, session.temp) for p in files}
    web = {p for p in relative if p.startswith(WEB_DATA)}
    return relative - web, web


def tmp_entries():
    """The shell's own folder in /tmp (its lock's place without a runtime
    folder); other tests running beside this one make folders there too."""
    return {n for n in os.listdir("/tmp") if re.fullmatch(r"quelmar-\d+", n)}


def failure_on_loader(img):
    return colour_count(img, FAILURE_TEXT) >= 30 and harness.loader_shown(img)


# ------------------------------------------------------------------ cycles


def run_cycles(count):
    print(f"== {count} start-and-close cycles with the demo engine", flush=True)
    session = harness.Session("soak-cycles", engine="demo")
    try:
        marker = session.engine_log
        helpers = {"xvfb": session.xvfb.pid, "openbox": session.openbox.pid, "dbus-daemon": session.bus.pid,
                   "soak driver": os.getpid()}
        fds_before = {name: fd_count(pid) for name, pid in helpers.items()}
        files_before = files_under(session.runtime_dir, session.home, session.tmp_dir)
        tmp_before = tmp_entries()
        after_first, fds_first = None, None
        durations, exits = [], []
        for cycle in range(1, count + 1):
            started = time.monotonic()
            shell = session.start_shell()
            wid = session.wait_window(timeout=60)
            wait_for(lambda: len(session.requests("/")) >= cycle, f"cycle {cycle}: the demo engine's page", 60)
            engine = session.engine_pids()
            check(len(engine) == 1, f"cycle {cycle}: one engine, found {engine}")
            closing = time.monotonic()
            session.close_window(wid)
            status = shell.wait_exit(timeout=60)
            exits.append(time.monotonic() - closing)
            check(status == 0, f"cycle {cycle}: exit status {status}")
            wait_for(lambda: not ours(marker), f"cycle {cycle}: every process of the run to end", 60)
            durations.append(time.monotonic() - started)
            if cycle == 1:
                after_first = files_under(session.runtime_dir, session.home, session.tmp_dir)
                fds_first = {name: fd_count(pid) for name, pid in helpers.items()}
        left = ours(marker)
        fds_after = {name: fd_count(pid) for name, pid in helpers.items()}
        files_after = files_under(session.runtime_dir, session.home, session.tmp_dir)
        figure("cycles", count)
        figure("processes of ours left after the last cycle", len(left))
        # The first run may start session helpers (the bus starts the
        # accessibility bus launcher, which keeps an X connection): they stay,
        # so later cycles are compared with the first.
        for name in helpers:
            figure(f"descriptors of {name}: before / after cycle 1 / after cycle {count}",
                   f"{fds_before[name]} / {fds_first[name]} / {fds_after[name]}")
            check(fds_after[name] <= fds_first[name], f"{name} holds more descriptors after the later cycles")
        own_first, web_first = split_files(session, after_first - files_before)
        own_later, web_later = split_files(session, files_after - after_first)
        figure("other files made by cycle 1 (lock file, session helpers)", sorted(own_first))
        figure(f"other files added by cycles 2 to {count}", sorted(own_later))
        figure(f"web view cache and site-data files: by cycle 1 / added by cycles 2 to {count}",
               f"{len(web_first)} / {len(web_later)}")
        figure("new /tmp entries of the shell's", sorted(tmp_entries() - tmp_before))
        figure("cycle time, median s", f"{statistics.median(durations):.2f}")
        figure("close to exit, median / max s", f"{statistics.median(exits):.3f} / {max(exits):.3f}")
        check(not left, f"processes left: {left}")
        check(not own_later, f"files added after the first cycle: {own_later}")
        check(not tmp_entries() - tmp_before, "new entries in /tmp")
    finally:
        session.close()


# ------------------------------------------------------------ random kills


def engine_pid(session, runs_before):
    """The pid the stub logged in its START line for this run."""
    lines = wait_for(lambda: [l for l in session.engine_lines() if l.startswith("START")][runs_before:],
                     "the engine to start", 60)
    return int(lines[0].split()[1].split("=")[1])


def ready_lines(session):
    return len([line for line in session.engine_lines() if line.startswith("READY")])


def kill_run(session, moment, runs_before, rng):
    gate = os.path.join(session.temp, f"gate-{runs_before}")
    ready_before, pages_before = ready_lines(session), len(session.requests("/"))
    shell = session.start_shell(env={"QUELMAR_STUB_GATE": gate})
    wid = session.wait_window(timeout=60)
    pid = engine_pid(session, runs_before)
    label = f"{moment} #{runs_before}"
    if moment == "before-ready":
        time.sleep(rng.uniform(0, 0.5))
        os.kill(pid, signal.SIGKILL)
    else:
        open(gate, "w").close()
        wait_for(lambda: ready_lines(session) > ready_before, f"{label}: the ready line", 60)
        if moment == "after-ready":
            time.sleep(rng.uniform(0, 0.2))
            os.kill(pid, signal.SIGKILL)
        elif moment == "during-navigation":
            wait_for(lambda: len(session.requests("/")) > pages_before, f"{label}: the engine's page", 60)
            session.activate(wid)
            session.keys("F10")
            wait_for(session.menu_popups, f"{label}: the menu", 15)
            session.keys("Down", "Down", "Return")
            time.sleep(rng.uniform(0, 0.3))
            os.kill(pid, signal.SIGKILL)
        elif moment == "during-shutdown":
            session.close_window(wid)
            time.sleep(rng.uniform(0, 0.4))
            harness.Tracked(pid, "engine").kill()
            status = shell.wait_exit(timeout=60)
            check(status == 0, f"{label}: exit status {status}")
            return None
    if not check(shell.running(), f"{label}: the shell ended"):
        return None
    img = session.wait_image(wid, f"soak-{moment}", failure_on_loader, f"{label}: a failure text", 60)
    box = harness.bounding_box(img, [FAILURE_TEXT])
    session.close_window(wid)
    status = shell.wait_exit(timeout=60)
    check(status == 0, f"{label}: exit status {status}")
    return box[3] - box[1], box[2] - box[0]


def run_kills(per_moment, seed):
    print(f"== engines killed at random moments, {per_moment} per moment (seed {seed})", flush=True)
    rng = random.Random(seed)
    moments = ["before-ready", "after-ready", "during-navigation", "during-shutdown"]
    plan = [m for m in moments for _ in range(per_moment)]
    rng.shuffle(plan)
    session = harness.Session("soak-kills", engine="stub")
    boxes = {m: [] for m in moments}
    try:
        for run, moment in enumerate(plan):
            boxes[moment].append(kill_run(session, moment, run, rng))
            wait_for(lambda: not ours(session.engine_log), f"run {run}: every process of the run to end", 60)
    finally:
        session.close()
    shapes = {m: sorted({b for b in boxes[m] if b}) for m in moments}
    for moment in moments:
        figure(f"{moment}: runs / failure-text boxes (height, width)", f"{len(boxes[moment])} / {shapes[moment]}")
    # The did-not-start text and the engine-stopped text differ in length, and
    # so in the box they fill; each moment shows one text only.
    check(len(shapes["before-ready"]) == 1, "before the ready line: one text")
    stopped = set(shapes["after-ready"]) | set(shapes["during-navigation"])
    check(len(stopped) == 1, "after the ready line: one text")
    check(not stopped & set(shapes["before-ready"]), "the same text before and after the ready line")


# ------------------------------------------------- shells ended by signals


def run_ends(per_signal):
    print(f"== {per_signal} shells ended by SIGTERM and {per_signal} by SIGKILL, "
          "with an engine that saves at the end of its input", flush=True)
    session = harness.Session("soak-ends", engine="stub")
    try:
        marker = session.engine_log
        files_before = files_under(session.runtime_dir, session.home, session.tmp_dir)
        tmp_before = tmp_entries()
        after_first = None
        plan = [signal.SIGTERM] * per_signal + [signal.SIGKILL] * per_signal
        saved = {sig: 0 for sig in (signal.SIGTERM, signal.SIGKILL)}
        statuses = {sig: [] for sig in saved}
        ended = {sig: [] for sig in saved}
        for run, sig in enumerate(plan, start=1):
            label = f"{sig.name} #{run}"
            saves_before = session.engine_lines().count("SAVED")
            shell = session.start_shell(env={"QUELMAR_STUB_ON_EOF": "save"})
            session.wait_window(timeout=60)
            wait_for(lambda: len(session.requests("/")) >= run, f"{label}: the engine's page", 60)
            started = time.monotonic()
            if sig == signal.SIGKILL:
                session.kill_shell(shell)
                statuses[sig].append(shell.proc.returncode)
            else:
                os.kill(shell.pid, sig)
                statuses[sig].append(shell.wait_exit(timeout=60))
            wait_for(lambda: not ours(marker), f"{label}: every process of the run to end", 60)
            ended[sig].append(time.monotonic() - started)
            # The engine logs SAVED before it exits, so once it is gone the
            # count is final.
            if check(session.engine_lines().count("SAVED") == saves_before + 1,
                     f"{label}: the engine did not save at the end of its input"):
                saved[sig] += 1
            if run == 1:
                after_first = files_under(session.runtime_dir, session.home, session.tmp_dir)
        left = ours(marker)
        own_later, web_later = split_files(session, files_under(session.runtime_dir, session.home,
                                                                 session.tmp_dir) - after_first)
        for sig in saved:
            figure(f"{sig.name}: engines that saved / runs", f"{saved[sig]} / {per_signal}")
            figure(f"{sig.name}: shell exit statuses", sorted(set(statuses[sig])))
            figure(f"{sig.name}: signal to every process gone, median / max s",
                   f"{statistics.median(ended[sig]):.3f} / {max(ended[sig]):.3f}")
        figure("processes of ours left after the last run", len(left))
        figure("files added after the first run (web view data apart)",
               f"{sorted(own_later)} ({len(web_later)} web view files)")
        figure("new /tmp entries of the shell's", sorted(tmp_entries() - tmp_before))
        check(statuses[signal.SIGTERM] == [0] * per_signal, "a shell ended by SIGTERM exited with another status")
        check(not left, f"processes left: {left}")
        check(not own_later, f"files added after the first run: {own_later}")
        check(not tmp_entries() - tmp_before, "new entries in /tmp")
    finally:
        session.close()


# ---------------------------------------------------- starts during exit


def run_exit_starts(rounds):
    print(f"== ten starts at once during the first instance's exit wait, {rounds} round(s) per bus mode", flush=True)
    for bus in (True, False):
        ended_after, outcomes = [], []
        for round_ in range(rounds):
            session = harness.Session(f"soak-exit-starts-{bus}-{round_}", bus=bus, engine="stub")
            try:
                first = session.start_shell()
                wid = session.wait_window(timeout=60)
                wait_for(lambda: session.requests("/"), "the first instance's page", 60)
                session.close_window(wid)
                wait_for(lambda: "EOF" in session.engine_lines(), "the engine's end of input", 60, 0.005)
                os.kill(first.pid, signal.SIGSTOP)
                wait_for(lambda: harness.process_state(first.pid) in ("T", "Z", None), "the stop", 10, 0.005)
                if harness.process_state(first.pid) != "T":
                    print("  (the first instance had left its exit wait; round skipped)")
                    os.kill(first.pid, signal.SIGCONT)
                    continue
                old_engines = session.engine_pids()
                shells = [session.start_shell() for _ in range(10)]
                # They wait while the old instance does; once it has stopped
                # its engine, one of them takes over.
                watched_until = time.monotonic() + 1
                while time.monotonic() < watched_until:
                    if not check(session.engine_pids() == old_engines and session.windows() == [] and
                                 all(s.running() for s in shells),
                                 f"bus={bus}: a start went ahead of the old instance"):
                        break
                    time.sleep(0.05)
                os.kill(first.pid, signal.SIGCONT)
                released = time.monotonic()
                check(first.wait_exit(timeout=60) == 0, "the first instance's exit status")
                wait_for(lambda: sum(not s.running() for s in shells) >= 9, "nine of ten starts to end", 60)
                ended_after.append(time.monotonic() - released)
                survivors = [s for s in shells if s.running()]
                statuses = sorted(s.proc.returncode for s in shells if not s.running())
                new_wid = wait_for(lambda: session.windows(), "the new window", 60)
                outcomes.append((len(survivors), statuses == [0] * 9, len(new_wid)))
                check(len(survivors) == 1 and statuses == [0] * 9 and len(new_wid) == 1,
                      f"bus={bus}: survivors {len(survivors)}, statuses {statuses}, windows {new_wid}")
            finally:
                session.close()
        figure(f"bus={bus}: rounds / one survivor, nine exits 0, one window",
               f"{len(outcomes)} / {sum(o == (1, True, 1) for o in outcomes)}")
        if ended_after:
            figure(f"bus={bus}: nine starts ended after the old instance went on, max s", f"{max(ended_after):.2f}")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--kills", type=int, default=10)
    parser.add_argument("--ends", type=int, default=50)
    parser.add_argument("--exit-starts", type=int, default=5)
    parser.add_argument("--seed", type=int, default=None)
    known, rest = parser.parse_known_args(sys.argv[1:])
    sys.argv[1:] = rest
    harness.configure_from_argv()
    seed = known.seed if known.seed is not None else random.SystemRandom().randrange(1 << 30)
    started = time.monotonic()
    for step, count in ((run_cycles, known.cycles), (lambda n: run_kills(n, seed), known.kills),
                        (run_ends, known.ends), (run_exit_starts, known.exit_starts)):
        if count:
            try:
                step(count)
            except AssertionError as error:
                check(False, str(error))
    print("\n== figures")
    for name, value in FIGURES:
        print(f"  {name}: {value}")
    print(f"  total time: {time.monotonic() - started:.0f} s")
    if FAILURES:
        print(f"\n{len(FAILURES)} check(s) failed:")
        for failure in FAILURES:
            print(f"  {failure}")
        sys.exit(1)


if __name__ == "__main__":
    main()
