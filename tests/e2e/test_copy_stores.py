"""copy between the local disk and each object-store server, and between servers."""
import gzip
import lzma
import os
import subprocess
import uuid

import pytest
from places import LocalDisk, Remote, location


@pytest.fixture(params=["s3", "azure", "gcs"])
def remote(request):
    return Remote(request.getfixturevalue(f"{request.param}_server"))


@pytest.fixture
def local(tmp_path):
    return LocalDisk(tmp_path / "disk")


def data(n=200_000):
    return b"".join(b"%d;station-%d;%d.%d\n" % (i, i % 41, i % 300, i % 10) for i in range(n // 20))


def unique(name):
    return f"copy-{uuid.uuid4().hex}/{name}"


def test_upload_and_download_with_codecs(command, local, remote):
    payload = data()
    local.put("in/data.csv", payload)
    up, down = unique("data.csv.xz"), "back/data.csv"
    r, doc = command("copy", {"pairs": [{"from": location(local, "in/data.csv"), "to": location(remote, up)}],
                              "compress": "xz"})
    assert r.code == 0, r.stderr
    stored = remote.get(up)
    assert lzma.decompress(stored) == payload
    assert doc["files"][0]["size"] == len(stored)
    assert doc["files"][0]["to"] == remote.uri(up)

    r, doc = command("copy", {"pairs": [{"from": location(remote, up), "to": location(local, down)}],
                              "decompress": "auto"})
    assert r.code == 0, r.stderr
    assert local.get(down) == payload
    assert doc["files"][0]["size"] == len(payload)


def test_plain_byte_move_keeps_every_byte(command, local, remote):
    payload = os.urandom(300_000)
    local.put("in/blob.bin", payload)
    key = unique("blob.bin")
    r, _ = command("copy", {"pairs": [{"from": location(local, "in/blob.bin"), "to": location(remote, key)}]})
    assert r.code == 0, r.stderr
    assert remote.get(key) == payload


def test_between_servers(command, s3_server, azure_server, gcs_server):
    s3, azure, gcs = Remote(s3_server), Remote(azure_server), Remote(gcs_server)
    payload = data(100_000)
    first = unique("a.csv")
    s3.put(first, payload)
    second, third = unique("a.csv.gz"), unique("a.csv")
    pairs = {"pairs": [{"from": location(s3, first), "to": location(azure, second)}], "compress": "gzip"}
    r, _ = command("copy", pairs)
    assert r.code == 0, r.stderr
    r, _ = command("copy", {"pairs": [{"from": location(azure, second), "to": location(gcs, third)}],
                            "decompress": "gzip"})
    assert r.code == 0, r.stderr
    assert gzip.decompress(azure.get(second)) == payload
    assert gcs.get(third) == payload


def test_large_multipart_upload(command, local, remote):
    payload = os.urandom(23 * 1024 * 1024)  # beyond the 10 MiB upload buffer: a multipart upload
    local.put("in/big.bin", payload)
    key = unique("big.bin")
    r, doc = command("copy", {"pairs": [{"from": location(local, "in/big.bin"), "to": location(remote, key)}]})
    assert r.code == 0, r.stderr
    assert doc["files"][0]["size"] == len(payload)
    assert remote.get(key) == payload


def test_failed_copy_publishes_nothing(command, local, remote):
    """A source that turns corrupt after 30 MB of output fails the copy; the
    target keeps its previous content and no partial or hidden object stays."""
    good = gzip.compress(os.urandom(40 * 1024 * 1024), compresslevel=1)
    local.put("in/broken.gz", good[: 32 * 1024 * 1024] + b"not gzip" * 1000)
    folder = unique("")
    remote.put(f"{folder}existing.bin", b"previous")
    remote.put(f"{folder}keep.txt", b"k")
    for target in ("existing.bin", "new.bin"):
        r, doc = command("copy", {"pairs": [{"from": location(local, "in/broken.gz"),
                                             "to": location(remote, f"{folder}{target}")}], "decompress": "gzip"})
        assert r.code == 201
        assert doc["error"].startswith("io error:"), doc["error"]
    assert remote.get(f"{folder}existing.bin") == b"previous"
    assert remote.names(folder.rstrip("/")) == ["existing.bin", "keep.txt"]


def test_missing_source_is_not_found(command, remote, local):
    r, doc = command("copy", {"pairs": [{"from": location(remote, unique("nothing.csv")),
                                         "to": location(local, "never.csv")}]})
    assert r.code == 201
    assert doc["error"].startswith("blobstore error:"), doc["error"]
    assert not local.exists("never.csv")
