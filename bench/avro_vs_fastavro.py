#!/usr/bin/env python3
"""Avro container files: our writer and reader against fastavro on the same records.

Usage: bench/avro_vs_fastavro.py [size in MiB, default 1024] [unit in MiB, default 64]

Writing: avro_bench writes SIZE MiB of generated records (a unit of UNIT MiB of
batches repeated); fastavro writes the same records (the unit, read back into
Python dicts before the clock starts) repeated as often, with the same schema.
Reading: both read every record of the file we wrote (fastavro yields dicts,
with datetime and Decimal values; we yield Arrow batches). Throughput is file
bytes per second of wall time (MB = 10^6 bytes); a ratio above 1 means we are
faster.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import fastavro

ROOT = pathlib.Path(__file__).resolve().parents[1]
BENCH = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "bench/avro_bench"


def ours(*args):
    out = subprocess.run([str(BENCH), *map(str, args)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    unit_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-avro-bench-"))
    try:
        ours_file, unit_file, theirs_file = work / "ours.avro", work / "unit.avro", work / "fastavro.avro"
        write_ours = ours("write", ours_file, size_mib, unit_mib)
        repeats = write_ours["rows"] // ours("write", unit_file, unit_mib, unit_mib)["rows"]

        with open(unit_file, "rb") as f:
            reader = fastavro.reader(f)
            schema = reader.writer_schema
            records = list(reader)
        parsed = fastavro.parse_schema(schema)
        start = time.perf_counter()
        with open(theirs_file, "wb") as out:
            writer = fastavro.write.Writer(out, parsed, codec="null")
            for _ in range(repeats):
                for record in records:
                    writer.write(record)
            writer.flush()
        write_theirs = {"bytes": theirs_file.stat().st_size, "rows": repeats * len(records),
                        "seconds": time.perf_counter() - start}
        del records
        theirs_file.unlink()

        subprocess.run(["sync"], check=True)
        read_ours = ours("read", ours_file)
        start = time.perf_counter()
        rows = 0
        with open(ours_file, "rb") as f:
            for _ in fastavro.reader(f):
                rows += 1
        read_theirs = {"bytes": ours_file.stat().st_size, "rows": rows, "seconds": time.perf_counter() - start}
        assert rows == read_ours["rows"] == write_ours["rows"], (rows, read_ours, write_ours)

        def rate(r):
            return r["bytes"] / r["seconds"] / 1e6

        print(f"{write_ours['rows']} records, {write_ours['bytes'] / 2**20:.0f} MiB (ours), "
              f"{write_theirs['bytes'] / 2**20:.0f} MiB (fastavro)")
        print(f"{'':10}{'ours MB/s':>12}{'fastavro MB/s':>16}{'ratio':>8}")
        for name, a, b in (("write", write_ours, write_theirs), ("read", read_ours, read_theirs)):
            print(f"{name:10}{rate(a):12.1f}{rate(b):16.1f}{rate(a) / rate(b):8.1f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
