"""NDJSON sources through the binary: fields first seen past the records the
columns are inferred from are left out, never silently."""
import json

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from test_convert import STRATEGIES, convert, log_text, staging  # noqa: F401 (a fixture)


def warnings_of(result):
    return [line.removeprefix("qv_ruzezivadev2 warning: ") for line in result.stderr.splitlines()
            if line.startswith("qv_ruzezivadev2 warning: ")]


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_the_programs_own_ndjson_reads_back_without_fields_first_seen_late(command, tmp_path, staging, strategy):
    """The NDJSON target leaves out the key of a null, so a column null in the
    first 1,024 rows, a struct child and a map key first given on a later row
    are not among the columns inferred when the NDJSON is read back: they are
    left out, each named once with the line where it first appears, on
    standard error and in the log."""
    rows = 2000
    table = pa.table({
        "id": pa.array(range(rows), pa.int64()),
        "late": pa.array([None] * 1100 + list(range(rows - 1100)), pa.int64()),
        "s": pa.array([{"a": i, "late": None if i < 1200 else "x"} for i in range(rows)]),
        "m": pa.array([[("k", 1)] + ([("k2", 2)] if i >= 1024 else []) for i in range(rows)],
                      pa.map_(pa.string(), pa.int64())),
    })
    src, middle, back = tmp_path / "in.parquet", tmp_path / "mid.ndjson", tmp_path / "back.parquet"
    pq.write_table(table, src)
    result, _ = convert(command, staging, src, middle, {"format": "parquet"}, {"format": "ndjson"},
                        *STRATEGIES[strategy])
    assert result.code == 0, result.stderr
    assert warnings_of(result) == []

    result, response = convert(command, staging, middle, back, {"format": "ndjson"}, {"format": "parquet"},
                               *STRATEGIES[strategy])
    assert result.code == 0, result.stderr
    assert response["files"][0]["rows"] == rows
    uri = middle.as_uri()
    expected = [f"field '{path}' of '{uri}' first appears on line {line}, past the 1024 records its columns were "
                f"inferred from: left out" for path, line in [("/m/k2", 1025), ("/late", 1101), ("/s/late", 1201)]]
    assert warnings_of(result) == expected
    log = log_text(tmp_path)
    for line in expected:
        assert log.count(line) == 1, log
    read_back = pq.read_table(back)
    assert read_back.column_names == ["id", "s", "m"]
    assert read_back.schema.field("s").type == pa.struct([("a", pa.int64())])
    assert read_back.schema.field("m").type == pa.struct([("k", pa.int64())])


def test_past_ten_fields_left_out_how_many_more(command, tmp_path, staging):
    """Each field is named once, by the first line it appears on; past ten,
    one line says how many more."""
    src, dst = tmp_path / "in.ndjson", tmp_path / "out.parquet"
    late = {f"f{i:02}": i for i in range(13)}
    lines = [{"a": i} for i in range(1024)] + [{"a": 0, **late}, {"a": 1, "f00": 0}, {"a": 2, "g": {"h": 1}}]
    src.write_text("".join(json.dumps(line) + "\n" for line in lines))
    result, _ = convert(command, staging, src, dst, {"format": "ndjson"}, {"format": "parquet"})
    assert result.code == 0, result.stderr
    warnings = warnings_of(result)
    assert [line.split("'")[1] for line in warnings[:10]] == [f"/f{i:02}" for i in range(10)]
    assert all("first appears on line 1025," in line for line in warnings[:10])
    assert warnings[10:] == [f"4 more fields of '{src.as_uri()}' first seen past the 1024 records its columns "
                             f"were inferred from: left out"]
    assert pq.read_table(dst).column_names == ["a"]


@pytest.mark.parametrize("wrap, depth, refused", [
    ("object", 98, None), ("object", 99, 101), ("object", 126, 128),
    ("array", 49, None), ("array", 50, 102),
])
def test_parquet_target_refuses_columns_nested_past_its_schema_depth(command, tmp_path, staging, wrap, depth,
                                                                       refused):
    """Parquet schemas nest at most 100 levels, the root and the leaves
    counted: an object is one level, an array two. A column past that is
    refused by its name and depth before anything is written; one at the
    limit converts and reads back."""
    value = 1
    for _ in range(depth):
        value = {"a": value} if wrap == "object" else [value]
    src, dst = tmp_path / "deep.ndjson", tmp_path / "deep.parquet"
    src.write_text(json.dumps({"deep": value}) + "\n")
    result, _ = convert(command, staging, src, dst, {"format": "ndjson"}, {"format": "parquet"})
    if refused:
        assert result.code == 201
        assert (f"a Parquet target cannot hold column 'deep': it nests {refused} levels deep in a Parquet schema, "
                f"more than the limit of 100") in result.stderr
        assert not dst.exists()
    else:
        assert result.code == 0, result.stderr
        assert pq.read_table(dst).to_pylist() == [{"deep": value}]
