#!/usr/bin/env python3
"""Conversions through the binary against pyarrow, DuckDB and calamine, on the local disk.

Usage: bench/convert_vs_peers.py [sizes in MiB, default 64,1024] [sources, default csv,ndjson,parquet,avro,xlsx]

For each size, generates a source of each kind holding at least that many MiB
(bench/sources.py: a sales log of ids, notes of 0 to 130 characters some of
which CSV must quote, amounts, quantities, timestamps and booleans, about 8 %
nulls, drawn anew for 3,200,000 rows before they come again with new ids),
then converts it with each tool:

| source         | target                 | peers |
| csv            | parquet                | pyarrow (read_csv + write_table), DuckDB (COPY ... TO) |
| csv30          | parquet                | the same, on a CSV of 30 columns (the sales columns five times) |
| ndjson         | parquet                | pyarrow (json.read_json + write_table), DuckDB (read_json) |
| parquet        | csv, ndjson, parquet   | pyarrow (csv only), DuckDB; the source written by pyarrow with snappy |
| parquet-zstd   | the same               | the same, the source written with zstd |
| parquet-none   | the same               | the same, the source written uncompressed |
| avro           | parquet                | DuckDB 1.4 with its avro extension; without it, fastavro -> pyarrow |
| xlsx           | csv                    | calamine (python-calamine), once, not per size |

Ours is `qv-ruzezivadev2 copy` with source_format and target_format (a file
past the staging threshold goes through the staged path). Parquet is written
without compression by every tool, as ours writes it, except Parquet to
Parquet: a Parquet source with the same whole-file codec on both sides would
be copied as bytes, so ours re-encodes it into a zstd-compressed file
(`compress: zstd`) and DuckDB writes zstd-compressed pages. DuckDB 1.4 reads an
Avro `timestamp-micros` as a plain integer: its query makes it a timestamp
again (`make_timestamp`), so that both sides write the same column; for
NDJSON, DuckDB is given our reader's columns (`sold_at` text, `quantity` an
integer), which it would otherwise read as a timestamp and a double. Both
output sizes are printed. The tools take turns round by round, the order
reversed every other round (A B, B A, A B, ...), after the source has been
read once untimed so that no side pays for a cold cache; QV_BENCH_RUNS rounds
(default 3). A peer is charged for its own work alone, timed by its script
around the conversion: Python's start-up, the imports (`import duckdb`, which
takes a few tenths of a second) and the loading of DuckDB's avro extension are
not, nor is its exit; both sides are charged for flushing their output (see
bench/runs.py). pyarrow, which
holds the whole table, runs up to 1 GiB. QV_BENCH_PARQUET_TARGETS chooses the
targets of the Parquet sources (default csv,ndjson,parquet).

Environment: QV_BENCH_PYTHON, a Python with the packages of
requirements/bench.txt (default: this one); QV_BENCH_AVRO_PYTHON, a Python
with requirements/bench-avro.txt (DuckDB 1.4 pinned apart from the other);
QV_BENCH_PEERS, the peers to run (pyarrow, duckdb; default both);
QV_BENCH_XLSX_ROWS, rows of the workbook (default 500000; 0 skips it; a sheet
holds at most 1048575 below its header); QV_BENCH_XLSX_COLUMNS, its columns
(default 10); QV_BENCH_DIR, the work folder (default: a temporary one), which
needs about 6 x the largest size free.
"""
import io
import json
import os
import pathlib
import shutil
import sys
import tempfile

import fastavro
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pa_csv
import pyarrow.parquet as pq

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from excel_vs_openpyxl import write_workbook  # noqa: E402
import sources as generated  # noqa: E402
from runs import RUNS, alternate, ours, print_results, python_script, HEADER, load_average  # noqa: E402

PYTHON = os.environ.get("QV_BENCH_PYTHON", sys.executable)
AVRO_PYTHON = os.environ.get("QV_BENCH_AVRO_PYTHON")
PEERS = [p for p in os.environ.get("QV_BENCH_PEERS", "").split(",") if p]
XLSX_ROWS = int(os.environ.get("QV_BENCH_XLSX_ROWS", "500000"))
XLSX_COLUMNS = int(os.environ.get("QV_BENCH_XLSX_COLUMNS", "10"))
PYARROW_MAX_MIB = 1024
PARQUET_TARGETS = os.environ.get("QV_BENCH_PARQUET_TARGETS", "csv,ndjson,parquet").split(",")
PARQUET_CODECS = {"parquet": "snappy", "parquet-zstd": "zstd", "parquet-none": "none"}


