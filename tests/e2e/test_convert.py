"""Conversions through the binary on the local disk: every readable format to
every writable one, in memory and staged, compressed sources and targets, and
the failures that must leave nothing behind."""
import bz2
import csv
import gzip
import io
import lzma
import os
import re
import zlib

import pytest
from backports import zstd

import tables
from conftest import SANITIZED

SOURCES = ["parquet", "csv", "ndjson", "avro", "text", "excel", "ebcdic"]
TARGETS = ["parquet", "csv", "ndjson", "avro"]
EXTENSION = {"parquet": "parquet", "csv": "csv", "ndjson": "ndjson", "avro": "avro", "text": "txt", "excel": "xlsx",
             "ebcdic": "dat"}
# A threshold of 0 MiB stages every pair; the default (256 MiB) keeps these in memory.
STRATEGIES = {"in-memory": [], "staged": ["--staging-threshold-mb", "0"]}
CODECS = {"gzip": (gzip.compress, gzip.decompress), "zstd": (zstd.compress, zstd.decompress),
          "bzip": (bz2.compress, bz2.decompress), "xz": (lzma.compress, lzma.decompress)}


@pytest.fixture
def staging(tmp_path):
    """The TMPDIR of the runs and the staging folder under it."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    return tmp, tmp / "transporter-staging"


def pair(src, dst):
    return {"from": {"uri": src.as_uri()}, "to": {"uri": dst.as_uri()}}


def convert(command, staging, src, dst, source_format, target_format, *extra, **settings):
    request = {"pairs": [pair(src, dst)], "source_format": source_format, "target_format": target_format, **settings}
    return command("copy", request, *extra, env={"TMPDIR": str(staging[0])})


def log_text(tmp_path):
    log = tmp_path / "work" / "log" / "qv.log"
    return log.read_text(errors="replace") if log.exists() else ""


def no_staging_files(staging):
    return not staging[1].exists() or list(staging[1].iterdir()) == []


def run_with_small_disk(tmp_path, staging, name, request, limit):
    """A run whose files may grow to `limit` bytes at most, as on a full disk."""
    import resource
    import signal
    import subprocess

    import yaml
    from conftest import BINARY

    def small_disk():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    req = tmp_path / f"{name}.request.yaml"
    req.write_text(yaml.safe_dump(request))
    resp = tmp_path / f"{name}.response.yaml"
    env = {**os.environ, "TMPDIR": str(staging[0]), "QV_URI_WORK": str(tmp_path / "work")}
    return subprocess.run([str(BINARY), "copy", "--request", req, "--response", resp, "--staging-threshold-mb", "0"],
                          preexec_fn=small_disk, env=env, capture_output=True, text=True, timeout=120)


def test_a_full_staging_disk_names_the_file_it_stopped(tmp_path, staging):
    """Each staged step writes a file of its own: the one that fills the disk is
    named in the error. A source larger than the disk stops the download; a
    source that fits but converts into more stops the conversion's output."""
    column = "a_column_name_much_longer_than_its_values"
    sources = {"download": b"x\n" * 100_000, "conversion": (column + "\n" + "1\n" * 20_000).encode()}
    targets = {"download": ("csv", "csv"), "conversion": ("csv", "ndjson")}
    for step, data in sources.items():
        src = tmp_path / f"{step}.csv"
        src.write_bytes(data)
        source_format, target_format = targets[step]
        request = {"pairs": [pair(src, tmp_path / "out" / f"{step}.{target_format}")],
                   "source_format": {"format": source_format}, "target_format": {"format": target_format}}
        proc = run_with_small_disk(tmp_path, staging, step, request, 64 * 1024)
        assert proc.returncode == 201, (step, proc.stderr)
        folder = re.escape(str(staging[1]))
        assert re.search(f"could not write '{folder}/[^']+': .*File too large", proc.stderr), (step, proc.stderr)
        assert no_staging_files(staging), step


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("source", SOURCES)
def test_every_readable_format_to_every_writable_one(command, tmp_path, staging, source, target, strategy):
    name = f"data.{EXTENSION[source]}"
    spec, data, rows = tables.source(source, name)
    src = tmp_path / name
    src.write_bytes(data)
    dst = tmp_path / "out" / f"data.{EXTENSION[target]}"
    r, doc = convert(command, staging, src, dst, spec, {"format": target}, *STRATEGIES[strategy])
    assert r.code == 0, r.stderr
    [copied] = doc["files"]
    # Parquet to Parquet with the same codec on both sides is a byte copy
    assert copied.get("rows") == (None if source == target == "parquet" else len(rows))
    assert copied["size"] == dst.stat().st_size
    tables.assert_rows(target, dst.read_bytes(), rows)
    assert no_staging_files(staging)
    assert sorted(p.name for p in dst.parent.iterdir()) == [dst.name]


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("source,source_codec,target,target_codec", [
    ("csv", "gzip", "parquet", "zstd"),
    ("ndjson", "zstd", "csv", "gzip"),
    ("avro", "bzip", "ndjson", "xz"),
    ("parquet", "xz", "avro", "bzip"),
    ("text", "gzip", "parquet", "gzip"),
    ("ebcdic", "zstd", "ndjson", "zstd"),
    ("parquet", "gzip", "parquet", "zstd"),
])
def test_compressed_source_to_compressed_target(command, tmp_path, staging, source, source_codec, target,
                                                target_codec, strategy):
    name = f"data.{EXTENSION[source]}.{source_codec}"
    spec, data, rows = tables.source(source, name)
    src = tmp_path / name
    src.write_bytes(CODECS[source_codec][0](data))
    dst = tmp_path / "out" / f"data.{EXTENSION[target]}.{target_codec}"
    r, doc = convert(command, staging, src, dst, spec, {"format": target}, *STRATEGIES[strategy],
                     decompress=source_codec, compress=target_codec)
    assert r.code == 0, r.stderr
    stored = dst.read_bytes()
    assert doc["files"][0]["size"] == len(stored)
    assert doc["files"][0]["rows"] == len(rows)
    tables.assert_rows(target, CODECS[target_codec][1](stored), rows)
    assert no_staging_files(staging)


