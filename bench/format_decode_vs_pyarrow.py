#!/usr/bin/env python3
"""Decoding of CSV, newline-delimited JSON and Parquet against pyarrow.

Usage: bench/format_decode_vs_pyarrow.py [size in MiB, default 1024] [runs, default 3]
Generates a CSV file of the given size (integers, floats, text, timestamps)
and the same rows as newline-delimited JSON and Parquet, then reads each file
with the transporter's reader (build/bench/format_decode_bench, batches of
8192 rows, dropped as they come) and with pyarrow.csv.read_csv,
pyarrow.json.read_json and pyarrow.parquet.read_table (a whole table), in the
same run. Prints the median of the runs as MiB/s of the file, the peak
resident memory of our process, and the ratio of our speed to pyarrow's.
"""
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pyarrow.csv
import pyarrow.json
import pyarrow.parquet

from built import bench_program

BENCH = bench_program("format_decode_bench")

PYARROW = {
    "csv": lambda path: pyarrow.csv.read_csv(path),
    "ndjson": lambda path: pyarrow.json.read_json(path),
    "parquet": lambda path: pyarrow.parquet.read_table(path),
}


def ours(fmt, path):
    out = subprocess.run([str(BENCH), "decode", fmt, str(path)], check=True, capture_output=True, text=True)
    seconds, rows, peak_kib = out.stdout.split()
    return float(seconds), int(rows), int(peak_kib)


def theirs(fmt, path):
    start = time.perf_counter()
    table = PYARROW[fmt](str(path))
    seconds = time.perf_counter() - start
    rows = table.num_rows
    del table
    return seconds, rows


def main():
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    try:
        subprocess.run([str(BENCH), "generate", str(work), str(size_mib)], check=True, stdout=subprocess.DEVNULL)
        print(f"median of {runs} runs; MiB/s of the file read; {os.cpu_count()} CPUs")
        print(f"{'format':<8}{'MiB':>7}{'rows':>11}{'ours MiB/s':>12}{'pyarrow MiB/s':>15}{'ours/pyarrow':>14}"
              f"{'our peak RSS':>14}")
        for fmt in ("csv", "ndjson", "parquet"):
            path = work / f"data.{fmt}"
            mib = path.stat().st_size / (1 << 20)
            our_times, their_times, peaks = [], [], []
            for _ in range(runs):
                seconds, rows, peak = ours(fmt, path)
                our_times.append(seconds)
                peaks.append(peak)
                seconds, their_rows = theirs(fmt, path)
                their_times.append(seconds)
                if rows != their_rows:
                    raise SystemExit(f"{fmt}: {rows} rows read by us, {their_rows} by pyarrow")
            ours_speed = mib / statistics.median(our_times)
            their_speed = mib / statistics.median(their_times)
            print(f"{fmt:<8}{mib:7.0f}{rows:11d}{ours_speed:12.0f}{their_speed:15.0f}{ours_speed / their_speed:14.2f}"
                  f"{max(peaks) / 1024:11.0f} MiB")
        print(f"pyarrow's own peak RSS (whole tables): {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