def generate(work, mib, kinds):
    paths = {}
    for kind in kinds:
        path = work / f"sales-{mib}.{kind}"
        if kind == "csv":
            generated.write_csv(path, mib)
        elif kind == "csv30":
            generated.write_csv(path, mib, lambda index: generated.wide(generated.chunk(index)))
        elif kind == "ndjson":
            generated.write_ndjson(path, mib)
        elif kind in PARQUET_CODECS:
            generated.write_parquet(path, mib, PARQUET_CODECS[kind])
        elif kind == "avro":
            generated.write_avro(path, mib)
        else:
            continue
        paths[kind] = path
    return paths


# Each peer is (setup, work): what its interpreter does before the work (the
# imports, an extension to load) is not charged (bench/runs.py).
DUCKDB_COPY = ("import sys, duckdb",
               "duckdb.sql(\"COPY (SELECT * FROM {reader}('\" + sys.argv[1] + \"'{options})) "
               "TO '\" + sys.argv[2] + \"' ({target})\")")
PARQUET_OUT = "FORMAT parquet, COMPRESSION uncompressed"
PARQUET_ZSTD_OUT = "FORMAT parquet, COMPRESSION zstd"
CSV_OUT = "FORMAT csv, HEADER"
NDJSON_OUT = "FORMAT json"
# Our NDJSON reader keeps `sold_at` as text (it never infers a time) and reads
# `quantity` as integers: DuckDB is given the same columns, so that both write
# the same file.
NDJSON_COLUMNS = (", format='newline_delimited', columns={'id': 'BIGINT', 'customer': 'VARCHAR', "
                  "'amount': 'DOUBLE', 'quantity': 'BIGINT', 'sold_at': 'VARCHAR', 'paid': 'BOOLEAN'}")
# DuckDB 1.4's avro extension comes as a Python package; it is loaded from its file.
DUCKDB_AVRO = ("import sys, site, pathlib, duckdb; "
               "ext = next(pathlib.Path(p) for s in site.getsitepackages() "
               "for p in pathlib.Path(s).glob('duckdb_ext/extensions/*/*/avro.duckdb_extension')); "
               "c = duckdb.connect(); c.sql(f\"LOAD '{ext}'\")",
               "c.sql(\"COPY (SELECT * REPLACE (make_timestamp(sold_at) AS sold_at) FROM read_avro('\" + sys.argv[1] + \"')) "
               "TO '\" + sys.argv[2] + \"' "
               f"({PARQUET_OUT})\")")
FASTAVRO_TO_PARQUET = (
    "import sys, fastavro, pyarrow as pa, pyarrow.parquet as pq",
    "writer = None\n"
    "def flush(rows):\n"
    "    global writer\n"
    "    t = pa.Table.from_pylist(rows)\n"
    "    writer = writer or pq.ParquetWriter(sys.argv[2], t.schema, compression='none')\n"
    "    writer.write_table(t)\n"
    "rows = []\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    for r in fastavro.reader(f):\n"
    "        rows.append(r)\n"
    "        if len(rows) == 100000: flush(rows); rows = []\n"
    "if rows: flush(rows)\n"
    "writer.close()\n")
CALAMINE_TO_CSV = (
    "import sys, csv, python_calamine as c",
    "sheet = c.CalamineWorkbook.from_path(sys.argv[1]).get_sheet_by_index(0)\n"
    "with open(sys.argv[2], 'w', newline='') as out: csv.writer(out).writerows(sheet.iter_rows())\n")


def duckdb_copy(reader, options, target):
    return DUCKDB_COPY[0], DUCKDB_COPY[1].format(reader=reader, options=options, target=target)


PYARROW_CSV_TO_PARQUET = ("import sys, pyarrow.csv as c, pyarrow.parquet as pq",
                          "pq.write_table(c.read_csv(sys.argv[1]), sys.argv[2], compression='none')")
CONVERSIONS = {
    ("csv", "parquet"): {"pyarrow": PYARROW_CSV_TO_PARQUET, "duckdb": duckdb_copy("read_csv", "", PARQUET_OUT)},
    ("csv30", "parquet"): {"pyarrow": PYARROW_CSV_TO_PARQUET, "duckdb": duckdb_copy("read_csv", "", PARQUET_OUT)},
    ("ndjson", "parquet"): {
        "pyarrow": ("import sys, pyarrow.json as j, pyarrow.parquet as pq",
                    "pq.write_table(j.read_json(sys.argv[1]), sys.argv[2], compression='none')"),
        "duckdb": duckdb_copy("read_json", NDJSON_COLUMNS, PARQUET_OUT)},
    ("parquet", "csv"): {
        "pyarrow": ("import sys, pyarrow.csv as c, pyarrow.parquet as pq",
                    "c.write_csv(pq.read_table(sys.argv[1]), sys.argv[2])"),
        "duckdb": duckdb_copy("read_parquet", "", CSV_OUT)},
    ("parquet", "ndjson"): {"duckdb": duckdb_copy("read_parquet", "", NDJSON_OUT)},
    ("parquet", "parquet"): {"duckdb": duckdb_copy("read_parquet", "", PARQUET_ZSTD_OUT)},
}


