"""The README's run examples, as shipped in examples/, with their targets moved
into the test's folder."""
import csv
import datetime
import gzip
import io

import pyarrow as pa
import pyarrow.parquet as pq
import yaml
from conftest import ROOT

EXAMPLES = ROOT / "examples"


def run_example(command, tmp_path, request_file, target_name):
    request = yaml.safe_load((EXAMPLES / request_file).read_text())
    target = tmp_path / target_name
    request["pairs"][0]["to"]["uri"] = target.as_uri()
    r, doc = command("copy", request, env={"QV_EXAMPLE_SOURCE": (EXAMPLES / "cities.csv.gz").as_uri()})
    assert r.code == 0, r.stderr
    return target, doc


def cities():
    return list(csv.DictReader(io.StringIO(gzip.decompress((EXAMPLES / "cities.csv.gz").read_bytes()).decode())))


def test_the_main_job_converts_the_shipped_csv_to_parquet(command, tmp_path):
    target, doc = run_example(command, tmp_path, "convert.yaml", "cities.parquet.zstd")
    want = cities()
    assert doc["files"][0]["rows"] == len(want) == 2000
    # the README's line that reads the result back
    table = pq.read_table(pa.BufferReader(pa.input_stream(str(target), compression="zstd").read()))
    got = table.to_pylist()
    assert [str(row["id"]) for row in got] == [row["id"] for row in want]
    assert [row["city"] for row in got] == [row["city"] for row in want]
    assert [str(row["population"]) for row in got] == [row["population"] for row in want]
    assert [row["measured_at"] for row in got] == [
        datetime.datetime.fromisoformat(row["measured_at"].replace("Z", "+00:00")) for row in want]


def test_the_byte_copy_example(command, tmp_path):
    target, doc = run_example(command, tmp_path, "copy-compress.yaml", "cities.csv.zst")
    assert "rows" not in doc["files"][0]
    assert pa.input_stream(str(target), compression="zstd").read() == gzip.decompress(
        (EXAMPLES / "cities.csv.gz").read_bytes())
