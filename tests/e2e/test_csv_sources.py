"""CSV sources through the binary compared with pyarrow's reading of the same
bytes: sources drawn from a fixed seed (the cases of the reader's block test,
server/libraries/qv-zederud/tests/format/fixtures/csv_cases.py), large enough
that the reader's blocks end on every kind of byte, converted to Parquet."""
import sys

import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.parquet as pq
import pytest

from conftest import ROOT

sys.path.insert(0, str(ROOT / "server/libraries/qv-zederud/tests/format/fixtures"))
import csv_cases  # noqa: E402

STRATEGIES = {"in-memory": [], "staged": ["--staging-threshold-mb", "0"]}


def first_difference(got, want):
    if got.schema != want.schema:
        return f"schema\n{got.schema}\ninstead of\n{want.schema}"
    if got.num_rows != want.num_rows:
        return f"{got.num_rows} rows instead of {want.num_rows}"
    for name, a, b in zip(want.column_names, got.columns, want.columns):
        for row, (x, y) in enumerate(zip(a.to_pylist(), b.to_pylist())):
            if x != y:
                return f"column {name!r}, row {row}: {x!r} instead of {y!r}"
    return None


def convert(command, tmp_path, sources, extra):
    """Each (name, bytes, options) converted to Parquet, a run each (a request
    has one source format); the tables read back by name."""
    tables = {}
    for name, data, options in sources:
        src, dst = tmp_path / f"{name}.csv", tmp_path / f"{name}.parquet"
        src.write_bytes(data)
        request = {"pairs": [{"from": {"uri": src.as_uri()}, "to": {"uri": dst.as_uri()}}],
                   "source_format": {"format": "csv", "options": options}, "target_format": {"format": "parquet"}}
        r, _ = command("copy", request, *extra)
        assert r.code == 0, (name, r.stderr)
        tables[name] = pq.read_table(dst)
    return tables


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_sources_read_as_pyarrow_reads_them(command, tmp_path, strategy):
    cases = csv_cases.cases(seed=53, count=6, rows=(4000, 6000), wide_every=3)
    assert min(len(data) for _, data, _, _ in cases) > 64 * 1024
    got = convert(command, tmp_path, [(name, data, options) for name, data, options, _ in cases],
                      STRATEGIES[strategy])
    for name, _, options, want in cases:
        assert first_difference(got[name], want) is None, (name, options, first_difference(got[name], want))


def pyarrow_csv(pad, line_end):
    """100 columns written by pyarrow, which quotes every text; the first
    column's name padded by `pad`."""
    table = pa.table({f"c{i}{pad if i == 0 else ''}": [f"v{r}_{i}" if i % 2 else r * 7 + i for r in range(1200)]
                      for i in range(100)})
    sink = pa.BufferOutputStream()
    pacsv.write_csv(table, sink)
    return table, sink.getvalue().to_pybytes().replace(b"\n", line_end)


def at_block_end(marker, line_end):
    """The table and its CSV, padded so that `marker` starts on the last byte
    of the first 64 KiB that the record passes read."""
    _, data = pyarrow_csv("", line_end)
    at = data.rfind(marker, 0, 65536)
    table, data = pyarrow_csv("x" * (65535 - at), line_end)
    assert data[65535:65535 + len(marker)] == marker
    return table, data


def test_wide_quoted_rows_written_by_pyarrow(command, tmp_path):
    """A closing quote that ends a read block keeps the delimiter after it, and
    a CR that ends one the byte after it: in the record pass (truncate_ragged_lines,
    skip_rows_after_header) and in the type inference over the first records."""
    quoted, quoted_csv = at_block_end(b'",', b"\n")
    cr, cr_csv = at_block_end(b"\r", b"\r")
    sources = [("ragged", quoted_csv, {"truncate_ragged_lines": True}), ("plain", quoted_csv, {}),
               ("cr", cr_csv, {"skip_rows_after_header": 1}), ("cr_plain", cr_csv, {})]
    got = convert(command, tmp_path, sources, [])
    assert first_difference(got["ragged"], quoted) is None
    assert first_difference(got["plain"], quoted) is None
    assert first_difference(got["cr"], cr.slice(1)) is None
    assert first_difference(got["cr_plain"], cr) is None


@pytest.mark.parametrize("line_end", ["\n", "\r\n", "\r"])
def test_skip_rows_with_each_line_end(command, tmp_path, line_end):
    text = line_end.join(["junk", "more, junk", "a,b", "1,2", "3,4", ""])
    sources = [("skip", text.encode(), {"skip_rows": 2}),
               ("after", text.encode(), {"skip_rows": 2, "skip_rows_after_header": 1}),
               ("comment", line_end.join(["junk", "a,b", "#c", "1,2", "# d", "3,4", ""]).encode(),
                {"skip_rows": 1, "comment_prefix": "#"})]
    got = convert(command, tmp_path, sources, [])
    assert got["skip"].to_pydict() == {"a": [1, 3], "b": [2, 4]}
    assert got["after"].to_pydict() == {"a": [3], "b": [4]}
    assert got["comment"].to_pydict() == {"a": [1, 3], "b": [2, 4]}


@pytest.mark.parametrize("null_values", [None, [""], ["NULL"]])
def test_empty_texts_and_nulls_round_trip_through_csv(command, tmp_path, null_values):
    """Parquet -> CSV -> Parquet through the binary: the CSV writer writes an
    empty text as "" and a null as an empty field, and the reader keeps them
    apart in text and binary columns (binary comes back as its base64 text).
    With null texts that leave '' out, an empty field is the empty text."""
    table = pa.table({"t": ["", None, "a", ""], "b": pa.array([b"", None, b"x", b""], pa.binary()),
                      "n": [1, None, 3, None]})
    pq.write_table(table, tmp_path / "in.parquet")
    csv_target = tmp_path / "mid.csv"
    back = tmp_path / "back.parquet"
    for src, dst, source, target in [(tmp_path / "in.parquet", csv_target, {"format": "parquet"}, {"format": "csv"}),
                                     (csv_target, back, {"format": "csv", "options": {"null_values": null_values}},
                                      {"format": "parquet"})]:
        if null_values is None:
            source.get("options", {}).pop("null_values", None)
        request = {"pairs": [{"from": {"uri": src.as_uri()}, "to": {"uri": dst.as_uri()}}],
                   "source_format": source, "target_format": target}
        r, _ = command("copy", request)
        assert r.code == 0, r.stderr
    assert csv_target.read_bytes() == b't,b,n\n"","",1\n,,\na,eA==,3\n"","",\n'
    got = pq.read_table(back).to_pydict()
    if null_values == ["NULL"]:
        assert got == {"t": ["", "", "a", ""], "b": ["", "", "eA==", ""], "n": ["1", "", "3", ""]}
    else:
        assert got == {"t": ["", None, "a", ""], "b": ["", None, "eA==", ""], "n": [1, None, 3, None]}
