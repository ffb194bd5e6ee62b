#!/usr/bin/env python3
"""How long a pair takes to fail when its server stops answering.

Usage: bench/unresponsive_servers.py [staging threshold in MiB, default 1] [s3|azure|gcs, default s3] [pairs]
       QV_BENCH_UPLOAD_MIB=200 bench/unresponsive_servers.py 1 gcs upload
Runs the built binary against servers of its own on the loopback, addressed
as the provider's store:
- killed: nothing listens on the port (every connection is refused);
- frozen: connections are accepted, nothing is ever answered;
- stalled: heads are answered and a download starts, then stops sending
  (S3 only).
Each as a byte copy and as a staged conversion (a source at or above the
staging threshold) from the store, and as a byte copy of a local file of 8 MiB
(QV_BENCH_UPLOAD_MIB) to the store (an upload; not against the stalled server),
or only the pairs named (comma-separated: "upload", "byte copy,staged convert",
or "find", a listing of the store's folder, which is run only when named), and
prints the wall time and the attempts each took, and the 1-minute load at its
end.
GCS keys get their access tokens from a token endpoint of the script's own,
which keeps answering.
"""
import http.server
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time

import yaml

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import servers  # noqa: E402  (the token endpoint and service-account keys of the tests)

# Azurite's fixed development account.
AZURE_ACCOUNT = "devstoreaccount1"
AZURE_KEY = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="

BINARY = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"
SIZE = 8 << 20  # the object's announced size, above the staging threshold


def killed():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1], lambda: None


def frozen():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    held, stop = [], threading.Event()

    def accept():
        server.settimeout(0.2)
        while not stop.is_set():
            try:
                held.append(server.accept()[0])  # kept open, never read or answered
            except OSError:
                pass

    thread = threading.Thread(target=accept)
    thread.start()

    def close():
        stop.set()
        thread.join()
        for conn in held:
            conn.close()
        server.close()

    return server.getsockname()[1], close


def stalled():
    stop = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def headers_of_object(self):
            self.send_response(200)
            self.send_header("Content-Length", str(SIZE))
            self.send_header("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")
            self.send_header("ETag", '"x"')
            self.end_headers()

        def do_HEAD(self):
            self.headers_of_object()

        def do_GET(self):
            self.headers_of_object()
            self.wfile.write(b"a,b\n" * 1024)
            self.wfile.flush()
            stop.wait()  # the rest never comes

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever)
    thread.start()

    def close():
        stop.set()
        server.shutdown()
        server.server_close()
        thread.join()

    return server.server_address[1], close


def store(provider, port, gcs_key):
    endpoint = f"http://127.0.0.1:{port}"
    if provider == "azure":
        return {"uri": "az://bucket/data.csv",
                "configs": {"account_name": AZURE_ACCOUNT, "account_key": AZURE_KEY,
                            "endpoint": f"{endpoint}/{AZURE_ACCOUNT}", "allow_http": "true"}}
    if provider == "gcs":
        return {"uri": "gs://bucket/data.csv",
                "configs": {"service_account": str(gcs_key), "google_endpoint": endpoint, "allow_http": "true"}}
    return {"uri": "s3://bucket/data.csv",
            "configs": {"endpoint": endpoint, "allow_http": "true", "anonymous": "true"}}


PAIRS = ("byte copy", "staged convert", "upload")
UPLOAD_SIZE = int(os.environ.get("QV_BENCH_UPLOAD_MIB", "8")) << 20


def run(work, provider, port, pair, threshold, gcs_key):
    local = {"uri": (work / "out" / "data.csv").as_uri()}
    if pair == "upload":
        source = work / "in" / "data.csv"
        if not source.exists():
            source.parent.mkdir(parents=True, exist_ok=True)
            source.write_bytes(b"a,b\n" * (UPLOAD_SIZE // 4))
        request = {"pairs": [{"from": {"uri": source.as_uri()}, "to": store(provider, port, gcs_key)}]}
    elif pair == "find":
        location = store(provider, port, gcs_key)
        request = {"source": {**location, "uri": location["uri"].replace("data.csv", "*.csv")}}
    else:
        request = {"pairs": [{"from": store(provider, port, gcs_key), "to": local}]}
    if pair == "staged convert":
        request.update({"source_format": {"format": "csv"}, "target_format": {"format": "csv"}})
    (work / "request.yaml").write_text(yaml.safe_dump(request))
    response = work / "response.yaml"
    response.unlink(missing_ok=True)
    env = dict(os.environ, QV_URI_WORK=str(work / "logs"), AWS_EC2_METADATA_DISABLED="true")
    start = time.perf_counter()
    command = ["find"] if pair == "find" else ["copy", "--staging-threshold-mb", str(threshold)]
    subprocess.run([BINARY, command[0], "--request", work / "request.yaml", "--response", response, *command[1:]],
                   env=env, capture_output=True)
    elapsed = time.perf_counter() - start
    logs = "".join(p.read_text(errors="replace") for p in (work / "logs").rglob("*.log"))
    retries = logs.count("transient failure")
    for p in (work / "logs").rglob("*.log"):
        p.unlink()
    return elapsed, retries


def main():
    threshold = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    provider = sys.argv[2] if len(sys.argv) > 2 else "s3"
    pairs = sys.argv[3].split(",") if len(sys.argv) > 3 else PAIRS
    if not set(pairs) <= set(PAIRS) | {"find"}:
        sys.exit(f"pairs are among {', '.join(PAIRS)}, find")
    unresponsive = [("killed", killed), ("frozen", frozen)] + ([("stalled", stalled)] if provider == "s3" else [])
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    tokens, gcs_key = servers.TokenServer(), work / "gcs-key.json"
    tokens.keys[servers.GCS_CLIENT_EMAIL] = servers.write_service_account(gcs_key, tokens.uri).public_key()
    print(f"{provider}: {'server':<8} {'pair':<16} {'seconds':>8} {'retries':>8} {'load':>6}", flush=True)
    for name, make in unresponsive:
        for pair in (p for p in pairs if name != "stalled" or p not in ("upload", "find")):
            port, close = make()
            try:
                elapsed, retries = run(work, provider, port, pair, threshold, gcs_key)
            finally:
                close()
            print(f"{provider}: {name:<8} {pair:<16} {elapsed:8.1f} {retries:8d} {os.getloadavg()[0]:6.1f}", flush=True)
    tokens.close()


if __name__ == "__main__":
    main()
