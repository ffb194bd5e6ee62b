#!/usr/bin/env python3
"""Peak memory of an Avro source whose one block expands to 400 MiB.

Usage: QV_BENCH_BEFORE=/path/to/an/earlier/binary bench/avro_large_block.py [rounds=3]
Writes two containers of one deflate block of 400 MiB each (a few kB on disk):
one record of a 400 MiB string, and 8,190 records of 50 KiB strings. Converts
each to CSV, staged, with the built binary and (when QV_BENCH_BEFORE names
one) an earlier binary, in alternating rounds with a `sync` before each run,
and prints the median wall time and peak resident memory (GNU time) of each.
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

from avro_blocks import varint, write_deflate_container

ROOT = pathlib.Path(__file__).resolve().parents[1]
OURS = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"
BLOCK = 400 << 20


def container(path, width):
    """One deflate block of BLOCK bytes: records of one string of `width` bytes."""
    record = varint(width)
    count = BLOCK // (len(record) + width)
    packer = zlib.compressobj(1, zlib.DEFLATED, -15)
    parts, chunk = [], b"a" * (1 << 20)
    for _ in range(count):
        parts.append(packer.compress(record))
        for _ in range(width >> 20):
            parts.append(packer.compress(chunk))
        parts.append(packer.compress(b"a" * (width & ((1 << 20) - 1))))
    schema = b'{"type":"record","name":"r","fields":[{"name":"s","type":"string"}]}'
    write_deflate_container(path, schema, count, b"".join(parts) + packer.flush())
    return count


def convert(binary, work, source):
    request = work / "request.yaml"
    request.write_text(f"pairs:\n- from: {{uri: '{source.as_uri()}'}}\n  to: {{uri: '{(work / 'out.csv').as_uri()}'}}\n"
                       "source_format: {format: avro}\ntarget_format: {format: csv}\n")
    response = work / "response.yaml"
    response.unlink(missing_ok=True)
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", binary, "copy", "--request", request, "--response", response,
                          "--staging-threshold-mb", "0"],
                         env=dict(os.environ, QV_URI_WORK=str(work / "logs")), capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    (work / "out.csv").unlink(missing_ok=True)
    if run.returncode != 0:
        sys.exit(f"{binary} failed: {run.stderr[-500:]}")
    return elapsed, int(run.stderr.strip().splitlines()[-1]) // 1024


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    binaries = [("ours", OURS)] + ([("before", os.environ["QV_BENCH_BEFORE"])] if "QV_BENCH_BEFORE" in os.environ else [])
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    print(f"{'block of 400 MiB':<28} {'binary':<7} {'seconds':>8} {'peak MiB':>8}")
    try:
        for what, width in [("one record of 400 MiB", BLOCK - 5), ("records of 50 KiB", 50 << 10)]:
            source = work / "block.avro"
            container(source, width)
            runs = {name: [] for name, _ in binaries}
            for _ in range(rounds):
                for name, binary in binaries:
                    runs[name].append(convert(binary, work, source))
            for name, measured in runs.items():
                print(f"{what:<28} {name:<7} {statistics.median(r[0] for r in measured):>8.2f} "
                      f"{statistics.median(r[1] for r in measured):>8}")
        print(f"load average {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
