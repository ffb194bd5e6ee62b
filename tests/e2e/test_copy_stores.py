"""copy between the local disk and each object-store server, and between servers."""
import base64
import gzip
import lzma
import os
import socket
import subprocess
import uuid

import pytest
import yaml
from conftest import BINARY, SANITIZED
from faults import FaultyProxy, until_first_retry
from places import Remote, location
from pyarrow import fs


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


def test_gcs_upload_object_is_removed_or_named_when_publishing_fails(command, local, gcs_server):
    """GCS uploads write a hidden sibling that is copied onto the target: when
    that copy fails, the sibling is deleted, and when the delete fails too, the
    error names it."""
    remote = Remote(gcs_server)
    local.put("in/x.csv", b"a,b\n1,2\n")

    def copy_refused(method, path):
        return 403 if "/rewriteTo/" in path or "/copyTo/" in path else None

    def delete_refused_too(method, path):
        return copy_refused(method, path) or (403 if method == "DELETE" and path.endswith(".upload") else None)

    for refuse, left in [(copy_refused, False), (delete_refused_too, True)]:
        folder = unique("")
        with FaultyProxy(gcs_server.endpoint, refuse) as proxy:
            configs = {**gcs_server.configs(), "google_endpoint": proxy.endpoint}
            r, doc = command("copy", {"pairs": [{"from": location(local, "in/x.csv"),
                                                 "to": {"uri": remote.uri(f"{folder}x.csv"), "configs": configs}}]})
        assert r.code == 201, r.stderr
        error = doc["error"]
        assert error.startswith(f"blobstore error: write failed for {remote.uri(folder)}x.csv: "), error
        assert "\n" not in error
        siblings = [i.base_name for i in remote.fs.get_file_info(fs.FileSelector(f"{remote.container}/{folder}",
                                                                                   allow_not_found=True))]
        assert not remote.exists(f"{folder}x.csv")
        if left:
            assert len(siblings) == 1 and siblings[0].startswith(".x.csv.") and siblings[0].endswith(".upload")
            assert f"; the upload object may remain (delete failed for {remote.uri(folder)}{siblings[0]}: " in error
            remote.fs.delete_file(f"{remote.container}/{folder}{siblings[0]}")
        else:
            assert siblings == [] and "may remain" not in error, (siblings, error)


@pytest.mark.parametrize("failures,left", [(2, False), (100, True)], ids=["retried", "never removed"])
def test_gcs_upload_object_left_after_publishing_is_retried_then_reported(command, local, gcs_server, failures,
                                                                          left):
    """The hidden sibling's delete after a successful publish is retried as
    any request is; one that still cannot be removed fails the pair, naming
    it, though the target is in place."""
    remote = Remote(gcs_server)
    local.put("in/x.bin", os.urandom(3 * 2**20))
    folder = unique("")
    deletes = []

    def refuse(method, path):
        if method == "DELETE" and path.endswith(".upload"):
            deletes.append(path)
            return 503 if len(deletes) <= failures else None
        return None

    with FaultyProxy(gcs_server.endpoint, refuse) as proxy:
        configs = {**gcs_server.configs(), "google_endpoint": proxy.endpoint}
        r, doc = command("copy", {"pairs": [{"from": location(local, "in/x.bin"),
                                             "to": {"uri": remote.uri(f"{folder}x.bin"), "configs": configs}}]})
    siblings = [i.base_name for i in remote.fs.get_file_info(fs.FileSelector(f"{remote.container}/{folder}"))
                if i.base_name != "x.bin"]
    assert remote.get(f"{folder}x.bin") == local.get("in/x.bin")
    if not left:
        assert r.code == 0, r.stderr
        assert len(deletes) == 3 and siblings == []
        return
    assert r.code == 201, r.stderr
    assert len(deletes) == 4 and len(siblings) == 1, (deletes, siblings)
    expected = (f"{remote.uri(folder)}x.bin was written, but the upload object may remain (delete failed for "
                f"{remote.uri(folder)}{siblings[0]}: HTTP status 503")
    assert doc["error"].startswith(expected), doc["error"]
    assert expected in r.stderr
    remote.fs.delete_file(f"{remote.container}/{folder}{siblings[0]}")