def many_rows_source(folder, fmt, rows):
    """A Parquet or CSV file whose targets pass zstd's 8 MiB jobs."""
    import pyarrow as pa
    import pyarrow.csv as pa_csv
    import pyarrow.parquet as pq

    notes = [os.urandom(12).hex() for _ in range(1000)]
    table = pa.table({"id": pa.array(range(rows), pa.int64()),
                      "note": pa.array([notes[i % 997] + str(i) for i in range(rows)], pa.string()),
                      "amount": pa.array([i / 7 for i in range(rows)], pa.float64())})
    path = folder / f"{'many' if rows else 'empty'}.{fmt}"
    if fmt == "parquet":
        pq.write_table(table, path, row_group_size=50_000)
    else:
        pa_csv.write_csv(table, path)
    return path


def without_sync_marker(fmt, data):
    """An Avro file with its sync marker, drawn anew for each file, zeroed: it
    ends the header and every block, so it is the file's last 16 bytes."""
    return data.replace(data[-16:], b"\0" * 16) if fmt == "avro" else data


def zstd_frames(path):
    """The frames of a zstd file as the zstd tool counts them, which also checks them."""
    import subprocess

    listed = subprocess.run(["zstd", "-lv", str(path)], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"# Zstandard Frames: (\d+)", listed).group(1))


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("target", TARGETS)
def test_target_compressed_as_written_holds_the_bytes_of_the_uncompressed_target(command, tmp_path, staging, target,
                                                                                strategy):
    """A compressed target is compressed as it is written, in memory and
    staged: one zstd frame (a gzip member) holding exactly the bytes the same
    conversion writes uncompressed, also for a target without rows, and for an
    empty one (NDJSON without rows, CSV without header)."""
    source = "csv" if target == "parquet" else "parquet"  # Parquet to Parquet uncompressed is a byte copy
    many, empty = many_rows_source(tmp_path, source, 400_000), many_rows_source(tmp_path, source, 0)
    cases = [(many, {"format": target}, 400_000), (empty, {"format": target}, 0)]
    if target == "csv":
        cases.append((empty, {"format": "csv", "options": {"has_header": False}}, 0))
    for src, target_format, rows in cases:
        plain = tmp_path / "out" / f"{src.stem}.{EXTENSION[target]}"
        r, _ = convert(command, staging, src, plain, {"format": source}, target_format, *STRATEGIES[strategy])
        assert r.code == 0, r.stderr
        want = without_sync_marker(target, plain.read_bytes())
        assert (want == b"") == (not rows and (target == "ndjson" or "options" in target_format)), src
        for codec in ("zstd", "gzip"):
            dst = tmp_path / "out" / f"{src.stem}.{EXTENSION[target]}.{codec}"
            r, doc = convert(command, staging, src, dst, {"format": source}, target_format, *STRATEGIES[strategy],
                             compress=codec)
            assert r.code == 0, r.stderr
            stored = dst.read_bytes()
            assert doc["files"][0]["size"] == len(stored)
            assert doc["files"][0]["rows"] == rows
            assert without_sync_marker(target, CODECS[codec][1](stored)) == want, (src, codec)
            if codec == "zstd":
                assert zstd_frames(dst) == 1
                if rows:
                    assert len(want) > 2 * (8 << 20), len(want)  # more input than two of zstd's jobs
        assert no_staging_files(staging)
    assert not [p.name for p in (tmp_path / "out").iterdir() if p.name.startswith(".")]  # no hidden file left


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("target", TARGETS)
def test_compressed_target_that_fails_mid_way_leaves_nothing(command, tmp_path, staging, target, strategy):
    """A source that fails to decode after many rows have been written and
    compressed: no target, no working file, the decoder's error."""
    good = b"".join(b"%d,%s\n" % (i, os.urandom(16).hex().encode()) for i in range(300_000))
    src = tmp_path / "in.csv"
    src.write_bytes(b"id,note\n" + good + b"300000\n" + good[:1000])  # a row of one field, near the end
    dst = tmp_path / "out" / f"out.{EXTENSION[target]}.zstd"
    r, doc = convert(command, staging, src, dst, {"format": "csv"}, {"format": target}, *STRATEGIES[strategy],
                     compress="zstd")
    assert r.code == 201, r.stderr
    assert doc["error"].endswith(f"(source {src.as_uri()})"), doc["error"]
    assert "Expected 2 columns, got 1" in doc["error"], doc["error"]
    assert not dst.parent.exists() or list(dst.parent.iterdir()) == []
    assert no_staging_files(staging)


