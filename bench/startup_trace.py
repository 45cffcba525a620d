"""Where start-up time goes: the shell built with QUELMAR_STARTUP_TRACE=ON
writes "QUELMAR_TRACE <µs> <process CPU µs> <step>" at each step of its
set-up path, and the floor program writes the same for its own steps. Both
are started turn about on fresh sessions; for each step this prints the
median time since the start and the median CPU time the process had used,
and last the moment the loader page was seen from outside (with the CPU time
of the whole process tree, less the engine).
"""
import os
import statistics
import subprocess
import time

import harness
import observe

HERE = os.path.dirname(os.path.abspath(__file__))
SEEN = "loader page seen (from outside; CPU of the tree)"
ENGINE = "  the engine's own CPU by then (not in the tree's)"


def read_trace(path, t0):
    """{step: (ms since t0, process CPU ms)}, the first time of each step."""
    steps = {}
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("QUELMAR_TRACE "):
                _, us, cpu, step = line.rstrip("\n").split(" ", 3)
                steps.setdefault(step, (int(us) / 1000 - t0 * 1000, float(cpu) / 1000))
    return steps


def shell_once(n):
    session = harness.Session(f"trace-shell-{n}", engine=os.path.join(HERE, "bench_engine.py"))
    try:
        obs = observe.Observer(session.display)
        t0 = time.monotonic()
        shell = session.start_shell(env={"BENCH_ENGINE_GATE": os.path.join(session.temp, "gate")})
        t1 = obs.wait_colour(shell.pid, harness.LOADER_BG)
        cpu = observe.cpu_ms(observe.tree(shell.pid, leave_out={harness.ENGINE_NAME}))
        engine = observe.cpu_ms(shell.engines())
        # The steps after the first paint (load finished, say) may come later.
        time.sleep(1)
        obs.close()
        steps = read_trace(shell.err_path, t0)
        steps[SEEN] = ((t1 - t0) * 1000, cpu)
        steps[ENGINE] = ((t1 - t0) * 1000, engine)
        return steps
    finally:
        session.close()


def floor_once(build, n):
    session = harness.Session(f"trace-floor-{n}", engine=None)
    proc = None
    try:
        obs = observe.Observer(session.display)
        err_path = os.path.join(session.temp, "floor.err")
        with open(err_path, "w") as err:
            t0 = time.monotonic()
            proc = subprocess.Popen([os.path.join(build, "bench", "bench_minimal_view")], env=session.base_env(),
                                    stdout=subprocess.DEVNULL, stderr=err)
        t1 = obs.wait_colour(proc.pid, harness.LOADER_BG)
        cpu = observe.cpu_ms(observe.tree(proc.pid))
        time.sleep(1)
        obs.close()
        steps = read_trace(err_path, t0)
        steps[SEEN] = ((t1 - t0) * 1000, cpu)
        return steps
    finally:
        if proc:
            proc.kill()
            proc.wait()
        session.close()


def report(build, runs):
    shell, floor = [], []
    for i in range(runs):
        shell.append(shell_once(i))
        floor.append(floor_once(build, i))
        print(f"  trace run {i + 1}/{runs} done", flush=True)

    def medians(samples, step):
        got = [s[step] for s in samples if step in s]
        if not got:
            return None
        return statistics.median(t for t, _ in got), statistics.median(c for _, c in got)

    steps = {step for s in shell + floor for step in s}
    order = sorted(steps, key=lambda step: ((medians(shell, step) or medians(floor, step))[0], step == ENGINE))
    rows = [["step", "shell ms", "shell CPU ms", "floor ms", "floor CPU ms"]]
    for step in order:
        row = [step]
        for samples in (shell, floor):
            m = medians(samples, step)
            row += [f"{m[0]:.1f}", f"{m[1]:.1f}"] if m else ["-", "-"]
        rows.append(row)
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    print(f"\nstart-up steps, medians of {runs} starts each (ms since the start; CPU of the process so far)")
    for i, r in enumerate(rows):
        print("  ".join(c.ljust(w) if j == 0 else c.rjust(w) for j, (c, w) in enumerate(zip(r, widths))))
        if i == 0:
            print("  ".join("-" * w for w in widths))
