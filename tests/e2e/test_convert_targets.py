"""What each target writes of the values other tools wrote, read back by
independent readers (pyarrow, Python's csv and json, fastavro) and by the
program itself: rows and values that must survive the trip, and those the
target cannot hold, refused naming where they are."""
import csv
import io
import json

import pyarrow as pa
import pyarrow.csv as pa_csv
import pyarrow.parquet as pq
import pytest

from test_convert import STRATEGIES, convert, staging  # noqa: F401 (a fixture)


def run(command, staging, src, dst, source, target, *extra, **settings):
    r, doc = convert(command, staging, src, dst, {"format": source}, {"format": target}, *extra, **settings)
    assert r.code == 0, r.stderr
    return doc


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("column, values", [
    ("v", pa.array([1, None, 3])),
    ("t", pa.array(["a", None, "", "b"])),
    ("n", pa.array([None, None], pa.null())),
])
def test_one_column_csv_keeps_the_rows_of_its_nulls(command, tmp_path, staging, strategy, column, values):
    """A record of one null field would be an empty line, which readers skip:
    it is written `""`, as Python's csv module writes it, and every row reads
    back (the null of a text column as an empty text)."""
    src = tmp_path / "in.parquet"
    pq.write_table(pa.table({column: values}), src)
    dst = tmp_path / "out.csv"
    doc = run(command, staging, src, dst, "parquet", "csv", *STRATEGIES[strategy])
    rows = len(values)
    assert doc["files"][0]["rows"] == rows

    data = dst.read_bytes()
    records = list(csv.reader(io.StringIO(data.decode(), newline="")))
    assert records == [[column]] + [["" if v is None else str(v)] for v in values.to_pylist()]
    assert pa_csv.read_csv(dst).num_rows == rows

    back = tmp_path / "back.parquet"
    doc = run(command, staging, dst, back, "csv", "parquet")
    assert doc["files"][0]["rows"] == rows
    # `""` reads back as null, or as an empty text in a text column
    assert [v if v != "" else None for v in pq.read_table(back).column(column).to_pylist()] == \
        [v if v != "" else None for v in values.to_pylist()]


def test_one_column_csv_without_header_keeps_a_first_null(command, tmp_path, staging):
    src = tmp_path / "in.parquet"
    pq.write_table(pa.table({"v": pa.array([None, 2])}), src)
    dst = tmp_path / "out.csv"
    r, _ = convert(command, staging, src, dst, {"format": "parquet"},
                   {"format": "csv", "options": {"has_header": False}})
    assert r.code == 0, r.stderr
    assert dst.read_bytes() == b'""\n2\n'


UUIDS = ["f24f9b64-81fa-49d1-b74e-8c09a6e31c56", None, "00000000-0000-0000-0000-000000000000"]


def uuid_table(rows=UUIDS):
    """UUIDs as pyarrow writes them (FIXED_LEN_BYTE_ARRAY(16), UUID logical
    type), at the top level, in a struct and in a list."""
    import uuid

    def uuids(texts):
        return pa.array([None if t is None else uuid.UUID(t).bytes for t in texts], pa.uuid())

    present = [t for t in rows if t is not None]
    return pa.table({
        "id": uuids(rows),
        "s": pa.StructArray.from_arrays([uuids(rows)], names=["u"]),
        "l": pa.ListArray.from_arrays(pa.array([0] + [len(present)] * len(rows)), uuids(present)),
    })


