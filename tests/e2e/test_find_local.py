"""find and find-copy on the local disk: matching, ordering, the cursor across runs, target names, purge."""
import base64
import gzip
import json
import os

import pytest

DAY = 86400
T0 = 1767225600  # 2026-01-01T00:00:00Z


def uri(path):
    return f"file://{path}"


def make(folder, name, data=b"x", day=1):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    os.utime(path, (T0 + day * DAY, T0 + day * DAY))
    return path


def decode_cursor(text):
    return json.loads(base64.b64decode(text + "=" * (-len(text) % 4)))


@pytest.fixture
def folder(tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    return src


def test_find_matches_orders_and_skips_subfolders(command, folder):
    make(folder, "data-003.csv.gz", day=3)
    make(folder, "data-001.csv.gz", day=1)
    make(folder, "data-002.csv.gz", day=2)
    make(folder, "Data-004.csv.gz", day=4)
    make(folder, "data-005.csv.gz.bak", day=5)
    make(folder, "sub/data-006.csv.gz", day=6)
    make(folder, "data-.csv.gz", day=7)
    r, doc = command("find", {"source": {"uri": uri(folder / "data-*.csv.gz")}})
    assert r.code == 0, r.stderr
    assert [f["uri"].rsplit("/", 1)[1] for f in doc["files"]] == [
        "data-001.csv.gz", "data-002.csv.gz", "data-003.csv.gz", "data-.csv.gz"]
    assert doc["files"][0]["uri"] == uri(folder / "data-001.csv.gz")
    assert doc["files"][0]["size"] == 1
    assert str(doc["files"][0]["last_modified"]).startswith("2026-01-02")
    assert "lastmod_info" not in doc


def test_find_cursor_across_runs(command, folder):
    for day in range(1, 4):
        make(folder, f"f{day}.txt", day=day)
    r, doc = command("find", {"source": {"uri": uri(folder / "f*.txt")}, "initial_lastmod": "2026-01-03T00:00:00+01:00"})
    assert r.code == 0, r.stderr
    assert [f["uri"].rsplit("/", 1)[1] for f in doc["files"]] == ["f2.txt", "f3.txt"]
    cursor = decode_cursor(doc["lastmod_info"])
    assert cursor["version"] == 2 and cursor["initial"] == "2026-01-02T23:00:00Z"
    # the entry belongs to the folder and the pattern
    assert cursor["entries"] == {f"file  {folder}/f*.txt": {"lastmod": "2026-01-04T00:00:00Z", "names": ["f3.txt"]}}
    make(folder, "f4.txt", day=3)  # same time as f3: new name, accepted
    make(folder, "f5.txt", day=9)
    r, doc2 = command("find", {"source": {"uri": uri(folder / "f*.txt")}, "lastmod_info": doc["lastmod_info"]})
    assert [f["uri"].rsplit("/", 1)[1] for f in doc2["files"]] == ["f4.txt", "f5.txt"]
    r, doc3 = command("find", {"source": {"uri": uri(folder / "f*.txt")}, "lastmod_info": doc2["lastmod_info"]})
    assert doc3["files"] == []


def test_cursor_of_the_first_version_still_finds(command, folder, tmp_path):
    """A cursor handed out before its entries named their folder finds as it
    did; it records no copies, so a purge with it deletes nothing."""
    for day in range(1, 4):
        make(folder, f"f{day}.txt", day=day)
    old = encode_cursor('{"initial":"2026-01-01T00:00:00Z","entries":{"f*.txt":'
                        '{"lastmod":"2026-01-03T00:00:00Z","names":["f2.txt"]}}}')
    r, doc = command("find", {"source": {"uri": uri(folder / "f*.txt")}, "lastmod_info": old})
    assert r.code == 0, r.stderr
    assert [f["uri"].rsplit("/", 1)[1] for f in doc["files"]] == ["f3.txt"]
    r, doc = command("find-copy", {"source": {"uri": uri(folder / "f*.txt")}, "target_dir": {"uri": uri(tmp_path / "o")},
                                   "lastmod_info": old, "purge": True})
    assert r.code == 0, r.stderr
    assert doc["purged"]["deleted"] == [] and sorted(os.listdir(folder)) == ["f1.txt", "f2.txt", "f3.txt"]


def encode_cursor(text):
    return base64.b64encode(text.encode()).decode().rstrip("=")


@pytest.mark.parametrize("cursor,problem", [
    ("@@@", ""), ("eyJ2IjoxfQ==", ""), ("eyJ2IjoxfQ", ""),
    (encode_cursor('{"initial":"2026-01-01T00:00:00Z","entries":{},"initial":"2030-01-01T00:00:00Z"}'),
     "duplicate key 'initial'"),
    (encode_cursor('{"initial":"2026-01-01T00:00:00Z","entries":{},"x":' + "[" * 100_000 + "]" * 100_000 + "}"),
     "nested deeper than 16 levels"),
])
def test_bad_cursor(command, folder, cursor, problem):
    r, doc = command("find", {"source": {"uri": uri(folder / "*")}, "lastmod_info": cursor})
    assert r.code == 201
    assert doc["error"].startswith("invalid lastmod cursor: " + problem)


@pytest.mark.parametrize("last", ["/", "/.", "/..", "/%2e"])
def test_source_without_file_name(command, folder, last):
    """A path that ends in a folder, also through a dot segment, never searches its parent."""
    make(folder / "m", "a.csv")
    r, doc = command("find", {"source": {"uri": uri(folder / "m") + last}})
    assert r.code == 201, doc
    assert doc["error"] == f"source uri has no file name (a wildcard is required): '{uri(folder / 'm')}{last}'"


def test_raw_question_mark_is_refused_with_the_way_to_write_it(command, folder):
    make(folder, "data-001.csv")
    r, doc = command("find", {"source": {"uri": uri(folder) + "/data-00?.csv"}})
    assert r.code == 201
    assert doc["error"] == (f"invalid uri '{uri(folder)}/data-00?<redacted>': file locations take no query string; "
                            "write a '?' in a name or wildcard as %3F")
    r, doc = command("find", {"source": {"uri": uri(folder) + "/data-00%3F.csv"}})
    assert r.code == 0, r.stderr
    assert [f["uri"] for f in doc["files"]] == [uri(folder) + "/data-001.csv"]


@pytest.mark.parametrize(
    "target_format,compress,expected",
    [
        ({"format": "parquet"}, None, "data-001.parquet"),
        ({"format": "parquet"}, "gzip", "data-001.parquet.gz"),
        (None, "gzip", "data-001.csv.gz"),
        ({"format": "ndjson"}, "auto", "data-001.ndjson"),
        ({"format": "avro"}, "zstd", "data-001.avro.zstd"),
    ],
)
def test_find_copy_target_names(command, folder, tmp_path, target_format, compress, expected):
    make(folder, "data-001.csv.gz", gzip.compress(b"a,b\n1,2\n"))
    request = {"source": {"uri": uri(folder / "data-*.csv.gz")}, "target_dir": {"uri": uri(tmp_path / "out")}}
    if target_format:
        request.update(source_format={"format": "csv"}, target_format=target_format, decompress="auto")
    if compress:
        request["compress"] = compress
    r, doc = command("find-copy", request)
    assert r.code == 0, r.stderr
    assert doc["files"][0]["to"] == uri(tmp_path / "out" / expected)
    assert (tmp_path / "out" / expected).is_file()


def test_find_copy_with_cursor_and_purge(command, folder, tmp_path):
    for day in range(1, 6):
        make(folder, f"part-{day}.csv", f"row {day}\n".encode(), day=day)
    out = tmp_path / "out"
    for target in (uri(out), uri(out) + "/"):  # with or without a final slash: the same targets
        request = {"source": {"uri": uri(folder / "part-*.csv")}, "target_dir": {"uri": target},
                   "initial_lastmod": "2026-01-01T00:00:00Z", "max_files": 2, "purge": True, "compress": "gzip"}
        r, doc = command("find-copy", request)
        assert r.code == 0, r.stderr
        assert [f["to"] for f in doc["files"]] == [uri(out / "part-1.csv"), uri(out / "part-2.csv")]
        assert doc["purged"] == {"deleted": [], "failed": []}
    assert gzip.decompress((out / "part-1.csv").read_bytes()) == b"row 1\n"

    request.update(lastmod_info=doc["lastmod_info"])
    r, doc = command("find-copy", request)
    assert r.code == 0, r.stderr
    assert [f["from"].rsplit("/", 1)[1] for f in doc["files"]] == ["part-3.csv", "part-4.csv"]
    # the purge removes what earlier runs processed, never what this run copied
    assert doc["purged"]["deleted"] == [uri(folder / "part-1.csv"), uri(folder / "part-2.csv")]
    assert sorted(os.listdir(folder)) == ["part-3.csv", "part-4.csv", "part-5.csv"]


def test_find_copy_without_cursor_purges_nothing(command, folder, tmp_path):
    make(folder, "a.txt")
    r, doc = command("find-copy", {"source": {"uri": uri(folder / "*.txt")}, "target_dir": {"uri": uri(tmp_path / "o")},
                                   "purge": True})
    assert r.code == 0, r.stderr
    assert doc["purged"] == {"deleted": [], "failed": []}
    assert "lastmod_info" not in doc
    assert (folder / "a.txt").exists()


def test_names_are_percent_encoded_and_collisions_refused(command, folder, tmp_path):
    make(folder, "a b#1.csv", b"odd name")
    r, doc = command("find-copy", {"source": {"uri": uri(folder / "*.csv")}, "target_dir": {"uri": uri(tmp_path / "o")}})
    assert r.code == 0, r.stderr
    assert doc["files"][0]["from"] == uri(folder) + "/a%20b%231.csv"
    assert (tmp_path / "o" / "a b#1.csv").read_bytes() == b"odd name"

    # data.csv.gz and data.csv would both become data.parquet: refused before anything is copied
    make(folder, "data.csv.gz", gzip.compress(b"x\n1\n"), day=2)
    make(folder, "data.csv", b"x\n1\n", day=3)
    r, doc = command("find-copy", {"source": {"uri": uri(folder / "data*")}, "target_dir": {"uri": uri(tmp_path / "p")},
                                   "source_format": {"format": "csv"}, "target_format": {"format": "parquet"},
                                   "decompress": "auto"})
    assert r.code == 201
    assert "would both be written to" in doc["error"] and "nothing was copied" in doc["error"]
    assert not (tmp_path / "p").exists()


def test_entries_that_cannot_be_looked_at_are_left_out(command, folder, tmp_path):
    """A dangling link or a link loop in the folder, matched or not, is left out
    of the listing; it never fails find or find-copy."""
    make(folder, "a.csv", b"kept\n")
    (folder / "gone.csv").symlink_to(folder / "nowhere.csv")
    (folder / "loop.txt").symlink_to(folder / "loop.txt")
    (folder / "zz-dangling").symlink_to(tmp_path / "missing")
    for pattern in ("*.csv", "*"):
        r, doc = command("find", {"source": {"uri": uri(folder / pattern)}})
        assert r.code == 0, r.stderr
        assert [f["uri"] for f in doc["files"]] == [uri(folder / "a.csv")]
    r, doc = command("find-copy", {"source": {"uri": uri(folder / "*")}, "target_dir": {"uri": uri(tmp_path / "o")}})
    assert r.code == 0, r.stderr
    assert (tmp_path / "o" / "a.csv").read_bytes() == b"kept\n"


def test_an_unusable_name_is_skipped_with_a_warning_that_shows_it(command, folder, tmp_path):
    """A name no URI can bring back (not UTF-8, a control character) is left out
    with a warning per name, the name escaped, so the one left out can be found."""
    make(folder, "ok.csv")
    odd = {b"bad\xff.csv": r'"bad\xff.csv"', b"tab\there.csv": r'"tab\there.csv"',
           b"line\nbreak.csv": r'"line\nbreak.csv"', b"esc\x1b[2J.csv": r'"esc\u{1b}[2J.csv"'}
    for name in odd:
        open(os.fsencode(folder) + b"/" + name, "wb").close()
    r, doc = command("find", {"source": {"uri": uri(folder / "*.csv")}})
    assert r.code == 0, r.stderr
    assert [f["uri"] for f in doc["files"]] == [uri(folder / "ok.csv")]
    log = (tmp_path / "work" / "log" / "qv.log").read_text()
    warnings = sorted(line.split("WARN ", 1)[1] for line in log.splitlines() if "unusable name" in line)
    assert warnings == sorted(f"qv_zederud::ruzezivadev2::io: transporter: skipping file with an unusable name "
                              f"{shown} in {folder}" for shown in odd.values())


def test_find_copy_into_its_own_source_folder(command, folder):
    """With the source folder as the target folder, the files this run writes
    as targets are no sources: a conversion never reads its own output, a byte
    copy never rewrites a file onto itself, and the purge never deletes one."""
    make(folder, "a.csv", b"x,y\n1,2\n", day=1)
    request = {"source": {"uri": uri(folder) + "/*"}, "target_dir": {"uri": uri(folder)},
               "source_format": {"format": "csv"}, "target_format": {"format": "ndjson"},
               "initial_lastmod": "2026-01-01T00:00:00Z", "purge": True}
    copied = []
    for _ in range(3):
        r, doc = command("find-copy", request)
        assert r.code == 0, r.stderr
        copied += [f["to"] for f in doc["files"]]
        request["lastmod_info"] = doc["lastmod_info"]
    assert copied == [uri(folder / "a.ndjson")]
    assert [json.loads(line) for line in (folder / "a.ndjson").read_text().splitlines()] == [{"x": 1, "y": 2}]
    assert sorted(os.listdir(folder)) == ["a.ndjson"]  # a.csv purged once copied

    make(folder, "b.txt", b"plain\n", day=2)
    request = {"source": {"uri": uri(folder) + "/*.txt"}, "target_dir": {"uri": uri(folder) + "/"},
               "compress": "gzip", "initial_lastmod": "2026-01-01T00:00:00Z", "purge": True}
    for _ in range(2):
        r, doc = command("find-copy", request)
        assert r.code == 0, r.stderr
        assert doc["files"] == [] and doc["purged"]["deleted"] == []
        request["lastmod_info"] = doc["lastmod_info"]
    assert (folder / "b.txt").read_bytes() == b"plain\n"
