"""Conversions with sources and targets on the S3, Azure and GCS test servers:
in memory (a remote source is decoded in parallel pieces) and staged."""
import gzip
import io
import json
import uuid

import pyarrow.parquet as pq
import pytest
from backports import zstd
from places import location

import tables


def unique(name):
    return f"convert-{uuid.uuid4().hex}/{name}"


def convert(command, tmp_path, source, target, source_format, target_format, *extra, **settings):
    request = {"pairs": [{"from": location(*source), "to": location(*target)}], "source_format": source_format,
               "target_format": {"format": target_format}, **settings}
    r, doc = command("copy", request, *extra, env={"TMPDIR": str(tmp_path)})
    assert r.code == 0, r.stderr
    staging = tmp_path / "transporter-staging"
    assert not staging.exists() or list(staging.iterdir()) == []
    return doc["files"][0]


def test_compressed_local_csv_to_compressed_remote_parquet(command, tmp_path, local, remote):
    local.put("in/cities.csv.gz", gzip.compress(tables.csv_bytes()))
    key = unique("cities.parquet.zstd")
    copied = convert(command, tmp_path, (local, "in/cities.csv.gz"), (remote, key), {"format": "csv"}, "parquet",
                     decompress="auto", compress="zstd")
    stored = remote.get(key)
    assert copied["size"] == len(stored) and copied["rows"] == len(tables.ROWS)
    tables.assert_rows("parquet", zstd.decompress(stored), tables.ROWS)


@pytest.mark.parametrize("source,target", [("ndjson", "avro"), ("avro", "csv"), ("parquet", "ndjson"),
                                           ("text", "parquet")])
def test_remote_sources_in_memory_are_cut_into_pieces(command, tmp_path, remote, source, target):
    many = tables.ROWS * 40  # enough lines, blocks and row groups for several pieces
    name = f"data.{source}"
    spec, data, rows = tables.source(source, name)
    if source == "ndjson":
        data, rows = tables.ndjson_bytes(many), many
    elif source == "avro":
        data, rows = tables.avro_bytes(many), many
    elif source == "parquet":
        data, rows = tables.parquet_bytes(tables.arrow_table().take(list(range(5)) * 40), row_group_size=25), many
    src, dst = unique(name), unique(f"out.{target}")
    remote.put(src, data)
    copied = convert(command, tmp_path, (remote, src), (remote, dst), spec, target)
    assert copied["rows"] == len(rows)
    tables.assert_rows(target, remote.get(dst), rows)


@pytest.mark.parametrize("source,target", [("parquet", "csv"), ("excel", "ndjson"), ("ebcdic", "avro")])
def test_staged_between_servers_and_the_local_disk(command, tmp_path, local, remote, source, target):
    name = f"data.{source}"
    spec, data, rows = tables.source(source, name)
    src = unique(name)
    remote.put(src, data)
    copied = convert(command, tmp_path, (remote, src), (local, f"out/data.{target}.gz"), spec, target,
                     "--staging-threshold-mb", "0", compress="gzip")
    assert copied["rows"] == len(rows)
    tables.assert_rows(target, gzip.decompress(local.get(f"out/data.{target}.gz")), rows)

    back = unique(f"back.{target}")
    copied = convert(command, tmp_path, (local, f"out/data.{target}.gz"), (remote, back), {"format": target},
                     "parquet", "--staging-threshold-mb", "0", decompress="gzip")
    assert copied["size"] == len(remote.get(back))
    tables.assert_rows("parquet", remote.get(back), rows)


def test_pieces_of_a_remote_ndjson_source_share_one_schema(command, tmp_path, remote):
    # Alone, the first half would read `x` as integers and have no `y`.
    lines = [{"x": i} for i in range(300)] + [{"x": i + 0.5, "y": f"s{i}"} for i in range(300)]
    src, dst = unique("mixed.ndjson"), unique("mixed.parquet")
    remote.put(src, b"".join(json.dumps(line).encode() + b"\n" for line in lines))
    copied = convert(command, tmp_path, (remote, src), (remote, dst), {"format": "ndjson"}, "parquet")
    assert copied["rows"] == 600
    table = pq.read_table(io.BytesIO(remote.get(dst)))
    assert str(table.schema.field("x").type) == "double"
    assert table.to_pylist() == [{"x": float(line["x"]), "y": line.get("y")} for line in lines]
