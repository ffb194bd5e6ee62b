"""find and find-copy against the object-store servers, last-modified times taken from the store."""
import base64
import json
import time
import uuid

import pytest
from places import LocalDisk, location


def put_in_order(remote, folder, names):
    """Stores the files one after the other, far enough apart in time that
    every store orders them by last-modified time."""
    for i, name in enumerate(names):
        if i:
            time.sleep(1.1)
        remote.put(f"{folder}/{name}", f"content of {name}\n".encode())


def names_of(files, key):
    return [f[key].rsplit("/", 1)[1] for f in files]


def test_find_with_cursor_across_runs(command, remote):
    folder = f"find-{uuid.uuid4().hex}"
    put_in_order(remote, folder, ["b-1.csv", "a-2.csv", "c-3.csv"])
    remote.put(f"{folder}/sub/a-4.csv", b"deeper")
    remote.put(f"{folder}/other.txt", b"no match")
    # '?' would start the URI's query: the wildcard is written percent-encoded
    source = location(remote, f"{folder}/*-%3F.csv")
    r, doc = command("find", {"source": source, "initial_lastmod": "2020-01-01T00:00:00Z"})
    assert r.code == 0, r.stderr
    assert names_of(doc["files"], "uri") == ["b-1.csv", "a-2.csv", "c-3.csv"]
    assert doc["files"][0]["uri"] == remote.uri(f"{folder}/b-1.csv")
    assert doc["files"][0]["size"] == len(b"content of b-1.csv\n")
    cursor = json.loads(base64.b64decode(doc["lastmod_info"] + "=" * (-len(doc["lastmod_info"]) % 4)))
    [(key, entry)] = cursor["entries"].items()
    assert key.endswith(f" {folder}/*-?.csv") and entry["names"] == ["c-3.csv"]

    time.sleep(1.1)
    remote.put(f"{folder}/d-5.csv", b"new")
    r, doc = command("find", {"source": source, "lastmod_info": doc["lastmod_info"]})
    assert r.code == 0, r.stderr
    assert names_of(doc["files"], "uri") == ["d-5.csv"]


def test_find_copy_runs_and_purges(command, remote, tmp_path):
    folder = f"fc-{uuid.uuid4().hex}"
    put_in_order(remote, folder, ["p1.txt", "p2.txt", "p3.txt"])
    local = LocalDisk(tmp_path / "out")
    request = {"source": location(remote, f"{folder}/p*.txt"), "target_dir": location(local, "copies"),
               "initial_lastmod": "2020-01-01T00:00:00Z", "max_files": 2, "purge": True}
    r, doc = command("find-copy", request)
    assert r.code == 0, r.stderr
    assert names_of(doc["files"], "to") == ["p1.txt", "p2.txt"]
    assert doc["purged"] == {"deleted": [], "failed": []}
    assert local.get("copies/p1.txt") == b"content of p1.txt\n"

    request["lastmod_info"] = doc["lastmod_info"]
    r, doc = command("find-copy", request)
    assert r.code == 0, r.stderr
    assert names_of(doc["files"], "to") == ["p3.txt"]
    assert doc["purged"]["deleted"] == [remote.uri(f"{folder}/p1.txt"), remote.uri(f"{folder}/p2.txt")]
    assert remote.names(folder) == ["p3.txt"]
    assert local.names("copies") == ["p1.txt", "p2.txt", "p3.txt"]


def test_names_with_control_characters_are_skipped_alike(command, place, tmp_path):
    """A name no URI can carry back to its object (a tab, DEL) is left out of
    the listing on every store, with a warning, so later runs are not blocked."""
    folder = f"ctl-{uuid.uuid4().hex}"
    place.put(f"{folder}/ok.csv", b"ok\n")
    odd = [n for n in ("tab\there.csv", "del\x7f.csv") if _try_put(place, f"{folder}/{n}")]
    assert odd or place.kind == "gcs", "the store took none of the odd names"
    source = location(place, f"{folder}/*.csv")
    r, doc = command("find", {"source": source})
    assert r.code == 0, r.stderr
    assert names_of(doc["files"], "uri") == ["ok.csv"]
    out = LocalDisk(tmp_path / "out")
    r, doc = command("find-copy", {"source": source, "target_dir": location(out, "o"),
                                   "initial_lastmod": "2020-01-01T00:00:00Z", "purge": True})
    assert r.code == 0, r.stderr
    assert out.names("o") == ["ok.csv"]
    assert sorted(place.names(folder)) == sorted(["ok.csv", *odd])


def _try_put(place, path):
    try:
        place.put(path, b"odd\n")
    except OSError:
        return False
    return place.exists(path)