@pytest.mark.parametrize("arrow_schema", [True, False], ids=["pyarrow", "without-arrow-schema"])
def test_uuids_keep_their_type_or_their_canonical_text(command, tmp_path, staging, arrow_schema):
    """Parquet keeps the UUID type; CSV and NDJSON write the canonical text,
    Avro the string of its uuid logical type; nested UUIDs alike. The UUID
    logical type alone says it, as Spark, DuckDB and Iceberg write it, without
    pyarrow's stored schema."""
    import uuid

    import fastavro
    from backports import zstd

    src = tmp_path / "in.parquet"
    pq.write_table(uuid_table(), src, store_schema=arrow_schema)
    present = [u for u in UUIDS if u]

    for strategy in STRATEGIES:  # re-encoded, since the codec changes
        dst = tmp_path / strategy / "out.parquet.zst"
        run(command, staging, src, dst, "parquet", "parquet", *STRATEGIES[strategy], compress="zstd")
        got = pq.read_table(io.BytesIO(zstd.decompress(dst.read_bytes())))
        assert got.equals(uuid_table()), got.schema
        assert pq.ParquetFile(io.BytesIO(zstd.decompress(dst.read_bytes()))).schema.column(0).logical_type.type == \
            "UUID"

    run(command, staging, src, tmp_path / "out.ndjson", "parquet", "ndjson")
    lines = [json.loads(line) for line in (tmp_path / "out.ndjson").read_text().splitlines()]
    assert lines[0] == {"id": UUIDS[0], "s": {"u": UUIDS[0]}, "l": present}
    assert lines[1] == {"s": {}, "l": []}

    run(command, staging, src, tmp_path / "out.csv", "parquet", "csv")
    records = list(csv.DictReader(io.StringIO((tmp_path / "out.csv").read_text(), newline="")))
    assert [r["id"] for r in records] == [u or "" for u in UUIDS]
    assert json.loads(records[2]["s"]) == {"u": UUIDS[2]} and json.loads(records[2]["l"]) == []

    run(command, staging, src, tmp_path / "out.avro", "parquet", "avro")
    with open(tmp_path / "out.avro", "rb") as f:
        reader = fastavro.reader(f)
        records = list(reader)
    assert reader.writer_schema["fields"][0]["type"] == ["null", {"type": "string", "logicalType": "uuid"}]
    want = [None if u is None else uuid.UUID(u) for u in UUIDS]
    assert [r["id"] for r in records] == want
    assert [r["s"]["u"] for r in records] == want
    assert records[0]["l"] == [uuid.UUID(u) for u in present]


@pytest.mark.parametrize("target", ["parquet", "csv"])
def test_uuid_columns_of_a_table_without_rows(command, tmp_path, staging, target):
    from backports import zstd

    src = tmp_path / "in.parquet"
    pq.write_table(uuid_table([]), src)
    dst = tmp_path / f"out.{target}.zst"
    run(command, staging, src, dst, "parquet", target, compress="zstd")
    data = zstd.decompress(dst.read_bytes())
    if target == "csv":
        assert data == b"id,s,l\n"
    else:
        assert pq.read_table(io.BytesIO(data)).equals(uuid_table([]))


def test_other_extension_types_are_written_as_their_storage(command, tmp_path, staging):
    import fastavro

    table = pa.table({
        "b": pa.ExtensionArray.from_storage(pa.bool8(), pa.array([1, None], pa.int8())),
        "j": pa.ExtensionArray.from_storage(pa.json_(), pa.array(['{"a": 1}', None])),
        "t": pa.ExtensionArray.from_storage(pa.fixed_shape_tensor(pa.int32(), [2]),
                                            pa.array([[1, 2], None], pa.list_(pa.int32(), 2))),
    })
    src = tmp_path / "in.parquet"
    pq.write_table(table, src)
    run(command, staging, src, tmp_path / "out.avro", "parquet", "avro")
    with open(tmp_path / "out.avro", "rb") as f:
        reader = fastavro.reader(f)
        assert list(reader) == [{"b": 1, "j": '{"a": 1}', "t": [1, 2]}, {"b": None, "j": None, "t": None}]
    assert [field["type"][1] for field in reader.writer_schema["fields"]] == \
        ["int", "string", {"type": "array", "items": ["null", "int"]}]

    run(command, staging, src, tmp_path / "out.ndjson", "parquet", "ndjson")
    assert (tmp_path / "out.ndjson").read_text() == '{"b":1,"j":"{\\"a\\": 1}","t":[1,2]}\n{}\n'


def test_avro_times_of_nanoseconds_are_exact_or_refused(command, tmp_path, staging):
    """Avro's finest time is time-micros: whole microseconds are written
    exactly, a time with a fraction of one is refused, naming its column and
    row, rather than cut."""
    import datetime

    import fastavro

    exact = [0, 1_000, 86_399_999_999_000, None]
    src = tmp_path / "exact.parquet"
    pq.write_table(pa.table({"t": pa.array(exact, pa.time64("ns"))}), src)
    run(command, staging, src, tmp_path / "exact.avro", "parquet", "avro")
    with open(tmp_path / "exact.avro", "rb") as f:
        got = [r["t"] for r in fastavro.reader(f)]
    assert got == [datetime.time(0), datetime.time(0, 0, 0, 1), datetime.time(23, 59, 59, 999_999), None]

    for value, row in [(1, 2), (999, 2), (1_001, 2)]:
        src = tmp_path / f"cut-{value}.parquet"
        pq.write_table(pa.table({"n": [1, 2], "t": pa.array([1_000, value], pa.time64("ns"))}), src)
        dst = tmp_path / f"cut-{value}.avro"
        r, doc = convert(command, staging, src, dst, {"format": "parquet"}, {"format": "avro"})
        assert r.code == 201
        assert doc["error"].startswith(f"avro: column 't', row {row}: time of {value} ns has a fraction of a "
                                       "microsecond, which Avro's time-micros cannot hold")
        assert not dst.exists()


