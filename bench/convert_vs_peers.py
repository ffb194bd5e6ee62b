#!/usr/bin/env python3
"""Conversions through the binary against pyarrow, DuckDB and calamine, on the local disk.

Usage: bench/convert_vs_peers.py [sizes in MiB, default 64,1024] [sources, default csv,ndjson,parquet,avro,xlsx]

For each size, generates a source of each kind holding at least that many MiB
(a sales log: ids, text, floating point, whole numbers, a timestamp and a
boolean; the same 250,000 rows repeated), then converts it with each tool:

| source  | target  | peers |
| csv     | parquet | pyarrow (read_csv + write_table), DuckDB (COPY ... TO) |
| csv30   | parquet | the same, on a CSV of 30 columns (the sales columns five times) |
| ndjson  | parquet | pyarrow (json.read_json + write_table), DuckDB (read_json) |
| parquet | csv     | pyarrow (read_table + write_csv), DuckDB |
| avro    | parquet | DuckDB 1.4 with its avro extension; without it, fastavro -> pyarrow |
| xlsx    | csv     | calamine (python-calamine), once, not per size |

Ours is `qv-ruzezivadev2 copy` with source_format and target_format (a file
past the staging threshold goes through the staged path). Parquet is written
without compression by every tool, as ours writes it. The tools take turns
round by round, QV_BENCH_RUNS rounds (default 3); see bench/runs.py for what a
run is charged for. pyarrow, which holds the whole table, runs up to 1 GiB.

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
from runs import RUNS, alternate, ours, print_results, python_script, HEADER, load_average  # noqa: E402

PYTHON = os.environ.get("QV_BENCH_PYTHON", sys.executable)
AVRO_PYTHON = os.environ.get("QV_BENCH_AVRO_PYTHON")
PEERS = [p for p in os.environ.get("QV_BENCH_PEERS", "").split(",") if p]
XLSX_ROWS = int(os.environ.get("QV_BENCH_XLSX_ROWS", "500000"))
XLSX_COLUMNS = int(os.environ.get("QV_BENCH_XLSX_COLUMNS", "10"))
PYARROW_MAX_MIB = 1024
UNIT_ROWS = 250_000  # about 15 MiB of CSV, so that a source is close to the size asked for


def sales_table():
    """The rows every source repeats."""
    ids = pa.array(range(UNIT_ROWS), pa.int64())
    return pa.table({
        "id": ids,
        "customer": pc.binary_join_element_wise("customer-", pc.cast(pc.multiply(ids, 7919), pa.string()), ""),
        "amount": pc.divide(pc.cast(pc.bit_wise_and(pc.multiply(ids, 2654435761), 0xFFFFF), pa.float64()), 100.0),
        "quantity": pc.bit_wise_and(ids, 1023),
        "sold_at": pc.cast(pc.add(pc.multiply(ids, 37), 1_767_225_600), pa.timestamp("s", "UTC")),
        "paid": pc.equal(pc.bit_wise_and(ids, 3), 0),
    })


def wide_table(table, times=5):
    """`table`'s columns `times` over, named with the copy's number: 30 columns."""
    return pa.table({f"{name}_{k}": table[name] for k in range(times) for name in table.column_names})


def repeat_to_size(path, mib, head, unit):
    """`head`, then `unit` again and again until the file holds `mib` MiB."""
    with open(path, "wb") as out:
        out.write(head)
        written = len(head)
        while written < mib << 20:
            out.write(unit)
            written += len(unit)


def csv_unit(table):
    sink = pa.BufferOutputStream()
    pa_csv.write_csv(table, sink, pa_csv.WriteOptions(include_header=False, quoting_style="none"))
    return sink.getvalue().to_pybytes()


def ndjson_unit(rows):
    lines = io.StringIO()
    for row in rows:
        row["sold_at"] = row["sold_at"].isoformat().replace("+00:00", "Z")
        lines.write(json.dumps(row, separators=(",", ":")))
        lines.write("\n")
    return lines.getvalue().encode()


AVRO_SCHEMA = {"type": "record", "name": "sale", "fields": [
    {"name": "id", "type": "long"}, {"name": "customer", "type": "string"}, {"name": "amount", "type": "double"},
    {"name": "quantity", "type": "long"}, {"name": "sold_at", "type": {"type": "long", "logicalType": "timestamp-micros"}},
    {"name": "paid", "type": "boolean"}]}


def avro_parts(rows):
    """The container header and the data blocks of the rows; blocks under one
    header may repeat, since each ends with the header's sync marker."""
    marker = b"qv-bench-sync-16"
    out = io.BytesIO()
    fastavro.writer(out, fastavro.parse_schema(AVRO_SCHEMA), rows, codec="null", sync_marker=marker)
    data = out.getvalue()
    end = data.index(marker) + len(marker)
    return data[:end], data[end:]


def write_parquet(path, mib, table):
    with pa.OSFile(str(path), "wb") as sink:
        with pq.ParquetWriter(sink, table.schema, compression="none") as writer:
            while sink.tell() < mib << 20:
                writer.write_table(table)


def generate(work, mib, kinds):
    table = sales_table()
    rows = table.to_pylist() if {"ndjson", "avro"} & set(kinds) else None
    paths = {}
    for kind in kinds:
        path = work / f"sales-{mib}.{kind}"
        if kind == "csv":
            repeat_to_size(path, mib, b"id,customer,amount,quantity,sold_at,paid\n", csv_unit(table))
        elif kind == "csv30":
            wide = wide_table(table)
            repeat_to_size(path, mib, (",".join(wide.column_names) + "\n").encode(), csv_unit(wide))
        elif kind == "ndjson":
            repeat_to_size(path, mib, b"", ndjson_unit([dict(r) for r in rows]))
        elif kind == "parquet":
            write_parquet(path, mib, table)
        elif kind == "avro":
            repeat_to_size(path, mib, *avro_parts(rows))
        else:
            continue
        paths[kind] = path
    return paths


