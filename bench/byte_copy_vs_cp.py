#!/usr/bin/env python3
"""Byte copy of the built binary against cp on the same input.

Usage: bench/byte_copy_vs_cp.py [size in MiB, default 1024] [runs, default 3]
Copies a generated file on the local disk with `cp` and with `qv-ruzezivadev2 copy`
(no codec), and prints the median wall time of each and their ratios. The
transporter makes its local target durable (fsync) before it renames it into
place, so `cp` followed by `sync` of the copy is timed as well. Dirty pages are
flushed before every timed run so that one run's writeback does not slow the next.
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


def timed(*cmds):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    for cmd in cmds:
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    try:
        src = work / "source.bin"
        block = os.urandom(1 << 20)
        with open(src, "wb") as out:
            for i in range(size_mib):
                out.write(block[i % 251:] + block[: i % 251])
        request = work / "request.yaml"
        request.write_text(f"pairs:\n  - from: {{uri: 'file://{src}'}}\n    to: {{uri: 'file://{work}/qv.bin'}}\n")
        cp_times, cp_sync_times, qv_times = [], [], []
        for run in range(runs):
            for target in ("cp.bin", "qv.bin"):
                (work / target).unlink(missing_ok=True)
            response = work / f"response-{run}.yaml"
            cp_times.append(timed(["cp", str(src), str(work / "cp.bin")]))
            (work / "cp.bin").unlink()
            cp_sync_times.append(timed(["cp", str(src), str(work / "cp.bin")], ["sync", "-d", str(work / "cp.bin")]))
            qv_times.append(timed([str(BINARY), "copy", "--request", str(request), "--response", str(response)]))
        cp, cp_sync, qv = (statistics.median(t) for t in (cp_times, cp_sync_times, qv_times))
        print(f"input {size_mib} MiB, median of {runs} runs")
        for name, t in (("cp", cp), ("cp + sync", cp_sync), ("qv copy", qv)):
            print(f"{name:<18}{t:7.2f} s  {size_mib / t:8.0f} MiB/s")
        print(f"ratio qv / cp          {qv / cp:6.2f}")
        print(f"ratio qv / (cp + sync) {qv / cp_sync:6.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
