#!/usr/bin/env python3
"""Byte copy of the built binary against cp on the same input.

Usage: bench/byte_copy_vs_cp.py [size in MiB, default 1024] [rounds, default 5]
Copies a generated file on the local disk with `qv-ruzezivadev2 copy` (no codec)
and with `cp`, alternating the two round by round (which one goes first changes
each round), and prints the median wall time of each, their ratio and the
machine's load (/proc/loadavg) before and after. The transporter makes its
local target durable (fsync) before it renames it into place, so `cp` is timed
together with a `sync` of its copy. Dirty pages are flushed before every timed
run so that one run's writeback does not slow the next.
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BINARY = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def timed(*cmds):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    for cmd in cmds:
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    try:
        src = work / "source.bin"
        block = os.urandom(1 << 20)
        with open(src, "wb") as out:
            for i in range(size_mib):
                out.write(block[i % 251:] + block[: i % 251])
        request = work / "request.yaml"
        request.write_text(f"pairs:\n  - from: {{uri: 'file://{src}'}}\n    to: {{uri: 'file://{work}/qv.bin'}}\n")
        cp_target = work / "cp.bin"
        runs = {
            "qv copy": lambda n: [[str(BINARY), "copy", "--request", str(request),
                                   "--response", str(work / f"response-{n}.yaml")]],
            "cp + sync": lambda n: [["cp", str(src), str(cp_target)], ["sync", "-d", str(cp_target)]],
        }
        times = {name: [] for name in runs}
        load_before = load()
        for n in range(rounds):
            order = list(runs) if n % 2 == 0 else list(reversed(runs))
            for name in order:
                for target in ("cp.bin", "qv.bin"):
                    (work / target).unlink(missing_ok=True)
                times[name].append(timed(*runs[name](n)))
        qv, cp = statistics.median(times["qv copy"]), statistics.median(times["cp + sync"])
        print(f"input {size_mib} MiB, median of {rounds} alternating rounds; "
              f"load average {load_before} before, {load()} after")
        for name, t in (("qv copy", qv), ("cp + sync", cp)):
            runs_text = " ".join(f"{x:.2f}" for x in times[name])
            print(f"{name:<12}{t:7.2f} s  {size_mib / t:8.0f} MiB/s   (runs: {runs_text})")
        print(f"ratio qv / (cp + sync) {qv / cp:6.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
