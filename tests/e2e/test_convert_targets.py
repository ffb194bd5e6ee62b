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
