"""SIGINT and SIGTERM during a copy: no new work, uploads in flight aborted,
hidden and staging files removed, no response, exit code 128 + the signal."""
import http.server
import queue
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

import pytest
import yaml
from conftest import BINARY
from places import location

UPLOAD_BUFFER = 10 * 1024 * 1024


def wait_for(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.01)


def open_multipart_uploads(place, key):
    import boto3
    from servers import S3_KEY_ID, S3_SECRET

    client = boto3.client("s3", endpoint_url=place.server.endpoint, aws_access_key_id=S3_KEY_ID,
                          aws_secret_access_key=S3_SECRET, region_name="us-east-1")
    uploads = client.list_multipart_uploads(Bucket=place.container).get("Uploads", [])
    return [u for u in uploads if u["Key"] == key]


def uncommitted_blocks(place, key):
    from servers import AZURE_ACCOUNT, account_sas

    url = (f"{place.server.endpoint}/{AZURE_ACCOUNT}/{place.container}/{urllib.parse.quote(key)}"
           f"?comp=blocklist&blocklisttype=uncommitted&{account_sas()}")
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return "<Block>" in answer.read().decode()
    except urllib.error.HTTPError:
        return False  # no block yet


def upload_in_flight(place, folder, key):
    """What shows that the upload of `key` has started on this kind of store."""
    if place.kind == "s3":
        return lambda: bool(open_multipart_uploads(place, key))
    if place.kind == "azure":
        return lambda: uncommitted_blocks(place, key)
    if place.kind == "gcs":  # a GCS upload shows nothing before it completes
        return lambda: True
    return lambda: any(name.startswith(".") for name in place.names(folder))  # the hidden sibling


class TrickleSource:
    """An S3 object on a server of the test's own whose body arrives as the
    test writes it: the copy reads what the test writes and waits for more
    (local sources must be regular files, which never keep a reader waiting)."""

    SIZE = 1 << 40  # announced, never reached

    def __init__(self):
        self.chunks = queue.Queue()
        self.reading = threading.Event()
        self.stopped = threading.Event()
        self.trickling = None
        source = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(source.SIZE))
                self.end_headers()
                source.reading.set()
                while not source.stopped.is_set():
                    try:
                        chunk = source.chunks.get(timeout=0.05)
                    except queue.Empty:
                        continue
                    try:
                        self.wfile.write(chunk)
                    except OSError:
                        return

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.serving = threading.Thread(target=self.server.serve_forever)
        self.serving.start()
        endpoint = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.location = {"uri": "s3://source/data.csv",
                         "configs": {"endpoint": endpoint, "allow_http": "true", "anonymous": "true"}}

    def open(self):
        assert self.reading.wait(timeout=30), "the copy did not start reading"

    def write(self, data):
        self.chunks.put(data)

    def trickle_until(self, proc):
        """Keeps the copy's reads returning until the process ends."""

        def run():
            while proc.poll() is None:
                self.chunks.put(b"z" * 4096)
                time.sleep(0.01)

        self.trickling = threading.Thread(target=run)
        self.trickling.start()

    def close(self):
        if self.trickling:
            self.trickling.join()
        self.stopped.set()
        self.server.shutdown()
        self.server.server_close()
        self.serving.join()


