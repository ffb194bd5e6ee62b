#!/usr/bin/env python3
"""Avro conversions through the binary against fastavro.

Usage: bench/avro_vs_fastavro.py [size in MiB, default 256]

Writing: a CSV file of SIZE MiB (the sales log of bench/convert_vs_peers.py)
converted to an Avro container, by `qv-ruzezivadev2 copy` and by pyarrow's
streaming CSV reader feeding fastavro's writer, batch by batch. Reading: an
Avro container of SIZE MiB converted to CSV, by ours and by fastavro's reader
feeding Python's csv module. No block compression on either side. The tools
take turns in QV_BENCH_RUNS rounds (default 3; see bench/runs.py); the median
wall time, peak memory and output size of each are printed.
"""
import json
import os
import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from convert_vs_peers import AVRO_SCHEMA, generate  # noqa: E402
from runs import HEADER, alternate, load_average, ours, print_results, python_script  # noqa: E402

FASTAVRO_WRITE = (
    "import sys, json, fastavro, pyarrow.csv as c\n"
    "schema = fastavro.parse_schema(json.loads(sys.argv[3]))\n"
    "with open(sys.argv[2], 'wb') as out:\n"
    "    writer = fastavro.write.Writer(out, schema, codec='null')\n"
    "    for batch in c.open_csv(sys.argv[1]):\n"
    "        for record in batch.to_pylist(): writer.write(record)\n"
    "    writer.flush()\n")
FASTAVRO_READ = (
    "import sys, csv, fastavro\n"
    "with open(sys.argv[1], 'rb') as f, open(sys.argv[2], 'w', newline='') as out:\n"
    "    reader = fastavro.reader(f)\n"
    "    names = [field['name'] for field in reader.writer_schema['fields']]\n"
    "    rows = csv.writer(out)\n"
    "    rows.writerow(names)\n"
    "    for record in reader: rows.writerow([record[n] for n in names])\n")


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 256
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-avro-bench-", dir=os.environ.get("QV_BENCH_DIR")))
    try:
        sources = generate(work, mib, ["csv", "avro"])
        print(f"# {mib} MiB sources; load {load_average():.1f} at the start")
        print(HEADER)
        written = work / "out.avro"
        results = alternate({
            "ours": ours(work, sources["csv"], written, {"format": "csv"}, {"format": "avro"}),
            "fastavro": python_script(sys.executable, FASTAVRO_WRITE, sources["csv"], written,
                                      json.dumps(AVRO_SCHEMA)),
        }, written)
        print_results(f"csv->avro {sources['csv'].stat().st_size / 2**20:.0f} MiB", results)
        read = work / "out.csv"
        results = alternate({
            "ours": ours(work, sources["avro"], read, {"format": "avro"}, {"format": "csv"}),
            "fastavro": python_script(sys.executable, FASTAVRO_READ, sources["avro"], read),
        }, read)
        print_results(f"avro->csv {sources['avro'].stat().st_size / 2**20:.0f} MiB", results)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