def test_avro_durations_keep_their_unit_in_the_schema(command, tmp_path, staging):
    """A duration is a plain long in Avro: its unit is a property of the
    field's schema, which readers ignore."""
    import fastavro

    units = ["s", "ms", "us", "ns"]
    columns = {unit: pa.array([1, None], pa.duration(unit)) for unit in units}
    columns["nested"] = pa.StructArray.from_arrays([pa.array([2, 3], pa.duration("ns"))], names=["d"])
    src = tmp_path / "in.parquet"
    pq.write_table(pa.table(columns), src)
    run(command, staging, src, tmp_path / "out.avro", "parquet", "avro")
    with open(tmp_path / "out.avro", "rb") as f:
        reader = fastavro.reader(f)
        records = list(reader)
    fields = {field["name"]: field["type"][1] for field in reader.writer_schema["fields"]}
    assert [fields[unit] for unit in units] == [{"type": "long", "unit": unit} for unit in units]
    assert fields["nested"]["fields"][0]["type"] == ["null", {"type": "long", "unit": "ns"}]
    assert records == [{"s": 1, "ms": 1, "us": 1, "ns": 1, "nested": {"d": 2}},
                       {"s": None, "ms": None, "us": None, "ns": None, "nested": {"d": 3}}]


def test_what_ndjson_cannot_give_back_is_as_the_readme_says(command, tmp_path, staging):
    """A map's repeated key stays repeated (most readers keep its last value);
    a column null in every row is in no line; a table without rows is an
    empty file."""
    src = tmp_path / "in.parquet"
    table = pa.table({"m": pa.array([[("k", 1), ("k", 2)]], pa.map_(pa.string(), pa.int64())),
                      "n": pa.array([None], pa.int64())})
    pq.write_table(table, src)
    run(command, staging, src, tmp_path / "out.ndjson", "parquet", "ndjson")
    text = (tmp_path / "out.ndjson").read_text()
    assert text == '{"m":{"k":1,"k":2}}\n'
    assert json.loads(text) == {"m": {"k": 2}}

    pq.write_table(table.slice(0, 0), src)
    run(command, staging, src, tmp_path / "empty.ndjson", "parquet", "ndjson")
    assert (tmp_path / "empty.ndjson").read_bytes() == b""


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_parquet_columns_of_distinct_values_have_no_dictionary(command, tmp_path, staging, strategy):
    """A column whose values are all distinct in the first batch (ids, free
    text) is written without a dictionary, which Arrow would fill until it
    overflows and then give up; a column that repeats keeps its dictionary.
    The values read back the same either way."""
    rows = 3000
    ids = [i * 37 for i in range(rows)]
    notes = [None if i % 10 == 4 else f"note {i}" for i in range(rows)]
    skus = [f"sku-{i % 12}" for i in range(rows)]
    prices = [round(1.5 + i % 40, 2) for i in range(rows)]
    paid = [i % 3 == 0 for i in range(rows)]
    src = tmp_path / "in.csv"
    with open(src, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["id", "note", "sku", "price", "paid"])
        for row in zip(ids, notes, skus, prices, paid):
            writer.writerow(["" if v is None else str(v).lower() for v in row])
    dst = tmp_path / "out.parquet"
    run(command, staging, src, dst, "csv", "parquet", *STRATEGIES[strategy])

    metadata = pq.ParquetFile(dst).metadata
    dictionary = {"id": False, "note": False, "sku": True, "price": True, "paid": False}
    for g in range(metadata.num_row_groups):
        for j in range(metadata.num_columns):
            chunk = metadata.row_group(g).column(j)
            encoded = chunk.has_dictionary_page or "RLE_DICTIONARY" in chunk.encodings
            assert encoded == dictionary[chunk.path_in_schema], (g, chunk.path_in_schema, chunk.encodings)
    got = pq.read_table(dst)
    assert got.column("id").to_pylist() == ids
    assert got.column("note").to_pylist() == notes
    assert got.column("sku").to_pylist() == skus
    assert got.column("price").to_pylist() == prices
    assert got.column("paid").to_pylist() == paid
