#!/usr/bin/env python3
"""Conversions through the binary against pyarrow and DuckDB, on the local disk.

Usage: bench/convert_vs_peers.py [size in MiB, default 1024]

Generates a CSV file of SIZE MiB (ids, text, floating point, whole numbers, a
timestamp with a zone and a boolean) and a Parquet file of the same rows, then
converts CSV to Parquet and Parquet to CSV with each tool, RUNS times each
(default 3, environment QV_BENCH_RUNS), one tool after the other in one run of
this script:

- ours: `qv-ruzezivadev2 copy` with source_format and target_format; with the
  default staging threshold of 256 MiB a large file goes through the staged
  path (download into the staging folder, local conversion, upload);
- pyarrow: `pyarrow.csv.read_csv` + `pyarrow.parquet.write_table`, and
  `pyarrow.parquet.read_table` + `pyarrow.csv.write_csv`;
- DuckDB: `COPY (SELECT * FROM read_csv(...)) TO ... (FORMAT parquet)` and
  `COPY (SELECT * FROM read_parquet(...)) TO ... (FORMAT csv)`.

Every Parquet output is written without compression, as ours is. Each run is
a fresh process under /usr/bin/time -v: wall time and peak resident memory
(maximum resident set size). The summary gives the median of the runs and our
ratio to each peer (time: theirs / ours, above 1 means we are faster; memory:
ours / theirs). Needs `pip install -r requirements/bench.txt`. Work files go
under QV_BENCH_DIR (default: a temporary folder), which needs about 4 x SIZE of
free space.
"""
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pa_csv
import pyarrow.parquet as pq

ROOT = pathlib.Path(__file__).resolve().parents[1]
BINARY = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"
RUNS = int(os.environ.get("QV_BENCH_RUNS", "3"))
PYTHON = sys.executable


def generate_csv(path, mib):
    """Rows of a sales log until the file holds at least `mib` MiB."""
    rows = 1_000_000
    ids = pa.array(range(rows), pa.int64())
    table = pa.table({
        "id": ids,
        "customer": pc.binary_join_element_wise("customer-", pc.cast(pc.multiply(ids, 7919), pa.string()), ""),
        "amount": pc.divide(pc.cast(pc.bit_wise_and(pc.multiply(ids, 2654435761), 0xFFFFF), pa.float64()), 100.0),
        "quantity": pc.bit_wise_and(ids, 1023),
        "sold_at": pc.cast(pc.add(pc.multiply(ids, 37), 1_767_225_600), pa.timestamp("s", "UTC")),
        "paid": pc.equal(pc.bit_wise_and(ids, 3), 0),
    })
    options = pa_csv.WriteOptions(include_header=False, quoting_style="none")
    with open(path, "wb") as out:
        out.write(b"id,customer,amount,quantity,sold_at,paid\n")
        chunk = pa.BufferOutputStream()
        pa_csv.write_csv(table, chunk, options)
        block = chunk.getvalue().to_pybytes()
        written = 0
        while written < mib << 20:  # the same million rows again until the size is reached
            out.write(block)
            written += len(block)


def timed(command, env=None):
    """Wall seconds and peak RSS in MiB of one process."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-v", *command], capture_output=True, text=True, env=env)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{command[0]} failed:\n{proc.stdout}\n{proc.stderr}")
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr).group(1))
    return wall, rss_kib / 1024


def ours(work, source, target, source_format, target_format):
    request = work / "request.yaml"
    request.write_text(json.dumps({
        "pairs": [{"from": {"uri": source.as_uri()}, "to": {"uri": target.as_uri()}}],
        "source_format": {"format": source_format}, "target_format": {"format": target_format},
    }))
    response = work / "response.yaml"
    env = {**os.environ, "TMPDIR": str(work / "tmp"), "QV_URI_WORK": str(work / "qv")}
    return [str(BINARY), "copy", "--request", str(request), "--response", str(response)], env


PYARROW = {
    ("csv", "parquet"): "import sys, pyarrow.csv as c, pyarrow.parquet as pq; "
                        "pq.write_table(c.read_csv(sys.argv[1]), sys.argv[2], compression='none')",
    ("parquet", "csv"): "import sys, pyarrow.csv as c, pyarrow.parquet as pq; "
                        "c.write_csv(pq.read_table(sys.argv[1]), sys.argv[2])",
}
DUCKDB = {
    ("csv", "parquet"): "COPY (SELECT * FROM read_csv('{src}')) TO '{dst}' (FORMAT parquet, COMPRESSION uncompressed)",
    ("parquet", "csv"): "COPY (SELECT * FROM read_parquet('{src}')) TO '{dst}' (FORMAT csv, HEADER)",
}


def commands(work, source, target, direction):
    command, env = ours(work, source, target, *direction)
    yield "ours", command, env
    yield "pyarrow", [PYTHON, "-c", PYARROW[direction], str(source), str(target)], None
    sql = DUCKDB[direction].format(src=source, dst=target)
    yield "duckdb", [PYTHON, "-c", f"import duckdb; duckdb.sql({sql!r})"], None


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    base = os.environ.get("QV_BENCH_DIR")
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-convert-bench-", dir=base))
    try:
        csv_file, parquet_file = work / "sales.csv", work / "sales.parquet"
        generate_csv(csv_file, mib)
        pq.write_table(pa_csv.read_csv(csv_file), parquet_file, compression="none")
        print(f"# {csv_file.stat().st_size / 2**20:.0f} MiB of CSV, {parquet_file.stat().st_size / 2**20:.0f} MiB "
              f"of Parquet; {RUNS} runs each; {os.cpu_count()} processors")
        results = {}
        for direction, source in ((("csv", "parquet"), csv_file), (("parquet", "csv"), parquet_file)):
            target = work / f"out.{direction[1]}"
            for tool, command, env in commands(work, source, target, direction):
                runs = []
                for _ in range(RUNS):
                    target.unlink(missing_ok=True)
                    (work / "response.yaml").unlink(missing_ok=True)
                    runs.append(timed(command, env))
                wall = statistics.median(r[0] for r in runs)
                rss = statistics.median(r[1] for r in runs)
                results[(direction, tool)] = (wall, rss)
                print(json.dumps({"direction": "->".join(direction), "tool": tool, "wall_s": [round(r[0], 2) for r in runs],
                                  "peak_rss_mib": [round(r[1]) for r in runs]}), flush=True)
        print()
        print(f"{'direction':<16}{'tool':<10}{'wall s':>8}{'peak MiB':>10}{'theirs/ours time':>18}{'ours/theirs RSS':>17}")
        for (direction, tool), (wall, rss) in results.items():
            ours_wall, ours_rss = results[(direction, "ours")]
            ratio = "" if tool == "ours" else f"{wall / ours_wall:.2f}"
            memory = "" if tool == "ours" else f"{ours_rss / rss:.2f}"
            print(f"{'->'.join(direction):<16}{tool:<10}{wall:>8.2f}{rss:>10.0f}{ratio:>18}{memory:>17}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
