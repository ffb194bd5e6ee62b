"""One small table in every readable format, written by independent writers
(pyarrow, Python's csv and json, fastavro, openpyxl, Python's EBCDIC codec),
and the written formats read back by independent readers, so that a
conversion's output can be compared with the values of its source."""
import csv
import decimal
import io
import json

import fastavro
import openpyxl
import pyarrow as pa
import pyarrow.parquet as pq

# Text with the CSV writer's special characters, numbers that keep their form
# in every format, a null in each nullable column.
ROWS = [
    {"id": 1, "name": "alpha", "amount": 12.5},
    {"id": 2, "name": "comma, inside", "amount": -3.75},
    {"id": 3, "name": 'quote " inside', "amount": 1000.125},
    {"id": 4, "name": None, "amount": 0.5},
    {"id": 5, "name": "caf\u00e9 \u00fcber", "amount": None},
]
COLUMNS = ["id", "name", "amount"]

TEXT_LINES = ["first line", "", "third, with a comma", "caf\u00e9"]

# Fixed-length records of 4 + 12 + 4 bytes: a zoned number, text, a packed
# decimal with two decimals.
COPYBOOK = """       01 REC.
          05 ID      PIC 9(4).
          05 NAME    PIC X(12).
          05 AMOUNT  PIC S9(5)V99 COMP-3.
"""
EBCDIC_ROWS = [  # columns named as in the copybook
    {"ID": 1, "NAME": "ALPHA", "AMOUNT": decimal.Decimal("12.50")},
    {"ID": 22, "NAME": "BETA, GAMMA", "AMOUNT": decimal.Decimal("-3.75")},
    {"ID": 333, "NAME": "DELTA", "AMOUNT": decimal.Decimal("0.00")},
]


def _packed(value, digits):
    cents = int(value * 100)
    nibbles = f"{abs(cents):0{digits}d}" + ("d" if cents < 0 else "c")
    return bytes.fromhex(nibbles)


def ebcdic_bytes():
    out = b""
    for row in EBCDIC_ROWS:
        out += f"{row['ID']:04d}".encode("cp037") + row["NAME"].ljust(12).encode("cp037") + _packed(row["AMOUNT"], 7)
    return out


def arrow_table():
    return pa.table({
        "id": pa.array([r["id"] for r in ROWS], pa.int64()),
        "name": pa.array([r["name"] for r in ROWS], pa.string()),
        "amount": pa.array([r["amount"] for r in ROWS], pa.float64()),
    })


def parquet_bytes(table=None, row_group_size=None):
    sink = io.BytesIO()
    pq.write_table(table if table is not None else arrow_table(), sink, row_group_size=row_group_size)
    return sink.getvalue()


def csv_bytes(rows=ROWS):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(COLUMNS)
    for row in rows:
        writer.writerow(["" if row[c] is None else row[c] for c in COLUMNS])
    return out.getvalue().encode()


def ndjson_bytes(rows=ROWS):
    return "".join(json.dumps({k: v for k, v in row.items() if v is not None}) + "\n" for row in rows).encode()


AVRO_SCHEMA = {
    "type": "record", "name": "row",
    "fields": [{"name": "id", "type": "long"}, {"name": "name", "type": ["null", "string"]},
               {"name": "amount", "type": ["null", "double"]}],
}


def avro_bytes(rows=ROWS):
    sink = io.BytesIO()
    # a block per record, so that the source can be cut between blocks
    fastavro.writer(sink, fastavro.parse_schema(AVRO_SCHEMA), rows, sync_interval=1, codec="null")
    return sink.getvalue()


def excel_bytes():
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append(COLUMNS)
    for row in ROWS:
        sheet.append([row[c] for c in COLUMNS])
    sink = io.BytesIO()
    book.save(sink)
    return sink.getvalue()


def text_bytes():
    return ("\n".join(TEXT_LINES) + "\n").encode()


# Each readable format: the request's source_format, the bytes, and the rows a
# reader should see (the text rows carry the source's file name).
def source(fmt, name):
    if fmt == "text":
        return {"format": "text"}, text_bytes(), [{"file": name, "message": m} for m in TEXT_LINES]
    if fmt == "ebcdic":
        return {"format": "ebcdic", "options": {"copybook": COPYBOOK}}, ebcdic_bytes(), EBCDIC_ROWS
    writers = {"parquet": parquet_bytes, "csv": csv_bytes, "ndjson": ndjson_bytes, "avro": avro_bytes,
               "excel": excel_bytes}
    return {"format": fmt}, writers[fmt](), ROWS


def read_back(fmt, data):
    """The rows of a written target, as an independent reader gives them."""
    if fmt == "parquet":
        return pq.read_table(io.BytesIO(data)).to_pylist()
    if fmt == "csv":
        return list(csv.DictReader(io.StringIO(data.decode(), newline="")))
    if fmt == "ndjson":
        return [json.loads(line, parse_float=decimal.Decimal) for line in data.decode().splitlines()]
    if fmt == "avro":
        return list(fastavro.reader(io.BytesIO(data)))
    raise ValueError(fmt)


def _same(got, want, as_text):
    if as_text:  # CSV: the writer's text forms; a null is an empty field
        return got == ("" if want is None else str(want))
    if want is None or isinstance(want, str):
        return got == want
    return got is not None and not isinstance(got, str) and decimal.Decimal(str(got)) == decimal.Decimal(str(want))


def assert_rows(fmt, data, want):
    got = read_back(fmt, data)
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want):
        # NDJSON leaves a null's key out
        assert sorted(g) == sorted(w) or fmt == "ndjson", (g, w)
        for key, value in w.items():
            assert _same(g.get(key), value, fmt == "csv"), (key, g, w)
