#!/usr/bin/env python3
"""Excel worksheet decoding against openpyxl's read-only mode on the same file.

Usage: bench/excel_vs_openpyxl.py [rows, default 100000] [columns, default 20]
Writes a workbook with openpyxl (integers, floats, texts, date-times and
booleans in turn across the columns, a header row on top), decodes it with
build/bench/excel_decode_bench (best of 3, both passes and every batch) and
reads every row with openpyxl's read-only mode (values only, one run), and
prints rows per second of each and their ratio. Run with the project's venv.
"""
import datetime as dt
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

import openpyxl

ROOT = pathlib.Path(__file__).resolve().parents[1]
BENCH = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "bench" / "excel_decode_bench"


def write_workbook(path, rows, columns):
    rng = random.Random(7)
    words = [f"name-{i:04d}" for i in range(1000)]
    start = dt.datetime(2000, 1, 1)
    kinds = [
        lambda: rng.randrange(-10**9, 10**9),
        lambda: round(rng.uniform(-1e6, 1e6), 4),
        lambda: rng.choice(words),
        lambda: start + dt.timedelta(seconds=rng.randrange(10**9)),
        lambda: rng.random() < 0.5,
    ]
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("data")
    ws.append([f"c{i}" for i in range(columns)])
    makers = [kinds[i % len(kinds)] for i in range(columns)]
    for _ in range(rows):
        ws.append([make() for make in makers])
    wb.save(path)


def openpyxl_rows_per_second(path):
    start = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    count = sum(1 for _ in wb.active.iter_rows(min_row=2, values_only=True))
    wb.close()
    return count, count / (time.perf_counter() - start)


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    columns = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory(prefix="qv-bench-") as work:
        path = pathlib.Path(work) / "bench.xlsx"
        write_workbook(path, rows, columns)
        print(f"workbook: {rows} rows x {columns} columns, {path.stat().st_size / 2**20:.1f} MiB")
        ours = subprocess.run([str(BENCH), str(path), "3"], check=True, capture_output=True, text=True).stdout.split()
        our_rows, our_rate = int(ours[1]), float(ours[7])
        print(f"excel::decode      {our_rows} rows  {our_rate:12,.0f} rows/s  (peak {ours[10]} MiB)")
        their_rows, their_rate = openpyxl_rows_per_second(path)
        print(f"openpyxl read-only {their_rows} rows  {their_rate:12,.0f} rows/s")
        if our_rows != their_rows:
            sys.exit(f"row counts differ: {our_rows} against {their_rows}")
        print(f"ratio: {our_rate / their_rate:.1f}x")


if __name__ == "__main__":
    main()
