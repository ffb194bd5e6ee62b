#!/usr/bin/env python3
"""The format writers against pyarrow's writers on the same batches.

Usage: bench/writer_vs_pyarrow.py [size in MiB, default 1024]

writer_bench generates SIZE MiB (Arrow memory) of order rows in batches of
8192 as an IPC file; both sides load it into memory first, then write it to a
local file in each format, one format at a time. References: pyarrow's CSV
writer, pyarrow's Parquet writer with the settings ours uses (no compression,
default row groups, Arrow schema stored), polars' NDJSON writer (pyarrow has
none; requirements/bench.txt), and none for Avro. Throughput is Arrow bytes
in memory per second of wall time (MB = 10^6 bytes), best of RUNS (default 1,
environment QV_BENCH_RUNS); a ratio above 1 means we are faster.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.csv as pa_csv
import pyarrow.parquet as pq

from built import bench_program

BENCH = bench_program("writer_bench")
RUNS = int(os.environ.get("QV_BENCH_RUNS", "1"))


def ours(data, work):
    best = {}
    for _ in range(RUNS):
        out = subprocess.run([str(BENCH), "write", str(data), str(work)], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            run = json.loads(line)
            if run["format"] not in best or run["seconds"] < best[run["format"]]["seconds"]:
                best[run["format"]] = run
    return best


def polars_ndjson():
    try:
        import polars
    except ImportError:
        return None, None

    def write(table, path):
        frame = polars.from_arrow(table)
        start = time.perf_counter()
        frame.write_ndjson(path)
        return time.perf_counter() - start
    return write, f"polars {polars.__version__}"


def timed(write):
    def run(table, path):
        start = time.perf_counter()
        write(table, path)
        return time.perf_counter() - start
    return run


def main():
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-writer-bench-"))
    try:
        data = work / "data.arrow"
        subprocess.run([str(BENCH), "generate", str(data), str(size_mib)], check=True)
        mine = ours(data, work)
        with pa.ipc.open_file(data) as reader:
            table = reader.read_all()
        size = table.get_total_buffer_size()

        ndjson, ndjson_name = polars_ndjson()
        references = {
            "csv": (timed(lambda t, p: pa_csv.write_csv(t, p)), f"pyarrow {pa.__version__} write_csv"),
            "parquet": (timed(lambda t, p: pq.write_table(t, p, compression="none")),
                        f"pyarrow {pa.__version__} write_table"),
            "ndjson": (ndjson, ndjson_name),
            "avro": (None, None),
        }
        print(f"{size / 1e6:.0f} MB of batches in memory, {table.num_rows} rows, {table.num_columns} columns")
        print(f"{'format':8} {'ours MB/s':>10} {'out MB':>8}  {'reference MB/s':>14} {'out MB':>8}  {'ratio':>6}  "
              "reference")
        for name in ("csv", "ndjson", "parquet", "avro"):
            run = mine[name]
            our_rate = run["bytes_in"] / run["seconds"] / 1e6
            write, label = references[name]
            if write is None:
                print(f"{name:8} {our_rate:10.0f} {run['bytes_out'] / 1e6:8.0f}  {'-':>14} {'-':>8}  {'-':>6}  "
                      f"{label or 'none'}")
                continue
            path = work / f"reference.{name}"
            seconds = min(write(table, str(path)) for _ in range(RUNS))
            out = path.stat().st_size
            path.unlink()
            their_rate = size / seconds / 1e6
            print(f"{name:8} {our_rate:10.0f} {run['bytes_out'] / 1e6:8.0f}  {their_rate:14.0f} {out / 1e6:8.0f}  "
                  f"{our_rate / their_rate:6.2f}  {label}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