def peer(python, setup_and_work, source, target):
    setup, work = setup_and_work
    return python_script(python, work, source, target, setup=setup)


def targets_of(kind):
    if kind in PARQUET_CODECS:
        return PARQUET_TARGETS
    return ["parquet" if kind in ("avro", "csv", "csv30", "ndjson") else "csv"]


def tools_for(work, kind, source, target_format, target, mib):
    source_format = ({"format": "excel", "sheet": 1, "has_header": True} if kind == "xlsx"
                     else {"format": "csv" if kind == "csv30" else "parquet" if kind in PARQUET_CODECS else kind})
    # Parquet to Parquet without a codec would be copied as bytes: ours re-encodes it into a zstd file.
    extra = {"compress": "zstd"} if kind in PARQUET_CODECS and target_format == "parquet" else {}
    tools = {"ours": ours(work, source, target, source_format, {"format": target_format}, extra)}
    if kind == "avro":
        if AVRO_PYTHON:
            tools["duckdb-1.4+avro"] = peer(AVRO_PYTHON, DUCKDB_AVRO, source, target)
        else:
            tools["fastavro+pyarrow"] = peer(PYTHON, FASTAVRO_TO_PARQUET, source, target)
    elif kind == "xlsx":
        tools["calamine"] = peer(PYTHON, CALAMINE_TO_CSV, source, target)
    else:
        scripts = CONVERSIONS[("parquet" if kind in PARQUET_CODECS else kind, target_format)]
        for name, script in scripts.items():
            if name == "pyarrow" and mib > PYARROW_MAX_MIB or PEERS and name not in PEERS:
                continue
            tools[name] = peer(PYTHON, script, source, target)
    return tools


def print_growth(results):
    """Time per GiB of source and peak memory of each tool, size by size."""
    print("\ngrowth with size (seconds per GiB of source, peak MiB)")
    by_tool = {}
    for (kind, mib, source_mib), tools in results.items():
        for tool, r in tools.items():
            by_tool.setdefault((kind, tool), []).append((mib, r["wall"] / (source_mib / 1024), r["rss"]))
    for (kind, tool), points in by_tool.items():
        if len(points) > 1:
            print(f"{kind:<20}{tool:<18}" + "  ".join(f"{mib} MiB: {s:.2f} s/GiB, {rss:.0f} MiB" for mib, s, rss in points))


def main():
    sizes = [int(s) for s in (sys.argv[1] if len(sys.argv) > 1 else "64,1024").split(",")]
    kinds = (sys.argv[2] if len(sys.argv) > 2
             else "csv,ndjson,parquet,parquet-zstd,parquet-none,avro,xlsx").split(",")
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-convert-bench-", dir=os.environ.get("QV_BENCH_DIR")))
    print(f"# {RUNS} alternating rounds; {os.cpu_count()} processors; load {load_average():.1f} at the start")
    print(HEADER)
    results = {}
    try:
        jobs = [(mib, [k for k in kinds if k != "xlsx"]) for mib in sizes]
        if "xlsx" in kinds and XLSX_ROWS > 0:
            jobs.append((0, ["xlsx"]))
        for mib, size_kinds in jobs:
            if mib == 0:
                path = work / "sales.xlsx"
                write_workbook(path, XLSX_ROWS, XLSX_COLUMNS)
                sources = {"xlsx": path}
            else:
                sources = generate(work, mib, size_kinds)
            for kind, source in sources.items():
                source_mib = source.stat().st_size / 2**20
                for target_format in targets_of(kind):
                    target = work / f"out.{target_format}"
                    label = (f"xlsx {XLSX_ROWS // 1000}k x {XLSX_COLUMNS} ({source_mib:.0f} MiB)" if kind == "xlsx"
                             else f"{kind}->{target_format} {source_mib:.0f} MiB")
                    tools = tools_for(work, kind, source, target_format, target, mib)
                    result = alternate(tools, target, warm=source)
                    results[(f"{kind}->{target_format}", mib, source_mib)] = result
                    print_results(label, result)
                    target.unlink(missing_ok=True)
            for source in sources.values():
                source.unlink()
        print_growth({key: value for key, value in results.items() if not key[0].startswith("xlsx")})
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
