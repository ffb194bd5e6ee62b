"""Timed runs shared by the conversion benchmarks.

Each run is a fresh process under /usr/bin/time -v, after a `sync` that
flushes what earlier runs left dirty; the run is charged for flushing its own
output (`sync FILE` after it ends, as ours fsyncs before renaming). A peer run
as a Python script with a `setup` (its imports, an extension to load) times its
own work after the setup and is charged for that work and the flush alone:
not for the interpreter's start-up, the imports and its exit, which a peer
called from a running program would not pay. Ours is
charged for its whole process, start-up and exit included. The tools
of a comparison take turns round by round, the order reversed every other
round (A B, B A, A B, ...), so a change of the machine's load falls on all of
them alike and the first run is not always the same tool's. Each figure carries the 1-minute
load average read when its runs started (/proc/loadavg).
"""
import json
import os
import pathlib
import re
import statistics
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BINARY = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"
RUNS = int(os.environ.get("QV_BENCH_RUNS", "3"))


def load_average():
    return float(pathlib.Path("/proc/loadavg").read_text().split()[0])


# The line a timed Python script ends with: the seconds of its work.
WORK_MARK = "QV_BENCH_WORK_SECONDS"


def run_once(command, output, env=None):
    """Wall seconds (the run, or the work it timed itself, and the flush of
    `output`), peak RSS in MiB, load, output bytes."""
    subprocess.run(["sync"], check=True)
    load = load_average()
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-v", *command], capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed:\n{proc.stdout}\n{proc.stderr}")
    ended = time.perf_counter()
    subprocess.run(["sync", str(output)], check=True)
    timed = re.search(rf"^{WORK_MARK} (\S+)$", proc.stderr, re.M)
    wall = (float(timed.group(1)) if timed else ended - start) + time.perf_counter() - ended
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr).group(1))
    return {"wall": wall, "rss": rss_kib / 1024, "load": load, "bytes": output.stat().st_size}


def warm_up(path):
    """Reads `path` once, untimed, so that the first run finds it cached as the others do."""
    with open(path, "rb") as source:
        while source.read(8 << 20):
            pass


def alternate(tools, output, runs=RUNS, warm=None):
    """Runs each tool of {name: (command, env)} once per round, in turn, the
    order reversed every other round (A B, B A, ...), writing `output`, after
    reading the source `warm` once when given; returns {name: medians of wall,
    rss and load, the runs' walls and the output size}."""
    if warm is not None:
        warm_up(warm)
    samples = {name: [] for name in tools}
    for round_ in range(runs):
        names = list(tools) if round_ % 2 == 0 else list(reversed(tools))
        for name in names:
            command, env = tools[name]
            output.unlink(missing_ok=True)
            if "--response" in command:  # ours refuses to overwrite a response
                pathlib.Path(command[command.index("--response") + 1]).unlink(missing_ok=True)
            samples[name].append(run_once(command, output, env))
    return {name: {"wall": statistics.median(r["wall"] for r in runs_),
                   "rss": statistics.median(r["rss"] for r in runs_),
                   "load": statistics.median(r["load"] for r in runs_),
                   "walls": [round(r["wall"], 2) for r in runs_],
                   "bytes": runs_[-1]["bytes"]}
            for name, runs_ in samples.items()}


def ours(work, source, target, source_format, target_format, extra=None):
    """The command and environment of one conversion through our binary;
    `extra` adds keys to the request (`compress`, say)."""
    request = work / f"request-{source.name}-{target.name}.yaml"
    request.write_text(json.dumps({
        "pairs": [{"from": {"uri": source.as_uri()}, "to": {"uri": target.as_uri()}}],
        "source_format": source_format, "target_format": target_format, **(extra or {}),
    }))
    (work / "tmp").mkdir(exist_ok=True)
    env = {**os.environ, "TMPDIR": str(work / "tmp"), "QV_URI_WORK": str(work / "qv")}
    return [str(BINARY), "copy", "--request", str(request), "--response", str(work / "response.yaml")], env


def python_script(python, script, *args, setup=None):
    """A peer's script run by `python` with `args`. With `setup`, which runs
    first, the script times its own work, and the run is charged for it alone."""
    if setup is not None:
        script = (f"{setup}\nimport sys as _sys, time as _time\n_started = _time.perf_counter()\n{script}\n"
                  f"_sys.stderr.write(f'\\n{WORK_MARK} {{_time.perf_counter() - _started}}\\n')\n")
    return [str(python), "-c", script, *map(str, args)], None


HEADER = f"{'conversion':<28}{'tool':<16}{'wall s':>8}{'peak MiB':>10}{'out MiB':>9}{'load':>6}{'theirs/ours':>13}  runs"


def print_results(label, results):
    """One line per tool; theirs/ours above 1 means we are faster."""
    ours_wall = results["ours"]["wall"]
    for tool, r in results.items():
        ratio = "" if tool == "ours" else f"{r['wall'] / ours_wall:.2f}"
        print(f"{label:<28}{tool:<16}{r['wall']:>8.2f}{r['rss']:>10.0f}{r['bytes'] / 2**20:>9.0f}{r['load']:>6.1f}"
              f"{ratio:>13}  {r['walls']}", flush=True)
