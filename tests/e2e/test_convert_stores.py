"""Conversions with sources and targets on the S3, Azure and GCS test servers:
in memory (a remote source is decoded in parallel pieces) and staged."""
import gzip
import io
import json
import os
import re
import socket
import struct
import subprocess
import threading
import uuid

import pyarrow.parquet as pq
import pytest
from backports import zstd
from conftest import BINARY
from faults import FIRST_RETRY, FrozenServer, until_first_retry
from places import Remote, location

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


def source_with_a_fault(fmt):
    """50,000 lines (with blank ones) and a fault on line 40,001: a value of
    another type in NDJSON, a byte that is not UTF-8 in text. Returns the bytes
    and the message, which names the line and the byte in the file."""
    lines = [b"" if i % 997 == 0 else b'{"a":%d,"b":"%s"}' % (i, b"x" * 80) for i in range(1, 50_001)]
    lines[40_000] = b'{"a":"x"}' if fmt == "ndjson" else b"ab\xffc"
    data = b"\n".join(lines) + b"\n"
    line_start = len(b"\n".join(lines[:40_000])) + 1
    if fmt == "ndjson":
        return data, f"JSON parse error: Column(/a) changed from number to string on line 40001 (byte {line_start})"
    return data, (f"text input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index {line_start + 2} "
                  "on line 40001")


@pytest.mark.parametrize("fmt", ["ndjson", "text"])
@pytest.mark.parametrize("where,extra", [("local", []), ("local", ["--staging-threshold-mb", "0"]),
                                         ("s3", []), ("s3", ["--staging-threshold-mb", "0"])],
                         ids=["local-in-memory", "local-staged", "s3-in-pieces", "s3-staged"])
def test_errors_name_the_line_in_the_source_file(command, tmp_path, local, request, fmt, where, extra):
    data, message = source_with_a_fault(fmt)
    place = local if where == "local" else Remote(request.getfixturevalue("s3_server"))
    src = unique(f"faulty.{fmt}")
    place.put(src, data)
    r, doc = command("copy", {"pairs": [{"from": location(place, src), "to": location(local, "out/faulty.csv")}],
                              "source_format": {"format": fmt}, "target_format": {"format": "csv"}},
                     *extra, env={"TMPDIR": str(tmp_path)})
    assert r.code == 201
    assert message in doc["error"]


class ResettingProxy:
    """A TCP proxy in front of a test server that resets the connection of the
    first `resets` PUT requests before they reach the server, as a failing
    network would, and passes everything else on. Each request goes on a
    connection of its own, so that the proxy sees every request line."""

    def __init__(self, port, resets):
        self.upstream = ("127.0.0.1", port)
        self.resets = resets
        self.requests = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.endpoint = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(65536)
                if not chunk:
                    return
                head += chunk
            head, body = head.split(b"\r\n\r\n", 1)
            with self.lock:
                self.requests.append(head.split(b" ", 1)[0].decode())
                reset = self.requests[-1] == "PUT" and self.resets > 0
                self.resets -= reset
            if reset:
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            lines = [line for line in head.split(b"\r\n") if not line.lower().startswith(b"connection:")]
            with socket.create_connection(self.upstream) as server:
                server.sendall(b"\r\n".join(lines) + b"\r\nConnection: close\r\n\r\n" + body)
                threading.Thread(target=self._pump, args=(client, server), daemon=True).start()
                self._pump(server, client)

    @staticmethod
    def _pump(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
        except OSError:
            pass


def test_staged_upload_failing_once_repeats_only_the_upload(command, tmp_path, local, s3_server):
    local.put("in/cities.csv", tables.csv_bytes())
    proxy = ResettingProxy(s3_server.port, resets=1)
    key = unique("cities.parquet")
    target = {"uri": s3_server.uri(key), "configs": {**s3_server.configs(), "endpoint": proxy.endpoint}}
    request = {"pairs": [{"from": location(local, "in/cities.csv"), "to": target}],
               "source_format": {"format": "csv"}, "target_format": {"format": "parquet"}}
    try:
        r, doc = command("copy", request, "--staging-threshold-mb", "0", env={"TMPDIR": str(tmp_path)})
    finally:
        proxy.close()
    assert r.code == 0, r.stderr
    log = (tmp_path / "work" / "log" / "qv.log").read_text() + r.stderr
    assert re.findall(r"transient failure in (\w+) \(attempt (\d)", log) == [("upload", "1")], log
    assert proxy.requests.count("PUT") == 2
    stored = Remote(s3_server).get(key)
    assert doc["files"][0]["size"] == len(stored) and doc["files"][0]["rows"] == len(tables.ROWS)
    tables.assert_rows("parquet", stored, tables.ROWS)
    assert list((tmp_path / "transporter-staging").iterdir()) == []


@pytest.mark.parametrize("frozen_part", ["azure store", "gcs store", "gcs token endpoint", "gcs store upload",
                                         "gcs store whole upload"])
def test_a_frozen_store_is_given_up_within_the_connection_bounds(request, tmp_path, frozen_part):
    """Heads and whole reads of Azure and GCS sources, uploads to GCS (of more
    than the upload buffer, sent while it is read, or of less, sent at its end:
    8 MiB, more than the socket takes, so no hidden sibling can have been made
    and none is deleted), and the request of a GCS access token, are bounded as
    downloads are (a connection after 10 s, a transfer after 60 s without a
    byte): against a server that accepts connections and never answers, the
    first attempt ends within about a minute and is retried (the run is stopped
    there)."""
    from servers import write_service_account

    provider = frozen_part.split()[0]
    server = request.getfixturevalue(f"{provider}_server")
    with FrozenServer() as frozen:
        configs = server.configs()
        if frozen_part == "azure store":
            configs["endpoint"] = f"{frozen.endpoint}/{configs['account_name']}"
        elif frozen_part.startswith("gcs store"):
            configs["google_endpoint"] = frozen.endpoint
        else:
            configs["service_account"] = str(tmp_path / "key.json")
            write_service_account(tmp_path / "key.json", f"{frozen.endpoint}/token")
        request_file = tmp_path / "request.yaml"
        store = {"uri": server.uri("frozen/data.csv"), "configs": configs}
        local = {"uri": (tmp_path / "out.csv").as_uri()}
        if frozen_part.endswith("upload"):
            (tmp_path / "out.csv").write_bytes(b"a,b\n" * ((2 if "whole" in frozen_part else 3) << 20))
            job, retry = {"pairs": [{"from": local, "to": store}]}, "transient failure in byte_copy (attempt 1/4)"
        else:
            retry = FIRST_RETRY
            job = {"pairs": [{"from": store, "to": local}], "source_format": {"format": "csv"},
                   "target_format": {"format": "csv"}}
        request_file.write_text(json.dumps(job))
        work = tmp_path / "work"
        proc = subprocess.Popen([str(BINARY), "copy", "--request", request_file, "--response",
                                 tmp_path / "response.yaml"],
                                env=dict(os.environ, QV_URI_WORK=str(work)), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            logs = until_first_retry(proc, work, limit=100, retry=retry)
            assert proc.poll() is None, "the pair failed without a retry"
            assert retry in logs, "the first attempt did not end within 100 s"
        finally:
            proc.kill()
            proc.wait()
    assert (tmp_path / "out.csv").exists() == frozen_part.endswith("upload")