def test_signal_stops_a_staged_conversion_while_its_target_is_compressed(tmp_path, staging):
    """SIGINT while the staging file of a target compressed as it is written
    grows: exit 130, no response, no target, no staging file."""
    import signal
    import subprocess
    import time

    import yaml
    from conftest import BINARY

    src = tmp_path / "in.csv"
    note = b"abcdefghijklmnopqrstuvwxyz" * 4
    src.write_bytes(b"id,note\n" + b"".join(b"%d,%s\n" % (i, note) for i in range(3_000_000)))
    dst = tmp_path / "out" / "out.ndjson.zstd"
    request = tmp_path / "request.yaml"
    request.write_text(yaml.safe_dump({"pairs": [pair(src, dst)], "source_format": {"format": "csv"},
                                       "target_format": {"format": "ndjson"}, "compress": "zstd"}))
    response = tmp_path / "response.yaml"
    env = {**os.environ, "TMPDIR": str(staging[0]), "QV_URI_WORK": str(tmp_path / "work")}
    proc = subprocess.Popen([str(BINARY), "copy", "--request", request, "--response", response,
                             "--staging-threshold-mb", "0"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while not any(p.name.startswith("output-") and p.stat().st_size > 0
                      for p in (staging[1].iterdir() if staging[1].exists() else [])):
            assert proc.poll() is None and time.monotonic() < deadline, "no compressed output grew"
            time.sleep(0.005)
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 130, proc.stderr.read()
    assert not response.exists()
    assert not dst.exists()
    assert no_staging_files(staging)


def test_gzip_csv_in_memory_to_zstd_parquet_with_auto_codecs(command, tmp_path, staging):
    src = tmp_path / "cities.csv.gz"
    src.write_bytes(gzip.compress(tables.csv_bytes()))
    dst = tmp_path / "cities.parquet.zstd"
    r, doc = convert(command, staging, src, dst, {"format": "csv"}, {"format": "parquet"},
                     decompress="auto", compress="auto")
    assert r.code == 0, r.stderr
    stored = dst.read_bytes()
    assert stored[:4] == b"\x28\xb5\x2f\xfd"  # one Zstandard frame holding the Parquet file
    assert doc["files"][0] == {**doc["files"][0], "size": len(stored), "rows": len(tables.ROWS)}
    tables.assert_rows("parquet", zstd.decompress(stored), tables.ROWS)


def test_csv_options_of_source_and_target(command, tmp_path, staging):
    src = tmp_path / "in.csv"
    src.write_bytes(b"# exported\nid;name\n1;a\n2;NA\n")
    dst = tmp_path / "out.csv"
    r, _ = convert(command, staging, src, dst,
                   {"format": "csv", "options": {"delimiter": ";", "comment_prefix": "#", "null_values": ["NA"]}},
                   {"format": "csv", "options": {"delimiter": "|", "has_header": False}})
    assert r.code == 0, r.stderr
    assert dst.read_bytes() == b"1|a\n2|\n"

    r, doc = convert(command, staging, src, tmp_path / "never.csv", {"format": "csv"},
                     {"format": "csv", "options": {"delimiter": "\u00a7"}})
    assert r.code == 201
    assert doc["error"] == ("invalid csv options: delimiter must be a single ASCII character, got '\u00a7' "
                            f"(source {src.as_uri()})")
    assert not (tmp_path / "never.csv").exists()


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_source_without_rows_keeps_its_header_in_csv(command, tmp_path, staging, strategy):
    """Parquet and Avro targets keep the columns of a source without rows; a CSV
    target keeps them in its header."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    pq.write_table(pa.table({"id": pa.array([], pa.int64()), "name, full": pa.array([], pa.string())}),
                   tmp_path / "empty.parquet")
    (tmp_path / "header.csv").write_bytes(b"id,name\n")
    for name, spec, header in (("empty.parquet", {"format": "parquet"}, b'id,"name, full"\n'),
                               ("header.csv", {"format": "csv"}, b"id,name\n")):
        dst = tmp_path / "out" / f"{name}.csv"
        r, doc = convert(command, staging, tmp_path / name, dst, spec, {"format": "csv"}, *STRATEGIES[strategy])
        assert r.code == 0, r.stderr
        assert dst.read_bytes() == header, name
        assert doc["files"][0]["rows"] == 0
        r, _ = convert(command, staging, tmp_path / name, dst, spec,
                       {"format": "csv", "options": {"has_header": False}}, *STRATEGIES[strategy])
        assert r.code == 0, r.stderr
        assert dst.read_bytes() == b"", name


NO_COLUMNS = "the source has no fields"
EMPTY_STRUCT = "a Parquet target cannot hold column '{}': a struct without fields"


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("lines, target, refused", [
    (b"{}\n{}\n", "parquet", "a Parquet target cannot hold rows without columns: " + NO_COLUMNS),
    (b"{}\n{}\n", "csv", "a CSV target cannot hold rows without columns: " + NO_COLUMNS),
    (b"{}\n{}\n", "ndjson", None),
    (b"{}\n{}\n", "avro", None),
    (b"", "parquet", None),
    (b"", "csv", None),
    (b'{"v":{}}\n{"v":{}}\n', "parquet", EMPTY_STRUCT.format("v")),
    (b'{"a":{"b":{}},"c":1}\n', "parquet", EMPTY_STRUCT.format("a.b")),
    (b'{"c":1,"l":[{}]}\n', "parquet", EMPTY_STRUCT.format("l.item")),
    (b'{"v":{}}\n{"v":{}}\n', "csv", None),
    (b'{"v":{}}\n{"v":{}}\n', "avro", None),
])
def test_rows_in_the_response_are_the_rows_in_the_target(command, tmp_path, staging, strategy, lines, target,
                                                         refused):
    """Rows without columns and structs without fields: a target that cannot
    hold them refuses them, naming the column, and writes nothing; any other
    target holds every row the response counts."""
    import json

    import fastavro
    import pyarrow.parquet as pq

    src = tmp_path / "in.ndjson"
    src.write_bytes(lines)
    dst = tmp_path / "out" / f"out.{EXTENSION[target]}"
    r, doc = convert(command, staging, src, dst, {"format": "ndjson"}, {"format": target}, *STRATEGIES[strategy])
    if refused:
        assert r.code == 201
        assert doc["error"] == f"{refused} (source {src.as_uri()})"
        assert not dst.parent.exists() or list(dst.parent.iterdir()) == []
        assert no_staging_files(staging)
        return
    assert r.code == 0, r.stderr
    data = dst.read_bytes()
    if target == "parquet":
        written = pq.read_table(dst).num_rows
    elif target == "avro":
        with open(dst, "rb") as f:
            written = len(list(fastavro.reader(f)))
    elif target == "ndjson":
        written = len([json.loads(line) for line in data.splitlines()])
    else:
        written = len(list(csv.reader(io.StringIO(data.decode())))) - (1 if data else 0)  # the header
    assert doc["files"][0]["rows"] == written == len(lines.splitlines())


def test_repeated_column_names_become_unique_in_every_target(command, tmp_path, staging):
    """A JSON object holds a key once (most readers keep the last value), and
    readers find a Parquet column by its name: the NDJSON and Parquet writers
    name columns as the Avro writer does, nested fields too."""
    import json

    import fastavro
    import pyarrow as pa
    import pyarrow.parquet as pq

    src = tmp_path / "in.csv"
    src.write_bytes(b"a,a,a_2,a,,\n1,2,3,4,5,6\n")
    r, _ = convert(command, staging, src, tmp_path / "out.ndjson", {"format": "csv"}, {"format": "ndjson"})
    assert r.code == 0, r.stderr
    [pairs] = [json.loads(line, object_pairs_hook=list) for line in (tmp_path / "out.ndjson").read_text().splitlines()]
    assert pairs == [("a", 1), ("a_2", 2), ("a_2_2", 3), ("a_3", 4), ("", 5), ("_2", 6)]

    r, _ = convert(command, staging, src, tmp_path / "out.avro", {"format": "csv"}, {"format": "avro"})
    assert r.code == 0, r.stderr
    with open(tmp_path / "out.avro", "rb") as f:
        names = [field["name"] for field in fastavro.reader(f).writer_schema["fields"]]
    assert names[:4] == [key for key, _ in pairs[:4]]  # Avro names differ only where "" is no name

    r, _ = convert(command, staging, src, tmp_path / "out.parquet", {"format": "csv"}, {"format": "parquet"})
    assert r.code == 0, r.stderr
    assert pq.read_table(tmp_path / "out.parquet").to_pylist() == [dict(pairs)]

    nested = pa.StructArray.from_arrays([pa.array([1]), pa.array([2])], fields=[pa.field("x", pa.int64())] * 2)
    in_list = pa.ListArray.from_arrays(pa.array([0, 1]), nested)
    in_map = pa.MapArray.from_arrays(pa.array([0, 1]), pa.array(["k"]), nested)
    table = pa.table([nested, in_list, in_map, pa.array([7])], names=["s", "l", "m", "s"])
    pq.write_table(table, tmp_path / "nested.parquet")
    r, _ = convert(command, staging, tmp_path / "nested.parquet", tmp_path / "nested.ndjson", {"format": "parquet"},
                   {"format": "ndjson"})
    assert r.code == 0, r.stderr
    line = (tmp_path / "nested.ndjson").read_text()
    x = [("x", 1), ("x_2", 2)]
    assert json.loads(line, object_pairs_hook=list) == [("s", x), ("l", [x]), ("m", [("k", x)]), ("s_2", 7)]

    # Parquet to Parquet goes through the writer when the codec changes.
    dst = tmp_path / "nested.parquet.zst"
    r, _ = convert(command, staging, tmp_path / "nested.parquet", dst, {"format": "parquet"}, {"format": "parquet"},
                   compress="zstd")
    assert r.code == 0, r.stderr
    got = pq.read_table(io.BytesIO(zstd.decompress(dst.read_bytes())))
    x = {"x": 1, "x_2": 2}
    assert got.to_pylist() == [{"s": x, "l": [x], "m": [("k", x)], "s_2": 7}]


@pytest.mark.parametrize("delimiter, shown", [("\n", "\\n"), ("\r", "\\r"), ('"', '"')])
def test_csv_target_delimiter_that_cannot_read_back_is_refused(command, tmp_path, staging, delimiter, shown):
    src = tmp_path / "in.csv"
    src.write_bytes(b"a,b\n1,2\n")
    dst = tmp_path / "never.csv"
    r, doc = convert(command, staging, src, dst, {"format": "csv"},
                     {"format": "csv", "options": {"delimiter": delimiter}})
    assert r.code == 201
    assert doc["error"] == (f"invalid csv options: delimiter of a target cannot be \\n, \\r or '\"', got '{shown}' "
                            f"(source {src.as_uri()})")
    assert not dst.exists()


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_excel_target_is_refused_with_nothing_written(command, tmp_path, staging, strategy):
    src = tmp_path / "in.csv"
    src.write_bytes(tables.csv_bytes())
    dst = tmp_path / "out.xlsx"
    r, doc = convert(command, staging, src, dst, {"format": "csv"}, {"format": "excel"}, *STRATEGIES[strategy])
    assert r.code == 201
    assert doc["error"] == f"format Excel is read-only and cannot be a conversion target (source {src.as_uri()})"
    assert not dst.exists()
    assert no_staging_files(staging)


def test_mislabelled_zstd_source_fails_at_once_and_leaves_no_target(command, tmp_path, staging):
    src = tmp_path / "in.csv.zstd"
    src.write_bytes(gzip.compress(tables.csv_bytes()))
    dst = tmp_path / "out.parquet"
    r, doc = convert(command, staging, src, dst, {"format": "csv"}, {"format": "parquet"}, decompress="zstd")
    assert r.code == 201
    assert doc["error"] == f"codec mismatch: declared Zstd, but the data is not Zstd (source {src.as_uri()})"
    assert "transient failure" not in log_text(tmp_path)  # not retried
    assert not dst.exists()
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("out")) == []

    # staged, the same source fails in the decoder instead, and leaves nothing either
    r, doc = convert(command, staging, src, dst, {"format": "csv"}, {"format": "parquet"}, "--staging-threshold-mb",
                     "0", decompress="zstd")
    assert r.code == 201
    assert doc["error"].startswith("io error:"), doc["error"]
    assert not dst.exists()
    assert no_staging_files(staging)


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("source, pack, shown, setting", [
    ("csv", zstd.compress, "zstd", "zstd"),
    ("ndjson", gzip.compress, "gzip", "gzip"),
    ("parquet", bz2.compress, "bzip2", "bzip"),
    ("avro", lzma.compress, "xz", "xz"),
    ("text", zlib.compress, "zlib", "zip"),
])
def test_compressed_source_read_as_it_is_fails_with_a_hint(command, tmp_path, staging, source, pack, shown, setting,
                                                            strategy):
    """`decompress: auto` knows no extension `.zst`: the source is read as it
    is, fails to decode, and the message says what its first bytes look like
    and what to set."""
    name = f"data.{EXTENSION[source]}.zst"
    spec, data, rows = tables.source(source, name)
    src = tmp_path / name
    src.write_bytes(pack(data))
    dst = tmp_path / "out.csv"
    r, doc = convert(command, staging, src, dst, spec, {"format": "csv"}, *STRATEGIES[strategy], decompress="auto")
    assert r.code == 201
    assert doc["error"].endswith(f" (source {src.as_uri()}; the source starts like {shown} data; "
                                 f"set decompress: {setting})"), doc["error"]
    assert not dst.exists()
    r, doc = convert(command, staging, src, dst, spec, {"format": "csv"}, *STRATEGIES[strategy], decompress=setting)
    assert r.code == 0, r.stderr
    tables.assert_rows("csv", dst.read_bytes(), rows)


def test_plain_source_that_fails_to_decode_gets_no_hint(command, tmp_path, staging):
    # "h" (0x68) is how a zlib header starts, the byte after it makes none
    for name, data in (("ragged.csv", b"a,b\n1,2\n3\n"), ("h.csv", b"h,b\n1,2\n3\n")):
        src = tmp_path / name
        src.write_bytes(data)
        r, doc = convert(command, staging, src, tmp_path / "out.csv", {"format": "csv"}, {"format": "csv"})
        assert r.code == 201
        assert "starts like" not in doc["error"] and doc["error"].endswith(f"(source {src.as_uri()})"), doc["error"]


def test_threshold_decides_between_memory_and_staging(command, tmp_path, staging):
    """A source of exactly the threshold is staged, one byte less is not: a
    gzip label on plain data tells them apart (the magic-number check in
    memory, the decoder when staged)."""
    body = tables.csv_bytes()
    for size, staged in ((1024 * 1024, True), (1024 * 1024 - 1, False)):
        src = tmp_path / f"in-{size}.csv"
        src.write_bytes(body + b"#" * (size - len(body)))
        r, doc = convert(command, staging, src, tmp_path / "o.parquet", {"format": "csv"}, {"format": "parquet"},
                         "--staging-threshold-mb", "1", decompress="gzip")
        assert r.code == 201
        assert doc["error"].startswith("io error:" if staged else "codec mismatch:"), (size, doc["error"])


@pytest.mark.parametrize("source, target", [("csv", "parquet"), ("parquet", "csv")],
                         ids=["source-expands", "output-grows"])
def test_pair_too_large_for_memory_once_decompressed_or_converted_goes_on_staged(command, tmp_path, staging, source,
                                                                                  target):
    """Below the threshold as stored, past it once decompressed (a gzip CSV
    file) or once encoded (CSV from a Parquet file): the pair is converted
    through staging files instead, and whole."""
    rows = [tables.ROWS[i % len(tables.ROWS)] for i in range(80000)]
    if source == "csv":
        data = gzip.compress(tables.csv_bytes(rows))
    else:
        data = tables.parquet_bytes(tables.arrow_table().take([i % len(tables.ROWS) for i in range(len(rows))]))
    assert len(data) < 1024 * 1024 < len(tables.csv_bytes(rows))
    src = tmp_path / f"in.{source}"
    src.write_bytes(data)
    dst = tmp_path / f"out.{target}.zstd"
    r, doc = convert(command, staging, src, dst, {"format": source}, {"format": target}, "--staging-threshold-mb",
                     "1", decompress="gzip" if source == "csv" else None, compress="zstd")
    assert r.code == 0, r.stderr
    assert "converting it through staging files" in log_text(tmp_path)
    assert doc["files"][0]["rows"] == len(rows)
    tables.assert_rows(target, zstd.decompress(dst.read_bytes()), rows)
    assert no_staging_files(staging)


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_parquet_target_of_more_row_groups_than_encode_at_once_keeps_the_row_order(command, tmp_path, staging,
                                                                                  strategy):
    """Row groups encode several at once and are appended as each is ready in
    turn: a target of six row groups holds every row in source order, with
    every row group but the last of the full length."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    rows = 5 * 1_048_576 + 123
    src = tmp_path / "in.csv"
    src.write_bytes(b"id,tag\n" + b"".join(f"{i},{'abcdefg'[i % 7]}\n".encode() for i in range(rows)))
    dst = tmp_path / "out.parquet"
    r, doc = convert(command, staging, src, dst, {"format": "csv"}, {"format": "parquet"}, *STRATEGIES[strategy])
    assert r.code == 0, r.stderr
    assert doc["files"][0]["rows"] == rows
    metadata = pq.ParquetFile(dst).metadata
    assert [metadata.row_group(g).num_rows for g in range(metadata.num_row_groups)] == [1_048_576] * 5 + [123]
    table = pq.read_table(dst)
    assert table.column("id").equals(pa.chunked_array([pa.array(range(rows), pa.int64())]))
    assert table.column("tag").to_pylist()[-8:] == ["abcdefg"[i % 7] for i in range(rows - 8, rows)]


def wide_csv(path):
    """30 columns of very different sizes (numbers, flags, long and short text)
    over more bytes of batches than one row group holds."""
    tails = []
    for k in range(97):
        fields = [str(k * 31 + j) if j % 3 else ("true" if (k + j) % 2 else "false") for j in range(1, 28)]
        tails.append(",".join(fields + [f"{k}.25", f"text {k} " + "x" * (k % 40)]))
    header = ",".join(["id"] + [f"c{j}" for j in range(1, 28)] + ["f", "t"])
    with open(path, "w") as out:
        out.write(header + "\n")
        for i in range(1_100_000):
            out.write(f"{i},{tails[i % 97]}\n")


def wide_ndjson(path):
    """20 fields, nested ones among them."""
    import json
    with open(path, "w") as out:
        for i in range(100_000):
            row = {f"n{j}": i * j for j in range(16)}
            row.update({"s": {"a": i, "b": f"b{i % 13}"}, "l": list(range(i % 5)), "t": f"t{i}", "u": None if i % 4 else i})
            out.write(json.dumps(row) + "\n")


@pytest.mark.parametrize("source", ["csv", "ndjson"])
def test_parquet_target_of_a_wide_table_reads_back_with_its_column_chunks_in_place(command, tmp_path, staging, source):
    """A wide table's row groups, converted on the staged path, are encoded in
    parts of their columns and stitched back: every column chunk lies right
    after the one before it, in schema order, with statistics and a page index,
    and the values read back."""
    import pyarrow.csv as pa_csv
    import pyarrow.json as pa_json
    import pyarrow.parquet as pq

    src = tmp_path / f"in.{source}"
    (wide_csv if source == "csv" else wide_ndjson)(src)
    dst = tmp_path / "out.parquet"
    r, doc = convert(command, staging, src, dst, {"format": source}, {"format": "parquet"}, "--staging-threshold-mb", "0")
    assert r.code == 0, r.stderr
    expected = pa_csv.read_csv(src) if source == "csv" else pa_json.read_json(src)
    file = pq.ParquetFile(dst)
    metadata = file.metadata
    assert metadata.num_rows == expected.num_rows
    if source == "csv":
        assert metadata.num_row_groups > 1
    size = dst.stat().st_size
    for g in range(metadata.num_row_groups):
        group = metadata.row_group(g)
        end = None
        for c in range(group.num_columns):
            chunk = group.column(c)
            assert chunk.path_in_schema == metadata.schema.column(c).path, (g, c)
            start = chunk.dictionary_page_offset if chunk.has_dictionary_page else chunk.data_page_offset
            assert start == (end if end is not None else start) and 4 <= start, (g, c)
            end = start + chunk.total_compressed_size
            assert end <= size, (g, c)
            assert chunk.is_stats_set and chunk.has_offset_index and chunk.has_column_index, (g, c)
        assert group.total_byte_size == sum(group.column(c).total_uncompressed_size for c in range(group.num_columns))
    table = file.read()
    assert table.column_names == expected.column_names
    for name in expected.column_names:
        assert table.column(name).to_pylist() == expected.column(name).to_pylist(), name


def mixed_table(rows):
    """Flat and nested columns, each with nulls, as pyarrow writes them."""
    import datetime
    import decimal

    import pyarrow as pa

    def nulled(values, every):
        return [None if i % every == 0 else v for i, v in enumerate(values)]

    return pa.table({
        "id": pa.array(range(rows), pa.int64()),
        "note": pa.array(nulled([f"note {i}, \"quoted\"" * (i % 4) for i in range(rows)], 7)),
        "amount": pa.array(nulled([decimal.Decimal(i) / 100 for i in range(rows)], 11), pa.decimal128(12, 2)),
        "at": pa.array(nulled([datetime.datetime(2024, 1, 1) + datetime.timedelta(seconds=i) for i in range(rows)], 13),
                       pa.timestamp("us", "UTC")),
        "flag": pa.array(nulled([i % 3 == 0 for i in range(rows)], 5)),
        "tags": pa.array(nulled([[f"t{k}" for k in range(i % 4)] for i in range(rows)], 9), pa.list_(pa.string())),
        "point": pa.array(nulled([{"x": i, "y": None if i % 2 else [float(i)]} for i in range(rows)], 17),
                          pa.struct([("x", pa.int32()), ("y", pa.list_(pa.float64()))])),
        "attrs": pa.array(nulled([[("k", i)] * (i % 3) for i in range(rows)], 19), pa.map_(pa.string(), pa.int64())),
    })


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("codec", ["snappy", "zstd", "none"])
def test_parquet_source_of_many_row_groups_reads_as_pyarrow_reads_it(command, tmp_path, staging, strategy, codec):
    """A pyarrow-written file of many row groups, its columns decoded in
    parallel (from the file itself when staged): the target holds what pyarrow
    reads from the source, row for row."""
    import json

    import pyarrow.parquet as pq

    src = tmp_path / "in.parquet"
    pq.write_table(mixed_table(30_000), src, row_group_size=4_000, compression=codec)
    expected = pq.read_table(src)
    dst = tmp_path / "out.parquet"
    r, doc = convert(command, staging, src, dst, {"format": "parquet"}, {"format": "parquet"}, *STRATEGIES[strategy],
                     compress="gzip")
    assert r.code == 0, r.stderr
    assert doc["files"][0]["rows"] == expected.num_rows
    got = pq.read_table(tables.pa.BufferReader(gzip.decompress(dst.read_bytes())))
    assert got.column_names == expected.column_names
    for name in expected.column_names:
        assert got.column(name).to_pylist() == expected.column(name).to_pylist(), name
    lines = tmp_path / "out.ndjson"
    r, _ = convert(command, staging, src, lines, {"format": "parquet"}, {"format": "ndjson"}, *STRATEGIES[strategy])
    assert r.code == 0, r.stderr
    rows = [json.loads(line) for line in lines.read_text().splitlines()]
    assert [row["id"] for row in rows] == list(range(expected.num_rows))
    assert [row.get("tags") for row in rows] == expected.column("tags").to_pylist()


def large_text_parquet(path, rows, value_bytes):
    """`rows` values of `value_bytes` bytes each, zstd: a small file whose pages
    each state one value's size uncompressed. The value is held once."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    value = pa.StringArray.from_buffers(1, pa.array([0, value_bytes], pa.int32()).buffers()[1],
                                        pa.py_buffer(b"v" * value_bytes))
    table = pa.table({"id": pa.chunked_array([pa.array([i]) for i in range(rows)]),
                      "v": pa.chunked_array([value] * rows)})
    pq.write_table(table, path, compression="zstd", use_dictionary=False)


def peak_of(tmp_path, staging, src, dst, target_format, *extra):
    """Runs a conversion; returns its exit code, standard error and peak resident MiB."""
    import subprocess

    import yaml
    from conftest import BINARY

    req, resp, peak = tmp_path / "peak-request.yaml", tmp_path / "peak-response.yaml", tmp_path / "peak"
    req.write_text(yaml.safe_dump({"pairs": [pair(src, dst)], "source_format": {"format": "parquet"},
                                   "target_format": {"format": target_format}}))
    resp.unlink(missing_ok=True)
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(peak), str(BINARY), "copy", "--request", str(req),
                           "--response", str(resp), *extra],
                          env={**os.environ, "TMPDIR": str(staging[0]), "QV_URI_WORK": str(tmp_path / "work")},
                          capture_output=True, text=True, timeout=300)
    return proc.returncode, proc.stderr, int(peak.read_text().split()[-1]) / 1024


@pytest.mark.skipif(SANITIZED, reason="peak memory under a sanitizer is not the program's")
@pytest.mark.parametrize("strategy", STRATEGIES)
def test_parquet_pages_past_their_bound_are_refused_before_they_are_decompressed(tmp_path, staging, strategy):
    """Three pages stating 136 MiB each, in a file of a few kB: refused with the
    limit named, holding far less than one such page."""
    src = tmp_path / "bomb.parquet"
    large_text_parquet(src, 3, (128 << 20) + (8 << 20))
    assert src.stat().st_size < 100_000
    dst = tmp_path / "out.ndjson"
    code, stderr, peak = peak_of(tmp_path, staging, src, dst, "ndjson", *STRATEGIES[strategy])
    assert code == 201, stderr
    assert "more than the limit of 134217728" in stderr
    assert peak < 128, peak
    assert not dst.exists()


@pytest.mark.skipif(SANITIZED, reason="peak memory under a sanitizer is not the program's")
@pytest.mark.parametrize("strategy", STRATEGIES)
def test_parquet_rows_past_their_bound_are_refused_before_they_are_decoded(tmp_path, staging, strategy):
    """A row group of one row of five 110 MiB texts (550 MiB once decoded,
    each page within its bound) after one of a short row: refused when the
    stream is made, naming the row group and the limit, holding far less
    than one such value."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    value_bytes = 110 << 20
    value = pa.StringArray.from_buffers(1, pa.array([0, value_bytes], pa.int32()).buffers()[1],
                                        pa.py_buffer(b"v" * value_bytes))
    src = tmp_path / "wide.parquet"
    names = [f"c{i}" for i in range(5)]
    with pq.ParquetWriter(src, pa.schema([(name, pa.string()) for name in names]), compression="zstd",
                          use_dictionary=False) as writer:
        writer.write_table(pa.table({name: ["short"] for name in names}))
        writer.write_table(pa.table({name: value for name in names}))
    assert src.stat().st_size < 200_000
    dst = tmp_path / "out.csv"
    code, stderr, peak = peak_of(tmp_path, staging, src, dst, "csv", *STRATEGIES[strategy])
    assert code == 201, stderr
    assert re.search(r"row group 1 states 57\d{7} bytes decoded for 1 row: 57\d{7} a row, "
                     r"more than the limit of 536870912 \(", stderr), stderr
    assert peak < 128, peak
    assert not dst.exists()


@pytest.mark.skipif(SANITIZED, reason="peak memory under a sanitizer is not the program's")
@pytest.mark.parametrize("strategy", STRATEGIES)
def test_parquet_batches_of_large_values_are_bounded_by_bytes(tmp_path, staging, strategy):
    """120 values of 8 MiB in one row group (960 MiB once decoded, a few kB
    stored) come in batches of a few values, not all at once (at once, they
    took 3 GiB). What is held is flat with the number of values (240 take
    as much): batches read ahead, texts being made, the allocator's spare."""
    import json

    src = tmp_path / "large.parquet"
    large_text_parquet(src, 120, 8 << 20)
    dst = tmp_path / "out.ndjson"
    code, stderr, peak = peak_of(tmp_path, staging, src, dst, "ndjson", *STRATEGIES[strategy])
    assert code == 0, stderr
    assert peak < 1024, peak
    with open(dst) as lines:
        ids = [json.loads(line)["id"] for line in lines]
    assert ids == list(range(120))


@pytest.mark.parametrize("page_size", [64 << 10, 3 << 20], ids=["small pages", "pages past the read size"])
def test_staged_parquet_source_of_large_column_chunks_reads_as_pyarrow_reads_it(command, tmp_path, staging, page_size):
    """A local file is read a piece of each column chunk at a time: chunks of
    several MiB, pages across the pieces or each larger than one, and a
    dictionary page give the rows pyarrow reads."""
    import random

    import pyarrow as pa
    import pyarrow.parquet as pq

    rows = 120_000
    draw = random.Random(7)
    table = pa.table({
        "id": pa.array(range(rows), pa.int64()),
        "note": pa.array([None if i % 13 == 0 else draw.randbytes(i % 31).hex() for i in range(rows)]),
        "kind": pa.array([f"kind {i % 5}" for i in range(rows)]),
        "amount": pa.array([i / 3 for i in range(rows)], pa.float64()),
    })
    src = tmp_path / "in.parquet"
    pq.write_table(table, src, row_group_size=60_000, data_page_size=page_size, compression="snappy",
                   use_dictionary=["kind"])
    assert pq.ParquetFile(src).metadata.row_group(0).column(1).total_compressed_size > 1 << 20
    dst = tmp_path / "out.csv"
    r, doc = convert(command, staging, src, dst, {"format": "parquet"}, {"format": "csv"}, *STRATEGIES["staged"])
    assert r.code == 0, r.stderr
    assert doc["files"][0]["rows"] == rows
    with open(dst, newline="") as f:
        records = list(csv.reader(f))
    assert records[0] == ["id", "note", "kind", "amount"]
    assert [int(r[0]) for r in records[1:]] == list(range(rows))
    assert [r[1] for r in records[1:]] == ["" if v is None else v for v in table.column("note").to_pylist()]
    assert [r[2] for r in records[1:]] == table.column("kind").to_pylist()
    assert [float(r[3]) for r in records[1:]] == table.column("amount").to_pylist()


def test_failed_conversion_keeps_the_previous_target(command, tmp_path, staging):
    src = tmp_path / "in.ndjson"
    src.write_bytes(b'{"a":1}\n{"a":2}\nnot json\n')
    dst = tmp_path / "out.csv"
    for extra in ([], ["--staging-threshold-mb", "0"]):
        dst.write_bytes(b"previous")
        r, doc = convert(command, staging, src, dst, {"format": "ndjson"}, {"format": "csv"}, *extra)
        assert r.code == 201, extra
        assert doc["error"].startswith("arrow error:"), doc["error"]
        assert dst.read_bytes() == b"previous"
        assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(("out", ".out"))) == ["out.csv"]
        assert no_staging_files(staging)


def test_find_copy_converts_and_keeps_its_cursor_across_runs(command, tmp_path, staging):
    folder = tmp_path / "in"
    folder.mkdir()
    out = tmp_path / "out"

    def drop(name, rows, day):
        path = folder / name
        path.write_bytes(gzip.compress(tables.csv_bytes(rows)))
        os.utime(path, (1767225600 + day * 86400,) * 2)  # 2026-01-01 plus `day` days

    drop("part-1.csv.gz", tables.ROWS[:2], 1)
    drop("part-2.csv.gz", tables.ROWS[2:], 2)
    request = {"source": {"uri": (folder / "part-*.csv.gz").as_uri()}, "target_dir": {"uri": out.as_uri()},
               "source_format": {"format": "csv"}, "target_format": {"format": "parquet"},
               "decompress": "auto", "compress": "zstd", "initial_lastmod": "2026-01-01T00:00:00Z"}
    r, doc = command("find-copy", request, env={"TMPDIR": str(staging[0])})
    assert r.code == 0, r.stderr
    assert [(f["to"].rsplit("/", 1)[1], f["rows"]) for f in doc["files"]] == [("part-1.parquet.zstd", 2),
                                                                              ("part-2.parquet.zstd", 3)]
    tables.assert_rows("parquet", zstd.decompress((out / "part-1.parquet.zstd").read_bytes()), tables.ROWS[:2])

    drop("part-3.csv.gz", tables.ROWS[:1], 3)
    request["lastmod_info"] = doc["lastmod_info"]
    r, doc = command("find-copy", request, env={"TMPDIR": str(staging[0])})
    assert r.code == 0, r.stderr
    assert [(f["from"].rsplit("/", 1)[1], f["rows"]) for f in doc["files"]] == [("part-3.csv.gz", 1)]
    tables.assert_rows("parquet", zstd.decompress((out / "part-3.parquet.zstd").read_bytes()), tables.ROWS[:1])
    assert sorted(p.name for p in out.iterdir()) == ["part-1.parquet.zstd", "part-2.parquet.zstd",
                                                    "part-3.parquet.zstd"]
