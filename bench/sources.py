"""Realistic sources for the conversion benchmarks.

A sales log of six columns: an id, a customer note of 0 to 130 characters
(some holding commas and double quotes, so that CSV must quote them), an
amount, a quantity, a timestamp and a boolean, about 8 % of each column but
the id null. Every chunk of rows is drawn anew from a seeded generator, so a
source of any size repeats no set of rows, and two runs give the same bytes.
"""
import json

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pa_csv
import pyarrow.parquet as pq

CHUNK_ROWS = 100_000
NULLS = 0.08
# Letters, digits and spaces mostly; in 1,000 characters, 4 commas and 3 double quotes.
_TEXT = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     "
ALPHABET = pa.array(list((_TEXT * 16)[:993] + b",,,,\"\"\""), pa.uint8())
START = 1_577_836_800_000_000  # 2020-01-01, in microseconds
SPAN = 6 * 365 * 86_400_000_000


class _Draws:
    """Uniform numbers in [0, 1), array after array, from one seed."""

    def __init__(self, seed):
        self.seed = seed * 1000

    def __call__(self, n):
        self.seed += 1
        return pc.random(n, initializer=self.seed)

    def below(self, n, limit):
        return pc.cast(pc.floor(pc.multiply(self(n), limit)), pa.int64())

    def nulled(self, values):
        return pc.if_else(pc.less(self(len(values)), NULLS), pa.scalar(None, values.type), values)


def _notes(draw, rows):
    lengths = draw.below(rows, 131)
    offsets = pa.concat_arrays([pa.array([0], pa.int32()), pc.cast(pc.cumulative_sum(lengths), pa.int32())])
    data = pc.take(ALPHABET, draw.below(offsets[-1].as_py(), len(ALPHABET)))
    valid = pc.invert(pc.less(draw(rows), NULLS))
    return pa.StringArray.from_buffers(rows, offsets.buffers()[1], data.buffers()[1], valid.buffers()[1],
                                       rows - pc.sum(valid).as_py())


POOL = 32  # distinct chunks, 3,200,000 rows (about 300 MiB of CSV), then drawn again with new ids
_pool = {}


def _drawn(index, rows):
    draw = _Draws(index)
    return pa.table({
        "id": pa.array(range(index * rows, (index + 1) * rows), pa.int64()),
        "customer": _notes(draw, rows),
        "amount": draw.nulled(pc.round(pc.exp(pc.multiply(draw(rows), 9.0)), 2)),
        "quantity": draw.nulled(pc.subtract(draw.below(rows, 101_000), 1000)),
        "sold_at": draw.nulled(pc.cast(pc.add(draw.below(rows, SPAN), START), pa.timestamp("us", "UTC"))),
        "paid": draw.nulled(pc.less(draw(rows), 0.5)),
    })


def chunk(index, rows=CHUNK_ROWS):
    """The `index`-th chunk of rows: the values of chunk `index % POOL`, ids going on from chunk to chunk."""
    key = (index % POOL, rows)
    if key not in _pool:
        _pool[key] = _drawn(key[0], rows)
    table = _pool[key]
    return table.set_column(0, "id", pa.array(range(index * rows, (index + 1) * rows), pa.int64()))


def wide(table, times=5):
    """`table`'s columns `times` over, named with the copy's number: 30 columns."""
    return pa.table({f"{name}_{k}": table[name] for k in range(times) for name in table.column_names})


def chunks_until(path, mib, write, make=chunk):
    """Writes chunks through `write(table)` until `path` holds `mib` MiB."""
    index = 0
    while True:
        write(make(index))
        index += 1
        if path.stat().st_size >= mib << 20:
            return


def write_parquet(path, mib, compression, make=chunk, max_chunks=None):
    """Row groups of pyarrow's default length (1,048,576 rows)."""
    with pq.ParquetWriter(str(path), make(0).schema, compression=compression) as writer:
        pending = []
        rows = 0
        index = 0
        while path.stat().st_size < mib << 20 and index != max_chunks:
            table = make(index)
            index += 1
            pending.append(table)
            rows += table.num_rows
            if rows >= 1 << 20:
                writer.write_table(pa.concat_tables(pending))
                pending, rows = [], 0
        if pending:
            writer.write_table(pa.concat_tables(pending))


def write_csv(path, mib, make=chunk):
    first = make(0)
    with pa_csv.CSVWriter(str(path), first.schema) as writer:
        chunks_until(path, mib, writer.write_table, make)


def _iso(values):
    return [None if v is None else v.isoformat().replace("+00:00", "Z") for v in values]


def write_ndjson(path, mib, make=chunk):
    """Through DuckDB when it is there (timestamps as `2020-01-01 00:00:00+00`), else row by row."""
    try:
        import duckdb
        source = path.with_suffix(".ndjson-source.parquet")
        write_parquet(source, 1 << 30, "snappy", make, max_chunks=-(-(mib << 20) // (175 * CHUNK_ROWS)))
        connection = duckdb.connect()
        connection.sql("SET enable_progress_bar = false")
        connection.sql(f"COPY (SELECT * FROM read_parquet('{source}')) TO '{path}' (FORMAT json)")
        source.unlink()
        return
    except ImportError:
        pass
    with open(path, "w") as out:
        def write(table):
            columns = {name: table[name].to_pylist() for name in table.column_names}
            columns["sold_at"] = _iso(columns["sold_at"])
            names = list(columns)
            for row in zip(*columns.values()):
                out.write(json.dumps({k: v for k, v in zip(names, row) if v is not None}, separators=(",", ":")))
                out.write("\n")
            out.flush()
        chunks_until(path, mib, write, make)


# Without nulls: DuckDB 1.4's avro extension reads a union of null and a type
# wrongly after the first nulls (a field's share of nulls grows block by
# block, 8 % of the source to 98 % of its output), so the Avro source has none.
AVRO_SCHEMA = {"type": "record", "name": "sale", "fields": [
    {"name": "id", "type": "long"},
    {"name": "customer", "type": "string"},
    {"name": "amount", "type": "double"},
    {"name": "quantity", "type": "long"},
    {"name": "sold_at", "type": {"type": "long", "logicalType": "timestamp-micros"}},
    {"name": "paid", "type": "boolean"}]}
_FILLS = {"customer": "", "amount": 0.0, "quantity": 0, "sold_at": None, "paid": False}


def without_nulls(table):
    columns = {}
    for name in table.column_names:
        column = table[name]
        if name in _FILLS:
            fill = _FILLS[name] if name != "sold_at" else pa.scalar(START, pa.int64()).cast(column.type)
            column = column.fill_null(fill)
        columns[name] = column
    return pa.table(columns)


def write_avro(path, mib, make=chunk):
    import fastavro
    with open(path, "wb") as out:
        def rows():
            index = 0
            while out.tell() < mib << 20:
                yield from without_nulls(make(index)).to_pylist()
                index += 1
        fastavro.writer(out, fastavro.parse_schema(AVRO_SCHEMA), rows(), codec="null")