DUCKDB_COPY = ("import sys, duckdb; duckdb.sql(\"COPY (SELECT * FROM {reader}('\" + sys.argv[1] + \"'{options})) "
               "TO '\" + sys.argv[2] + \"' ({target})\")")
PARQUET_OUT = "FORMAT parquet, COMPRESSION uncompressed"
CSV_OUT = "FORMAT csv, HEADER"
# DuckDB 1.4's avro extension comes as a Python package; it is loaded from its file.
DUCKDB_AVRO = ("import sys, site, pathlib, duckdb; "
               "ext = next(pathlib.Path(p) for s in site.getsitepackages() "
               "for p in pathlib.Path(s).glob('duckdb_ext/extensions/*/*/avro.duckdb_extension')); "
               "c = duckdb.connect(); c.sql(f\"LOAD '{ext}'\"); "
               "c.sql(\"COPY (SELECT * FROM read_avro('\" + sys.argv[1] + \"')) TO '\" + sys.argv[2] + \"' "
               f"({PARQUET_OUT})\")")
FASTAVRO_TO_PARQUET = (
    "import sys, fastavro, pyarrow as pa, pyarrow.parquet as pq\n"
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
    "import sys, csv, python_calamine as c\n"
    "sheet = c.CalamineWorkbook.from_path(sys.argv[1]).get_sheet_by_index(0)\n"
    "with open(sys.argv[2], 'w', newline='') as out: csv.writer(out).writerows(sheet.iter_rows())\n")

CONVERSIONS = {
    "csv": ("parquet", {
        "pyarrow": "import sys, pyarrow.csv as c, pyarrow.parquet as pq; "
                   "pq.write_table(c.read_csv(sys.argv[1]), sys.argv[2], compression='none')",
        "duckdb": DUCKDB_COPY.format(reader="read_csv", options="", target=PARQUET_OUT)}),
    "csv30": ("parquet", {
        "pyarrow": "import sys, pyarrow.csv as c, pyarrow.parquet as pq; "
                   "pq.write_table(c.read_csv(sys.argv[1]), sys.argv[2], compression='none')",
        "duckdb": DUCKDB_COPY.format(reader="read_csv", options="", target=PARQUET_OUT)}),
    "ndjson": ("parquet", {
        "pyarrow": "import sys, pyarrow.json as j, pyarrow.parquet as pq; "
                   "pq.write_table(j.read_json(sys.argv[1]), sys.argv[2], compression='none')",
        "duckdb": DUCKDB_COPY.format(reader="read_json", options=", format='newline_delimited'", target=PARQUET_OUT)}),
    "parquet": ("csv", {
        "pyarrow": "import sys, pyarrow.csv as c, pyarrow.parquet as pq; c.write_csv(pq.read_table(sys.argv[1]), sys.argv[2])",
        "duckdb": DUCKDB_COPY.format(reader="read_parquet", options="", target=CSV_OUT)}),
}


def target_of(kind):
    return "parquet" if kind == "avro" else "csv" if kind == "xlsx" else CONVERSIONS[kind][0]


def tools_for(work, kind, source, target, mib):
    source_format = ({"format": "excel", "sheet": 1, "has_header": True} if kind == "xlsx"
                     else {"format": "csv" if kind == "csv30" else kind})
    tools = {"ours": ours(work, source, target, source_format, {"format": target_of(kind)})}
    if kind == "avro":
        if AVRO_PYTHON:
            tools["duckdb-1.4+avro"] = python_script(AVRO_PYTHON, DUCKDB_AVRO, source, target)
        else:
            tools["fastavro+pyarrow"] = python_script(PYTHON, FASTAVRO_TO_PARQUET, source, target)
    elif kind == "xlsx":
        tools["calamine"] = python_script(PYTHON, CALAMINE_TO_CSV, source, target)
    else:
        for peer, script in CONVERSIONS[kind][1].items():
            if peer == "pyarrow" and mib > PYARROW_MAX_MIB or PEERS and peer not in PEERS:
                continue
            tools[peer] = python_script(PYTHON, script, source, target)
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
            print(f"{kind:<8}{tool:<18}" + "  ".join(f"{mib} MiB: {s:.2f} s/GiB, {rss:.0f} MiB" for mib, s, rss in points))


def main():
    sizes = [int(s) for s in (sys.argv[1] if len(sys.argv) > 1 else "64,1024").split(",")]
    kinds = (sys.argv[2] if len(sys.argv) > 2 else "csv,ndjson,parquet,avro,xlsx").split(",")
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
                target = work / f"out.{target_of(kind)}"
                source_mib = source.stat().st_size / 2**20
                label = (f"xlsx {XLSX_ROWS // 1000}k x {XLSX_COLUMNS} ({source_mib:.0f} MiB)" if kind == "xlsx"
                         else f"{kind}->{target_of(kind)} {source_mib:.0f} MiB")
                results[(kind, mib, source_mib)] = alternate(tools_for(work, kind, source, target, mib), target)
                print_results(label, results[(kind, mib, source_mib)])
                target.unlink(missing_ok=True)
            for source in sources.values():
                source.unlink()
        print_growth({key: value for key, value in results.items() if key[0] != "xlsx"})
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
