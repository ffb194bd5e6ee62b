#!/usr/bin/env python3
"""How conversions of split sources scale with processors.

Usage: bench/convert_scaling.py [size in MiB, default 512]

Runs build/bench/ranged_convert_bench for an NDJSON source (to Parquet) and a
Parquet source (to CSV) of SIZE MiB held in memory, under taskset with 1, 2, 4
and 8 processors: the conversion cuts the source into as many pieces as it
may use processors and decodes them in parallel. Prints the best of RUNS runs
(default 5, environment QV_BENCH_RUNS) for each and the speed-up over one
processor. On a machine that is busy with other work, take more runs, and
name the processors that are least busy in QV_BENCH_CPUS (for example
"2,3,4,5"; the first N of the list are used for N processors, default all in
order).
"""
import json
import os
import subprocess
import sys

from built import bench_program

BENCH = bench_program("ranged_convert_bench")
RUNS = os.environ.get("QV_BENCH_RUNS", "5")


def main():
    mib = sys.argv[1] if len(sys.argv) > 1 else "512"
    order = os.environ.get("QV_BENCH_CPUS", ",".join(map(str, range(os.cpu_count())))).split(",")
    cpus = [n for n in (1, 2, 4, 8) if n <= len(order)]
    print(f"{'source':<10}{'cores':>6}{'seconds':>10}{'MiB/s':>9}{'speed-up':>10}")
    for fmt in ("ndjson", "parquet"):
        one = None
        for n in cpus:
            out = subprocess.run(["taskset", "-c", ",".join(order[:n]), str(BENCH), fmt, mib, RUNS], check=True,
                                 capture_output=True, text=True).stdout
            run = json.loads(out)
            one = one or run["seconds"]
            print(f"{fmt:<10}{run['parts']:>6}{run['seconds']:>10.3f}{run['source_bytes'] / 2**20 / run['seconds']:>9.0f}"
                  f"{one / run['seconds']:>10.2f}", flush=True)


if __name__ == "__main__":
    main()