def start_copy(tmp_path, source, target):
    request = tmp_path / "request.yaml"
    response = tmp_path / "response.yaml"
    request.write_text(yaml.safe_dump({"pairs": [{"from": source.location, "to": target}]}))
    proc = subprocess.Popen([str(BINARY), "copy", "--request", request, "--response", response],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return proc, response


def feed_until_hidden(source, out):
    """Starts the trickle and waits for the copy's hidden sibling in `out`: the
    copy then waits for input that never comes."""
    source.open()
    source.write(b"1,abc\n" * 1000)
    wait_for(lambda: out.is_dir() and any(p.name.startswith(".") for p in out.iterdir()), "the hidden sibling")


def copy_local(tmp_path, target, response):
    """Copies a small local file of `tmp_path` to `target` at once."""
    local = tmp_path / "local.csv"
    local.write_bytes(b"x,y\n1,2\n")
    request = tmp_path / "local.yaml"
    request.write_text(yaml.safe_dump({"pairs": [{"from": {"uri": local.as_uri()}, "to": {"uri": target.as_uri()}}]}))
    return subprocess.run([str(BINARY), "copy", "--request", request, "--response", response],
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_signal_aborts_the_upload_and_writes_no_response(tmp_path, place, sig):
    folder = f"stop-{uuid.uuid4().hex}"
    key = f"{folder}/data.csv"
    source = TrickleSource()
    proc, response = start_copy(tmp_path, source, location(place, key))
    try:
        source.open()
        # more than the upload buffer: S3 has a multipart upload open by now
        source.write(b"1,abc\n" * (UPLOAD_BUFFER // 6 + 100_000))
        wait_for(upload_in_flight(place, folder, key), "the upload to start")
        assert not response.exists()  # written only at the end
        proc.send_signal(sig)
        source.trickle_until(proc)
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
        source.close()
    assert proc.returncode == 128 + sig, proc.stderr.read()
    assert not response.exists()
    assert place.names(folder) == []  # neither the target nor a hidden sibling
    if place.kind == "s3":
        assert open_multipart_uploads(place, key) == []


def test_second_signal_ends_a_blocked_copy_at_once(tmp_path):
    out = tmp_path / "out"
    source = TrickleSource()
    proc, response = start_copy(tmp_path, source, {"uri": (out / "data.csv").as_uri()})
    try:
        feed_until_hidden(source, out)
        # the copy waits for input that never comes: it cannot notice the first signal
        proc.send_signal(signal.SIGINT)
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=5)
    finally:
        if proc.poll() is None:
            proc.kill()
        source.close()
    assert proc.returncode == 130
    assert list(out.iterdir()) == []
    assert not response.exists()


def test_a_killed_run_leaves_nothing_that_outlives_the_next(tmp_path):
    """SIGKILL gives no run the chance to clean up: its hidden upload file
    stays, but no response file does, and the next run writing that target
    with the same response path removes it, never one a live writer holds."""
    out = tmp_path / "out"
    hidden = lambda: sorted(p.name for p in out.iterdir() if p.name.startswith("."))  # noqa: E731
    writers = []
    try:
        for i in range(2):  # the first is killed, the second lives on
            (tmp_path / f"run-{i}").mkdir()
            source = TrickleSource()
            proc, response = start_copy(tmp_path / f"run-{i}", source, {"uri": (out / "data.csv").as_uri()})
            writers.append((proc, source, response))
            source.open()
            source.write(b"1,abc\n" * 1000)
            wait_for(lambda: out.is_dir() and len(hidden()) == len(writers), "the hidden sibling")
        killed, _, killed_response = writers[0]
        killed.send_signal(signal.SIGKILL)
        killed.wait(timeout=30)
        assert not killed_response.exists()
        assert len(hidden()) == 2
        time.sleep(5.5)  # a hidden file younger than 5 s may still await its writer's lock

        rerun = copy_local(tmp_path, out / "data.csv", killed_response)
        assert rerun.returncode == 0, rerun.stderr
        assert yaml.safe_load(killed_response.read_text())["files"][0]["size"] == 8
        assert (out / "data.csv").read_bytes() == b"x,y\n1,2\n"
        assert len(hidden()) == 1  # the live writer's, still being written
    finally:
        for proc, source, _ in writers:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            source.close()


def test_a_response_path_is_one_run_at_a_time(tmp_path):
    """A second run given the response path of a run still working is refused
    before it copies anything; a run stopped by a signal gives the path up."""
    out = tmp_path / "out"
    source = TrickleSource()
    proc, response = start_copy(tmp_path, source, {"uri": (out / "data.csv").as_uri()})
    try:
        feed_until_hidden(source, out)

        second = copy_local(tmp_path, tmp_path / "second.csv", response)
        assert second.returncode != 0
        assert "another run is writing the response file" in second.stderr
        assert not (tmp_path / "second.csv").exists()

        proc.send_signal(signal.SIGINT)
        source.trickle_until(proc)
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        source.close()
    assert proc.returncode == 130
    assert not response.exists()
    assert not [p.name for p in tmp_path.iterdir() if p.name.startswith(".")]  # the claim is given up
    third = copy_local(tmp_path, tmp_path / "second.csv", response)
    assert third.returncode == 0, third.stderr
    assert (tmp_path / "second.csv").read_bytes() == b"x,y\n1,2\n"
    assert not [p.name for p in tmp_path.iterdir() if p.name.startswith(".")]