@pytest.mark.parametrize("size", [12 * 2**20 + 1234, 15 * 2**20], ids=["last part partial", "whole parts"])
def test_gcs_upload_of_several_parts_keeps_every_byte(command, local, gcs_server, size):
    """An upload above the upload buffer goes to GCS in parts of a resumable
    session (the last one naming the size, or an empty one after whole parts),
    then is published at the target, its hidden sibling gone."""
    remote = Remote(gcs_server)
    payload = os.urandom(size)
    local.put("in/big.bin", payload)
    key = unique("big.bin")
    r, doc = command("copy", {"pairs": [{"from": location(local, "in/big.bin"), "to": location(remote, key)}]})
    assert r.code == 0, r.stderr
    assert remote.get(key) == payload and doc["files"][0]["size"] == size
    folder = key.rsplit("/", 1)[0]
    assert [i.base_name for i in remote.fs.get_file_info(fs.FileSelector(f"{remote.container}/{folder}"))] == [
        "big.bin"]


def test_gcs_requests_of_our_own_carry_the_service_accounts_access_token(command, local, gcs_server, tmp_path):
    """Heads, reads and deletes on GCS are requests of our own, authorized by an
    access token that the service account's key obtained from its token_uri
    (whose endpoint checks the assertion's RS256 signature with the key's
    public key, and its claims): every request reaching the store carries that
    token, fetched once a run, and shown nowhere at any log level."""
    remote = Remote(gcs_server)
    small, large = unique("small.csv"), unique("large.csv")
    remote.put(small, b"a,b\n1,2\n")
    large_bytes = b"a,b\n" + b"3,4\n" * 300_000  # staged at a threshold of 1 MiB
    remote.put(large, large_bytes)
    issued, outputs, trace = len(gcs_server.tokens.issued), "", {"QV_LOG_FILTER": "qv_zederud=trace"}
    with FaultyProxy(gcs_server.endpoint) as proxy:
        configs = {**gcs_server.configs(), "google_endpoint": proxy.endpoint}
        sources = [{"uri": remote.uri(path), "configs": configs} for path in (small, large)]
        r, _ = command("copy", {"pairs": [{"from": sources[0], "to": location(local, "bytes.csv")}]}, env=trace)
        assert r.code == 0, r.stderr
        outputs += r.stdout + r.stderr
        r, _ = command("copy", {"pairs": [{"from": source, "to": location(local, f"converted-{n}.csv")}
                                          for n, source in enumerate(sources)],
                                "source_format": {"format": "csv"}, "target_format": {"format": "csv"}},
                       "--staging-threshold-mb", "1", env=trace)
        assert r.code == 0, r.stderr
        outputs += r.stdout + r.stderr
        r, doc = command("delete", {"files": sources}, env=trace)
        assert r.code == 0 and doc["failed"] == [], (r.stderr, doc)
        outputs += r.stdout + r.stderr
    tokens = gcs_server.tokens.issued[issued:]
    assert len(tokens) == 3, "one token a run"
    assert local.get("converted-1.csv") == large_bytes
    seen = proxy.seen
    assert {method for method, _, _ in seen} == {"GET", "DELETE"}
    assert any("alt=media" in path for _, path, _ in seen) and any("alt=media" not in path for _, path, _ in seen)
    assert {auth for _, _, auth in seen} == {f"Bearer {token}" for token in tokens}, seen
    assert not remote.exists(small) and not remote.exists(large)
    shown = outputs + "".join(p.read_text(errors="replace") for p in [
        *tmp_path.glob("response-*.yaml"), *(tmp_path / "work").rglob("*.log")])
    assert [token for token in tokens if token in shown] == []


def test_a_gcs_key_its_token_endpoint_refuses_fails_at_once_without_showing_it(command, local, gcs_server, tmp_path):
    """A key that the token endpoint refuses (signed by another private key than
    the service account's) fails the run with the endpoint's code, untried
    again, and neither the key nor the assertion it signed is shown anywhere."""
    from cryptography.hazmat.primitives import serialization
    from servers import write_service_account

    key_file = tmp_path / "other-key.json"
    key = write_service_account(key_file, gcs_server.tokens.uri)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    remote = Remote(gcs_server)
    path = unique("x.csv")
    remote.put(path, b"a\n1\n")
    received, outputs = len(gcs_server.tokens.assertions), ""
    for configs in ({**gcs_server.configs(), "service_account": str(key_file)},
                    {**gcs_server.configs(), "service_account": None, "service_account_key": key_file.read_text()}):
        configs = {k: v for k, v in configs.items() if v is not None}
        r, doc = command("copy", {"pairs": [{"from": {"uri": remote.uri(path), "configs": configs},
                                             "to": location(local, "never.csv")}]})
        assert r.code == 201
        outputs += r.stdout + r.stderr
        assert doc["error"] == (f"blobstore error: read failed for {remote.uri(path)}: the access token request to "
                                f"{gcs_server.tokens.uri} failed: HTTP status 400 (invalid_grant): "
                                "Invalid JWT Signature."), doc["error"]
    assertions = gcs_server.tokens.assertions[received:]
    assert len(assertions) == 2, "a refused key is not tried again"
    shown = outputs + "".join(p.read_text(errors="replace") for p in [
        *tmp_path.glob("response-*.yaml"), *(tmp_path / "work").rglob("*.log")])
    secret_lines = [line for line in pem.splitlines() if not line.startswith("-----")]
    pieces = [line[i:i + 8] for line in secret_lines for i in range(0, len(line) - 7, 8)]
    pieces += [part[i:i + 8] for assertion in assertions for part in assertion.split(".")[2:]
               for i in range(0, len(part) - 7, 8)]
    assert [piece for piece in pieces if piece in shown] == []
    assert not local.exists("never.csv")


