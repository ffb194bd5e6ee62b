#!/usr/bin/env python3
"""An Excel worksheet converted to CSV through the binary against openpyxl.

Usage: bench/excel_vs_openpyxl.py [rows, default 100000] [columns, default 20]
Writes a workbook with openpyxl (integers, floats, texts, date-times and
booleans in turn across the columns, a header row on top), then converts its
sheet to CSV with `qv-ruzezivadev2 copy` and with openpyxl's read-only mode
(values only, written by Python's csv module), in alternating rounds
(QV_BENCH_RUNS, default 3; see bench/runs.py), and prints the median wall
time, peak memory and output size of each. Run with the project's venv.
"""
import datetime as dt
import pathlib
import random
import sys
import tempfile

import openpyxl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from runs import HEADER, alternate, load_average, ours, print_results, python_script  # noqa: E402

OPENPYXL_TO_CSV = (
    "import sys, csv, openpyxl\n"
    "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
    "with open(sys.argv[2], 'w', newline='') as out: csv.writer(out).writerows(wb.active.iter_rows(values_only=True))\n"
    "wb.close()\n")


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


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    columns = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory(prefix="qv-bench-") as folder:
        work = pathlib.Path(folder)
        source, target = work / "bench.xlsx", work / "out.csv"
        write_workbook(source, rows, columns)
        print(f"# workbook: {rows} rows x {columns} columns, {source.stat().st_size / 2**20:.1f} MiB; "
              f"load {load_average():.1f} at the start")
        print(HEADER)
        results = alternate({
            "ours": ours(work, source, target, {"format": "excel", "sheet": 1, "has_header": True}, {"format": "csv"}),
            "openpyxl": python_script(sys.executable, OPENPYXL_TO_CSV, source, target),
        }, target)
        print_results(f"xlsx->csv {rows // 1000}k x {columns}", results)


if __name__ == "__main__":
    main()
