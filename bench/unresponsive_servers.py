#!/usr/bin/env python3
"""How long a pair takes to fail when its S3 server stops answering.

Usage: bench/unresponsive_servers.py [staging threshold in MiB, default 1]
Runs the built binary against S3 servers of its own on the loopback:
- killed: nothing listens on the port (every connection is refused);
- frozen: connections are accepted, nothing is ever answered;
- stalled: heads are answered and a download starts, then stops sending.
Each as a byte copy and as a staged conversion (a source at or above the
staging threshold), and prints the wall time and the attempts each took.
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


def run(work, port, convert, threshold):
    request = {"pairs": [{"from": {"uri": "s3://bucket/data.csv",
                                   "configs": {"endpoint": f"http://127.0.0.1:{port}", "allow_http": "true",
                                               "anonymous": "true"}},
                          "to": {"uri": (work / "out" / "data.csv").as_uri()}}]}
    if convert:
        request.update({"source_format": {"format": "csv"}, "target_format": {"format": "csv"}})
    (work / "request.yaml").write_text(yaml.safe_dump(request))
    response = work / "response.yaml"
    response.unlink(missing_ok=True)
    env = dict(os.environ, QV_URI_WORK=str(work / "logs"), AWS_EC2_METADATA_DISABLED="true")
    start = time.perf_counter()
    subprocess.run([BINARY, "copy", "--request", work / "request.yaml", "--response", response,
                    "--staging-threshold-mb", str(threshold)], env=env, capture_output=True)
    elapsed = time.perf_counter() - start
    logs = "".join(p.read_text(errors="replace") for p in (work / "logs").rglob("*.log"))
    retries = logs.count("transient failure")
    for p in (work / "logs").rglob("*.log"):
        p.unlink()
    return elapsed, retries


def main():
    threshold = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    print(f"{'server':<8} {'pair':<16} {'seconds':>8} {'retries':>8}")
    for name, make in [("killed", killed), ("frozen", frozen), ("stalled", stalled)]:
        for convert in (False, True):
            port, close = make()
            try:
                elapsed, retries = run(work, port, convert, threshold)
            finally:
                close()
            print(f"{name:<8} {'staged convert' if convert else 'byte copy':<16} {elapsed:8.1f} {retries:8d}")


if __name__ == "__main__":
    main()
