#!/usr/bin/env python3
"""Peak memory of converting Parquet files whose every row is hundreds of MiB.

Usage: bench/wide_parquet_rows.py [value MiB] [rows,...]
Writes, for each number of rows (1, 2 and 4 by default), a file of eight text
columns holding one value of `value MiB` (60 by default: 480 MiB a row) per
row, zstd, one row per row group (a few kB stored), and converts it to CSV and
NDJSON with the built binary, staged (`--staging-threshold-mb 0`) and with the
default threshold (in memory until the output passes it, then staged). The
numbers of rows take turns round by round (`QV_BENCH_RUNS` rounds, 3 by
default); each line gives the medians of wall time and peak resident memory
and the load when the runs started. The peak must not grow with the rows.
Then a file of rows past the bound (eight values of 120 MiB: 960 MiB a row),
which is refused before anything is decoded.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pyarrow as pa
import pyarrow.parquet as pq

from runs import RUNS, alternate, ours


def wide_rows(path, rows, value_mib):
    """`rows` row groups of one row of eight `value_mib` MiB texts; the value is held once."""
    size = value_mib << 20
    value = pa.StringArray.from_buffers(1, pa.array([0, size], pa.int32()).buffers()[1], pa.py_buffer(b"x" * size))
    schema = pa.schema([(f"c{i}", pa.string()) for i in range(8)])
    with pq.ParquetWriter(path, schema, compression="zstd") as writer:
        for _ in range(rows):
            writer.write_table(pa.Table.from_arrays([value] * 8, schema=schema))


def main():
    value_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    counts = [int(n) for n in sys.argv[2].split(",")] if len(sys.argv) > 2 else [1, 2, 4]
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    try:
        sources = {}
        for rows in counts:
            sources[rows] = work / f"rows-{rows}.parquet"
            wide_rows(sources[rows], rows, value_mib)
        print(f"8 columns of {value_mib} MiB a row, {RUNS} rounds, medians")
        print(f"{'target':<8}{'strategy':<12}{'rows':>5}{'kB':>6}{'wall s':>8}{'peak MiB':>10}{'load':>6}  runs")
        for target in ["csv", "ndjson"]:
            for strategy, extra in [("staged", ["--staging-threshold-mb", "0"]), ("default", [])]:
                output = work / f"out.{target}"
                tools = {}
                for rows, source in sources.items():
                    command, env = ours(work, source, output, {"format": "parquet"}, {"format": target})
                    tools[rows] = (command + extra, env)
                results = alternate(tools, output)
                for rows, r in results.items():
                    print(f"{target:<8}{strategy:<12}{rows:>5}{sources[rows].stat().st_size // 1000:>6}"
                          f"{r['wall']:>8.2f}{r['rss']:>10.0f}{r['load']:>6.1f}  {r['walls']}", flush=True)
        refused = work / "rows-past-the-bound.parquet"
        wide_rows(refused, 2, 120)
        command, env = ours(work, refused, work / "out.csv", {"format": "parquet"}, {"format": "csv"})
        (work / "response.yaml").unlink(missing_ok=True)
        run = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env, capture_output=True, text=True)
        lines = run.stderr.strip().splitlines()
        print(f"8 columns of 120 MiB a row: exit {run.returncode}, peak {int(lines[-1]) // 1024} MiB, "
              f"{next((line for line in lines if 'error' in line), 'converted')}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