@pytest.mark.parametrize("as_json", [True, False], ids=["OAuth error", "text"])
def test_a_token_endpoint_that_echoes_the_request_shows_no_assertion_and_no_key(command, local, gcs_server,
                                                                                   tmp_path, as_json):
    """An error answer that quotes the request (the signed assertion, plain
    and percent-encoded) and the key is shown by its code and a description
    with those cut."""
    import http.server
    import json
    import threading
    import urllib.parse

    from cryptography.hazmat.primitives import serialization
    from servers import write_service_account

    received = []
    key_file = tmp_path / "echoed-key.json"

    class Echo(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode()
            assertion = urllib.parse.parse_qs(body)["assertion"][0]
            received.append(assertion)
            pem = json.loads(key_file.read_text())["private_key"]
            description = f"Invalid JWT: {assertion} in {body} for key {pem}"
            answer = (json.dumps({"error": "invalid_grant", "error_description": description}) if as_json
                      else description).encode()
            self.send_response(400)
            self.send_header("Content-Type", "application/json" if as_json else "text/plain")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        token_uri = f"http://127.0.0.1:{server.server_address[1]}/token"
        key = write_service_account(key_file, token_uri)
        remote = Remote(gcs_server)
        path = unique("x.csv")
        remote.put(path, b"a\n1\n")
        configs = {**gcs_server.configs(), "service_account": str(key_file)}
        r, doc = command("copy", {"pairs": [{"from": {"uri": remote.uri(path), "configs": configs},
                                             "to": location(local, "never.csv")}]})
    finally:
        server.shutdown()
        server.server_close()
    assert r.code == 201
    assert received, "the token endpoint was asked"
    code = " (invalid_grant)" if as_json else ""
    assert doc["error"].startswith(f"blobstore error: read failed for {remote.uri(path)}: the access token request "
                                   f"to {token_uri} failed: HTTP status 400{code}: Invalid JWT: <redacted> in "), \
        doc["error"]
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    shown = r.stdout + r.stderr + "".join(p.read_text(errors="replace") for p in [
        *tmp_path.glob("response-*.yaml"), *(tmp_path / "work").rglob("*.log")])
    secrets = [line for line in pem.splitlines() if not line.startswith("-----")]
    secrets += [part for assertion in received for part in assertion.split(".")]
    pieces = [s[i:i + 12] for s in secrets for i in range(0, len(s) - 11, 12)]
    pieces += [urllib.parse.quote(p, safe="") for p in pieces]
    assert [piece for piece in pieces if piece in shown] == []


def test_missing_source_is_not_found(command, remote, local):
    r, doc = command("copy", {"pairs": [{"from": location(remote, unique("nothing.csv")),
                                         "to": location(local, "never.csv")}]})
    assert r.code == 201
    assert doc["error"].startswith("blobstore error:"), doc["error"]
    assert not local.exists("never.csv")


def test_azure_and_gcs_errors_are_one_line_with_the_providers_code(command, local, azure_server, gcs_server):
    """What failed, on which object, the provider's status and code and its
    message, in one line, without the clients' retry metadata or request ids."""
    gcs, azure = Remote(gcs_server), Remote(azure_server)
    missing = unique("missing.csv")
    r, doc = command("copy", {"pairs": [{"from": location(gcs, missing), "to": location(local, "never.csv")}]})
    # the emulator answers a missing object's download with a text body, its other requests with Google's JSON
    assert doc["error"] == f"blobstore error: read failed for {gcs.uri(missing)}: HTTP status 404: Not Found"
    r, doc = command("delete", {"files": [location(gcs, missing)]})
    assert doc["failed"][0]["error"] == (f"blobstore error: delete failed for {gcs.uri(missing)}: "
                                         "HTTP status 404 (notFound): Not Found")
    # Azure's XML error bodies: the code and the first line of the message
    for name, op in (("copy", "read"), ("delete", "delete")):
        request = ({"pairs": [{"from": location(azure, missing), "to": location(local, "never.csv")}]}
                   if name == "copy" else {"files": [location(azure, missing)]})
        r, doc = command(name, request)
        error = doc["error"] if name == "copy" else doc["failed"][0]["error"]
        assert error == (f"blobstore error: {op} failed for {azure.uri(missing)}: HTTP status 404 (BlobNotFound): "
                         "The specified blob does not exist."), error

    folder = unique("")
    wrong_key = {**azure_server.configs(), "account_key": base64.b64encode(b"not the account's key").decode()}
    r, doc = command("find", {"source": {"uri": azure.uri(f"{folder}*.csv"), "configs": wrong_key}})
    assert doc["error"] == (f"blobstore error: list failed for {azure.uri(folder).rstrip('/')}: HTTP status 403 "
                            "(AuthorizationFailure): Server failed to authenticate the request. Make sure the value "
                            "of the Authorization header is formed correctly including the signature.")


def test_a_dropped_connection_is_retried_whatever_the_key(remote, local, tmp_path):
    """Keys that hold the words of error codes: a store that refuses connections
    is a transient failure all the same, retried (the run is stopped at its
    first retry)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        dead = f"http://127.0.0.1:{probe.getsockname()[1]}"  # closed again: connections are refused
    configs = {k: v.replace(remote.server.endpoint, dead) for k, v in remote.configs().items()}
    request = tmp_path / "request.yaml"
    request.write_text(yaml.safe_dump({
        "pairs": [{"from": {"uri": remote.uri("NOT_FOUND/AccessDenied-report.csv"), "configs": configs},
                   "to": location(local, "never.csv")}],
        "source_format": {"format": "csv"}, "target_format": {"format": "csv"}}))
    work = tmp_path / "work"
    env = dict(os.environ, QV_URI_WORK=str(work), AWS_EC2_METADATA_DISABLED="true")
    proc = subprocess.Popen([str(BINARY), "copy", "--request", request, "--response", tmp_path / "response.yaml"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        until_first_retry(proc, work)
        assert proc.poll() is None, "the pair failed without a retry"
    finally:
        proc.kill()
        proc.wait()
    assert not local.exists("never.csv")


def test_an_upload_that_fits_the_buffer_is_one_put(command, local, s3_server):
    """Small targets are one PUT; larger ones a multipart upload (moto logs each request)."""
    remote = Remote(s3_server)
    local.put("in/small.csv", b"a,b\n")
    local.put("in/large.bin", os.urandom(11 * 1024 * 1024))
    small, large = unique("small.csv"), unique("large.bin")
    r, _ = command("copy", {"pairs": [{"from": location(local, "in/small.csv"), "to": location(remote, small)},
                                      {"from": location(local, "in/large.bin"), "to": location(remote, large)}]})
    assert r.code == 0, r.stderr
    requests = s3_server.log.read_text(errors="replace").splitlines()

    def writes_of(key):
        return [line for line in requests if f"/{s3_server.bucket}/{key}" in line
                and ("PUT " in line or "POST " in line)]

    small_writes = writes_of(small)
    assert len(small_writes) == 1 and "PUT " in small_writes[0] and "uploadId" not in small_writes[0], small_writes
    assert any("?uploads" in line for line in writes_of(large)), writes_of(large)
    assert remote.get(small) == b"a,b\n"


def test_azure_account_key_that_is_not_base64(command, local, azure_server):
    """Refused as a configuration error naming the key, never showing its value
    (the client used to abort the process on it)."""
    local.put("in/x.csv", b"x\n")
    configs = {**azure_server.configs(), "account_key": "not-base64!TOPSECRETKEY"}
    r, doc = command("copy", {"pairs": [{"from": location(local, "in/x.csv"),
                                         "to": {"uri": azure_server.uri(unique("x.csv")), "configs": configs}}]})
    assert r.code == 201, r.stderr
    assert doc["error"] == ("blobstore error: invalid value for account_key (azure_storage_account_key): "
                            f"an account key is base64 (source {local.uri('in/x.csv')})")
    assert "TOPSECRETKEY" not in r.stdout + r.stderr


def test_signed_urls_are_refused_and_never_shown(command, local, tmp_path, s3_server):
    """A query string is no part of an S3 location; its signature reaches no
    response, message or log line."""
    local.put("in/f.csv.gz", gzip.compress(b"x\n"))
    cases = [
        {"from": {"uri": s3_server.uri("f.csv.gz") + "?X-Amz-Signature=TOPSECRETSIG", "configs": s3_server.configs()},
         "to": location(local, "out/f.csv.gz")},
        {"from": location(local, "in/f.csv.gz"),
         "to": {"uri": s3_server.uri("g.csv.gz") + "?X-Amz-Signature=TOPSECRETSIG", "configs": s3_server.configs()}},
    ]
    for pair in cases:
        r, doc = command("copy", {"pairs": [pair]})
        assert r.code == 201
        assert doc["error"].startswith("invalid uri 's3://qv-test/"), doc["error"]
        # a pair's error names its source unless it shows it already
        source = "" if "?" in pair["from"]["uri"] else f" (source {pair['from']['uri']})"
        assert doc["error"].endswith("?<redacted>': s3 locations take no query string; write a '?' in a name or "
                                     f"wildcard as %3F{source}")
        logs = "".join(path.read_text() for path in (tmp_path / "work").rglob("*.log"))
        assert "TOPSECRETSIG" not in repr(doc) + r.stdout + r.stderr + logs


def test_downloads_stream_through_the_codecs_in_order(command, local, remote):
    """An object many times the reader's buffer arrives whole and in order
    through a decoder."""
    payload = os.urandom(24 * 1024 * 1024)
    key = unique("big.bin.gz")
    remote.put(key, gzip.compress(payload, compresslevel=1))
    r, doc = command("copy", {"pairs": [{"from": location(remote, key), "to": location(local, "back/big.bin")}],
                              "decompress": "gzip"})
    assert r.code == 0, r.stderr
    assert doc["files"][0]["size"] == len(payload)
    assert local.get("back/big.bin") == payload


def peak_rss_mib(tmp_path, request):
    """Runs a copy and returns the peak resident memory of its process, as
    /usr/bin/time reports it (a child of pytest itself would start at pytest's
    own peak)."""
    request_file, response, peak = (tmp_path / name for name in ("rss-request.yaml", "rss-response.yaml", "peak"))
    request_file.write_text(yaml.safe_dump(request))
    response.unlink(missing_ok=True)
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(peak), str(BINARY), "copy", "--request",
                           str(request_file), "--response", str(response)],
                          env={**os.environ, "QV_URI_WORK": str(tmp_path / "work")}, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return int(peak.read_text().split()[-1]) / 1024


@pytest.mark.skipif(SANITIZED, reason="peak memory under a sanitizer is not the program's")
def test_a_large_upload_keeps_memory_flat(tmp_path, local, s3_server):
    """Parts in flight are bounded: a 1 GiB upload peaks within the upload's
    few parts of a 1 KiB one (it used to queue every part)."""
    remote = Remote(s3_server)
    local.put("in/small.bin", b"x" * 1024)
    big = local.root / "in" / "big.bin"
    with open(big, "wb") as out:
        out.truncate(1024 * 1024 * 1024)  # sparse: read at memory speed
    small_peak = peak_rss_mib(tmp_path, {"pairs": [{"from": location(local, "in/small.bin"),
                                                    "to": location(remote, unique("small.bin"))}]})
    key = unique("big.bin")
    big_peak = peak_rss_mib(tmp_path, {"pairs": [{"from": location(local, "in/big.bin"),
                                                  "to": location(remote, key)}]})
    assert big_peak - small_peak < 24, (small_peak, big_peak)
    assert remote.fs.get_file_info(f"{remote.container}/{key}").size == 1024 * 1024 * 1024


def test_pair_error_names_its_source_redacted(command, azure_server, tmp_path):
    from test_delete import account_sas

    remote = Remote(azure_server)
    path = unique("cut.csv.gz")
    packed = gzip.compress(data())
    remote.put(path, packed[: len(packed) // 2])
    source = {"uri": f"{azure_server.uri(path)}?{account_sas('r')}", "configs": azure_server.configs()}
    r, doc = command("copy", {"pairs": [{"from": source, "to": {"uri": (tmp_path / "out.csv").as_uri()}}],
                              "decompress": "gzip"})
    assert r.code == 201
    assert doc["error"] == ("io error: gzip decoder: unexpected end of compressed data "
                            f"(source {azure_server.uri(path)}?<redacted>)")
    assert "sig=" not in r.stderr
