"""copy on the local disk: byte moves through every codec, failures, admission."""
import gzip
import os
import subprocess
import threading
import time

import pytest
from places import special_nodes

# codec name in a request -> command that decompresses standard input to standard output
CODEC_TOOLS = {
    "gzip": ["gzip", "-dc"],
    "deflate": ["gzip", "-dc"],
    "bzip": ["bzip2", "-dc"],
    "xz": ["xz", "-dc"],
    "zstd": ["zstd", "-dc"],
    "lz4": ["lz4", "-dc"],
    "brotli": ["brotli", "-dc"],
}
TOOL_COMPRESS = {
    "gz": ["gzip", "-c"],
    "bz2": ["bzip2", "-c"],
    "xz": ["xz", "-c"],
    "zstd": ["zstd", "-c", "-q"],
    "lz4": ["lz4", "-c", "-q"],
    "br": ["brotli", "-c"],
}


def pipe(cmd, data):
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def uri(path):
    return f"file://{path}"


def payload(n=300_000):
    return b"".join(b"%d,city-%d,%d\n" % (i, i % 97, i * 7) for i in range(n // 16))


@pytest.mark.parametrize("codec", sorted(CODEC_TOOLS))
def test_compress_with_every_codec(command, tmp_path, codec):
    data = payload()
    src = tmp_path / "data.csv"
    src.write_bytes(data)
    dst = tmp_path / "out" / "nested" / f"data.csv.{codec}"
    r, doc = command("copy", {"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(dst)}}], "compress": codec})
    assert r.code == 0, r.stderr
    assert pipe(CODEC_TOOLS[codec], dst.read_bytes()) == data
    (copied,) = doc["files"]
    assert copied["size"] == dst.stat().st_size
    assert "rows" not in copied
    assert copied["last_modified"] == copied["ended_at"] and copied["started_at"] <= copied["ended_at"]


@pytest.mark.parametrize("ext", sorted(TOOL_COMPRESS))
def test_decompress_auto_by_extension(command, tmp_path, ext):
    data = payload(50_000)
    src = tmp_path / f"data.CSV.{ext.upper()}"
    src.write_bytes(pipe(TOOL_COMPRESS[ext], data))
    dst = tmp_path / "plain.csv"
    r, doc = command("copy", {"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(dst)}}], "decompress": "auto"})
    assert r.code == 0, r.stderr
    assert dst.read_bytes() == data
    assert doc["files"][0]["size"] == len(data)  # the target's size, after decompression


def test_zlib_round_trip_and_recompression(command, tmp_path):
    import zlib

    data = payload(40_000)
    src = tmp_path / "a.csv"
    src.write_bytes(data)
    mid = tmp_path / "a.csv.zlib"
    out = tmp_path / "a.csv.xz"
    r, _ = command("copy", {"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(mid)}}], "compress": "zip"})
    assert r.code == 0, r.stderr
    assert zlib.decompress(mid.read_bytes()) == data
    r, _ = command("copy", {"pairs": [{"from": {"uri": uri(mid)}, "to": {"uri": uri(out)}}],
                            "decompress": "auto", "compress": "auto"})
    assert r.code == 0, r.stderr
    assert pipe(["xz", "-dc"], out.read_bytes()) == data


def test_none_is_no_codec_on_either_side(command, tmp_path):
    """`none`, as --help lists it, reads and writes the bytes as they are,
    whatever the file names say; in a conversion too."""
    data = gzip.compress(payload(20_000))
    src = tmp_path / "data.csv.gz"
    src.write_bytes(data)
    dst = tmp_path / "copy.csv.zst"
    r, doc = command("copy", {"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(dst)}}],
                              "decompress": "none", "compress": "none"})
    assert r.code == 0, r.stderr
    assert dst.read_bytes() == data and doc["files"][0]["size"] == len(data)
    plain = tmp_path / "plain.csv"
    plain.write_bytes(b"a,b\n1,2\n")
    out = tmp_path / "out.ndjson.gz"
    r, _ = command("copy", {"pairs": [{"from": {"uri": uri(plain)}, "to": {"uri": uri(out)}}],
                            "source_format": {"format": "csv"}, "target_format": {"format": "ndjson"},
                            "decompress": "none", "compress": "none"})
    assert r.code == 0, r.stderr
    assert out.read_bytes() == b'{"a":1,"b":2}\n'


def test_empty_source(command, tmp_path):
    src = tmp_path / "empty.csv"
    src.write_bytes(b"")
    dst = tmp_path / "empty.csv.gz"
    r, doc = command("copy", {"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(dst)}}], "compress": "gzip"})
    assert r.code == 0, r.stderr
    assert gzip.decompress(dst.read_bytes()) == b""


def test_three_pairs_middle_fails(command, tmp_path):
    srcs = [tmp_path / f"s{i}.txt" for i in range(3)]
    srcs[0].write_text("zero")
    srcs[2].write_text("two")
    dsts = [tmp_path / f"d{i}.txt" for i in range(3)]
    pairs = [{"from": {"uri": uri(s)}, "to": {"uri": uri(d)}} for s, d in zip(srcs, dsts)]
    r, doc = command("copy", {"pairs": pairs})
    assert r.code == 201
    assert dsts[0].read_text() == "zero" and dsts[2].read_text() == "two"
    assert not dsts[1].exists()
    assert list(doc) == ["error"] and "s1.txt" in doc["error"]
    assert r.stderr == f"qv_ruzezivadev2 error: {doc['error']}\n"


def test_corrupt_source_leaves_no_target(command, tmp_path):
    data = payload(3_000_000)
    good = gzip.compress(data)
    src = tmp_path / "broken.csv.gz"
    src.write_bytes(good[: len(good) // 2] + b"\x00garbage" * 1000)
    dst = tmp_path / "out.csv"
    dst.write_bytes(b"previous content")
    r, doc = command("copy", {"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(dst)}}], "decompress": "gzip"})
    assert r.code == 201
    assert doc["error"].startswith("io error:")
    assert dst.read_bytes() == b"previous content"  # never replaced by a partial file
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("out")) == ["out.csv"]


def test_request_refusals_before_any_io(command, tmp_path):
    src = tmp_path / "missing.csv"
    dst = tmp_path / "t.parquet"
    pair = [{"from": {"uri": uri(src)}, "to": {"uri": uri(dst)}}]
    cases = [
        ({"target_format": {"format": "parquet"}},
         "both source_format and target_format are required to convert (or neither, for a byte copy)"),
        ({"source_format": {"format": "excel"}, "target_format": {"format": "csv"}, "decompress": "gzip"},
         "a Excel source cannot be decompressed (declared Gzip): it is already a container format \u2014 drop the "
         "decompress option"),
        ({"source_format": {"format": "ebcdic"}, "target_format": {"format": "csv"}},
         "an ebcdic source needs a format options block naming its `copybook`"),
        ({"source_format": {"format": "ebcdic", "options": {"copybook": "01 REC.\n   05 A PIC X(4.\n"}},
          "target_format": {"format": "csv"}}, "copybook: "),
    ]
    for extra, message in cases:
        r, doc = command("copy", {"pairs": pair, **extra})
        assert r.code == 201, extra
        assert doc["error"].startswith(message), doc["error"]
        assert not dst.exists()


def test_locations_that_do_not_resolve(command, tmp_path):
    cases = [
        ({"uri": "relative/path.csv"}, "invalid uri 'relative/path.csv': "),
        ({"uri": "ftp://host/x"}, "unsupported uri scheme: 'ftp'"),
        ({"uri": f"file://{tmp_path}/x", "configs": {"region": "x"}}, "unknown config key for file: 'region'"),
        ({"uri": "s3://bucket/x", "configs": {"region": "us-east-1"}},
         "missing required config for s3: access_key_id + secret_access_key (or anonymous)"),
        ({"uri": "az://container/x", "configs": {"account_name": "a"}},
         "missing required config for azure: account_key or sas_token"),
        ({"uri": "gs://bucket/x"}, "missing required config for gcs: service_account_key or service_account"),
    ]
    for source, message in cases:
        r, doc = command("copy", {"pairs": [{"from": source, "to": {"uri": uri(tmp_path / 'never')}}]})
        assert r.code == 201
        assert doc["error"].startswith(message), doc["error"]


@pytest.mark.parametrize("name", ["a.csv\n", "a\tb.csv", "a.csv ", "a b.csv"])
def test_white_space_in_a_uri_is_refused(command, tmp_path, name):
    """URL parsing drops tabs, line breaks and white space at the ends: the file
    would be written under another name than the one the response shows."""
    src = tmp_path / "in.csv"
    src.write_bytes(b"x\n")
    r, doc = command("copy", {"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(tmp_path / "out" / name)}}]})
    assert r.code == 201
    assert doc["error"].startswith(f"invalid uri '{uri(tmp_path / 'out')}/"), doc["error"]
    assert doc["error"].endswith("it contains white space or a control character; write such characters "
                                 f"percent-encoded (a space as %20) (source {uri(src)})")
    assert "\n" not in doc["error"] and "\t" not in doc["error"]
    assert not (tmp_path / "out").exists()


def test_local_read_error_is_io_and_not_retried(command, tmp_path):
    """A failing disk (here the process's own memory read at offset 0, an EIO)
    is an I/O error, reported after one attempt."""
    target = tmp_path / "out.bin"
    r, doc = command("copy", {"pairs": [{"from": {"uri": "file:///proc/self/mem"}, "to": {"uri": uri(target)}}]})
    assert r.code == 201
    assert doc["error"] == ("io error: read failed for /proc/self/mem: Input/output error (os error 5) "
                            "(source file:///proc/self/mem)")
    logs = "".join(path.read_text() for path in (tmp_path / "work").rglob("*.log"))
    assert "transient failure" not in logs + r.stdout + r.stderr
    assert not target.exists()


@pytest.mark.parametrize("formats", [{}, {"source_format": {"format": "csv"}, "target_format": {"format": "parquet"}}])
def test_only_regular_files_are_local_sources(command, tmp_path, formats):
    """A device never ends and a FIFO without a writer never opens: both are
    refused at once, for byte copies and conversions alike."""
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    (tmp_path / "zeros.csv").symlink_to("/dev/zero")
    target = tmp_path / "out" / "data.bin"
    for source, kind in [("/dev/zero", "a character device"), (tmp_path / "zeros.csv", "a character device"),
                         (fifo, "a FIFO")]:
        r, doc = command("copy", {"pairs": [{"from": {"uri": uri(source)}, "to": {"uri": uri(target)}}], **formats})
        assert r.code == 201, r.stderr
        assert f"failed for {source}: not a regular file but {kind} (source {uri(source)})" in doc["error"]
        assert not (tmp_path / "out").exists() or list((tmp_path / "out").iterdir()) == []


@pytest.mark.parametrize("formats", [{}, {"source_format": {"format": "csv"}, "target_format": {"format": "csv"}}])
def test_only_regular_files_are_local_targets(command, tmp_path, formats):
    """A rename over a device, a FIFO or a socket would replace the node with the
    output: a target that exists and is not a regular file is refused at once
    (by byte copies and conversions alike), and the node stays as it was."""
    source = tmp_path / "in.csv"
    source.write_text("a,b\n1,2\n")
    nodes = special_nodes(tmp_path / "nodes")
    for target, (kind, is_kind) in nodes.items():
        r, doc = command("copy", {"pairs": [{"from": {"uri": uri(source)}, "to": {"uri": uri(target)}}], **formats})
        assert r.code == 201, (target, r.stderr)
        assert f"write failed for {target}: not a regular file but {kind}" in doc["error"], doc
        assert is_kind(os.stat(target).st_mode), target
    assert sorted(p.name for p in (tmp_path / "nodes").iterdir()) == sorted(p.name for p in nodes)
    # a regular file is replaced as before
    plain = tmp_path / "nodes" / "plain.csv"
    plain.write_text("old\n")
    r, doc = command("copy", {"pairs": [{"from": {"uri": uri(source)}, "to": {"uri": uri(plain)}}], **formats})
    assert r.code == 0, r.stderr
    assert plain.read_text() == "a,b\n1,2\n"


@pytest.mark.parametrize("limits,pairs,expected", [((), 16, 8), (("--max-staged", "0", "--max-streaming", "0"), 4, 1),
                                                   (("--max-streaming", "3"), 8, 3)])
def test_admission_bounds_concurrent_copies(qv, tmp_path, limits, pairs, expected):
    """Brotli at quality 11 makes each copy last a while; an unfinished local
    target is a hidden sibling in the target folder, so the number of hidden
    files there is the number of copies in flight."""
    import random

    import yaml

    rng = random.Random(5)
    out = tmp_path / "out"
    out.mkdir()
    request = []
    for i in range(pairs):
        src = tmp_path / f"s{i}.csv"
        src.write_bytes(b"".join(b"%d,%d,%s\n" % (rng.randrange(10**9), j, rng.choice([b"ab", b"cd", b"ef"]))
                                 for j in range(25_000)))
        request.append({"from": {"uri": uri(src)}, "to": {"uri": uri(out / f"s{i}.csv.br")}})
    req = tmp_path / "req.yaml"
    req.write_text(yaml.safe_dump({"pairs": request, "compress": "brotli"}))
    result = {}
    runner = threading.Thread(
        target=lambda: result.update(r=qv("copy", "--request", req, "--response", tmp_path / "resp.yaml", *limits)))
    runner.start()
    peak = 0
    while runner.is_alive():
        peak = max(peak, sum(1 for name in os.listdir(out) if name.startswith(".")))
        time.sleep(0.005)
    runner.join()
    assert result["r"].code == 0, result["r"].stderr
    assert min(2, expected) <= peak <= expected
    assert len(os.listdir(out)) == pairs


def test_longest_target_names(command, tmp_path):
    """The hidden sibling a local target is written through must fit whenever
    the target's own name fits (255 bytes)."""
    src = tmp_path / "src.csv"
    src.write_bytes(b"a,b\n1,2\n")
    out = tmp_path / "out"
    names = ["n" * 214, "n" * 215, "n" * 251 + ".csv", "\u20ac" * 85]  # the last: 255 bytes of 3-byte characters
    pairs = [{"from": {"uri": uri(src)}, "to": {"uri": (out / name).as_uri()}} for name in names]
    r, doc = command("copy", {"pairs": pairs})
    assert r.code == 0, r.stderr
    assert sorted(os.listdir(out)) == sorted(names)
    assert all((out / name).read_bytes() == b"a,b\n1,2\n" for name in names)


def test_pairs_that_would_write_one_target_are_refused_before_any_io(command, tmp_path):
    src = [tmp_path / "a.csv", tmp_path / "b.csv"]
    for i, path in enumerate(src):
        path.write_text(f"{i}\n")
    out = tmp_path / "out"
    out.mkdir()
    (tmp_path / "link").symlink_to(out)
    target = out / "t.csv"
    spellings = [
        uri(target),
        uri(target).replace("t.csv", "%74.csv"),  # percent-encoded
        uri(tmp_path / "link" / "t.csv"),  # through a symbolic link to the folder
        uri(out / "sub" / ".." / "t.csv"),  # dot segments
    ]
    for other in spellings:
        pairs = [{"from": {"uri": uri(src[0])}, "to": {"uri": uri(target)}},
                 {"from": {"uri": uri(src[1])}, "to": {"uri": other}}]
        r, doc = command("copy", {"pairs": pairs})
        assert r.code == 201, other
        assert doc["error"] == (f"the pairs from '{uri(src[0])}' and '{uri(src[1])}' would both be written to "
                                f"'{other}'; nothing was copied")
        assert os.listdir(out) == []


def test_pair_writing_its_own_source_is_refused_before_any_io(command, tmp_path):
    src = tmp_path / "in" / "a.csv"
    src.parent.mkdir()
    src.write_text("precious\n")
    (tmp_path / "link").symlink_to(src.parent)
    other = tmp_path / "b.csv"
    other.write_text("b\n")
    for target in (uri(src), uri(tmp_path / "link" / "a.csv"), uri(src).replace("a.csv", "%61.csv")):
        # the pair before it is not copied either
        pairs = [{"from": {"uri": uri(other)}, "to": {"uri": uri(tmp_path / "out" / "b.csv")}},
                 {"from": {"uri": uri(src)}, "to": {"uri": target}}]
        for formats in ({}, {"source_format": {"format": "csv"}, "target_format": {"format": "ndjson"}}):
            r, doc = command("copy", {"pairs": pairs, "compress": "gzip", **formats})
            assert r.code == 201, target
            assert doc["error"] == (f"the pair from '{uri(src)}' would write its target onto its own source; "
                                    "nothing was copied")
            assert src.read_text() == "precious\n"
            assert not (tmp_path / "out").exists()


def test_pair_writing_the_response_file_is_refused(qv, tmp_path):
    import yaml

    src = tmp_path / "data.csv"
    src.write_text("precious\n")
    resp = tmp_path / "resp.yaml"
    req = tmp_path / "req.yaml"
    req.write_text(yaml.safe_dump({"pairs": [{"from": {"uri": uri(src)}, "to": {"uri": uri(resp)}}]}))
    r = qv("copy", "--request", req, "--response", resp)
    assert r.code == 201
    message = f"the pair from '{uri(src)}' would write the response file '{resp}'; nothing was copied"
    assert yaml.safe_load(resp.read_text()) == {"error": message}
    assert src.read_text() == "precious\n"


def test_pair_errors_name_their_source(command, tmp_path):
    packed = gzip.compress(payload(20_000))
    cut = tmp_path / "cut.csv.gz"
    cut.write_bytes(packed[: len(packed) // 2])
    ok = tmp_path / "ok.csv"
    ok.write_text("fine\n")
    missing = tmp_path / "missing.csv"
    cases = [
        ({"from": {"uri": uri(cut)}, "to": {"uri": uri(tmp_path / "a.csv")}}, {"decompress": "gzip"},
         f"io error: gzip decoder: unexpected end of compressed data (source {uri(cut)})"),
        ({"from": {"uri": uri(ok)}, "to": {"uri": "s3://bucket/x.csv"}}, {},
         f"missing required config for s3: access_key_id + secret_access_key (or anonymous) (source {uri(ok)})"),
        # a message that shows the source already is left as it is
        ({"from": {"uri": uri(missing) + "?v=1"}, "to": {"uri": uri(tmp_path / "b.csv")}}, {},
         f"invalid uri '{uri(missing)}?<redacted>': file locations take no query string; write a '?' in a name or "
         "wildcard as %3F"),
    ]
    for pair, extra, message in cases:
        r, doc = command("copy", {"pairs": [pair], **extra})
        assert r.code == 201
        assert doc["error"] == message
