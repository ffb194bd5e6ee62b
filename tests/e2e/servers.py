"""Local object-store servers for the tests: moto (S3), Azurite (Azure Blob) and
fake-gcs-server (Google Cloud Storage). Each starts once per session on a free
loopback port, logs into a temporary folder and is stopped at the end.
`scripts/setup --test` installs them."""
import base64
import hashlib
import hmac
import json
import os
import pathlib
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVERS = ROOT / "tests" / "servers"

S3_KEY_ID = "qvtest"
S3_SECRET = "qvtest-secret"
# Azurite's fixed development account.
AZURE_ACCOUNT = "devstoreaccount1"
AZURE_KEY = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="

# No test may reach a cloud metadata service.
QUIET_CLOUD_ENV = {
    "AWS_EC2_METADATA_DISABLED": "true",
    "NO_GCE_CHECK": "True",
    "GCE_METADATA_HOST": "127.0.0.1:9",
    "GCE_METADATA_ROOT": "127.0.0.1:9",
}
os.environ.update(QUIET_CLOUD_ENV)


def account_sas(permissions="rwdl"):
    """An account SAS for Azurite, signed with the development key."""
    fields = {"sv": "2021-06-08", "ss": "b", "srt": "sco", "sp": permissions, "se": "2099-01-01T00:00:00Z",
              "spr": "https,http"}
    to_sign = "\n".join([AZURE_ACCOUNT, fields["sp"], fields["ss"], fields["srt"], "", fields["se"], "",
                         fields["spr"], fields["sv"], ""]) + "\n"
    signature = base64.b64encode(hmac.new(base64.b64decode(AZURE_KEY), to_sign.encode(), hashlib.sha256).digest())
    return urllib.parse.urlencode({**fields, "sig": signature.decode()})


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Server:
    """A started server process; `kind` is s3, azure or gcs."""

    kind = ""

    def __init__(self, proc, port, log):
        self.proc = proc
        self.port = port
        self.log = log
        self.endpoint = f"http://127.0.0.1:{port}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def uri(self, path):
        raise NotImplementedError

    def configs(self):
        raise NotImplementedError

    def location(self, path):
        return {"uri": self.uri(path), "configs": self.configs()}


class S3Server(Server):
    kind = "s3"
    bucket = "qv-test"

    def uri(self, path):
        return f"s3://{self.bucket}/{path}"

    def configs(self):
        return {
            "access_key_id": S3_KEY_ID,
            "secret_access_key": S3_SECRET,
            "endpoint": self.endpoint,
            "allow_http": "true",
        }

    def test_env(self):
        return {"QV_TEST_S3_ENDPOINT": self.endpoint, "QV_TEST_S3_BUCKET": self.bucket}

    def filesystem(self):
        from pyarrow import fs

        return fs.S3FileSystem(
            access_key=S3_KEY_ID, secret_key=S3_SECRET, endpoint_override=f"127.0.0.1:{self.port}",
            scheme="http", region="us-east-1", allow_bucket_creation=True)


class AzureServer(Server):
    kind = "azure"
    container = "qv-test"

    def uri(self, path):
        return f"az://{self.container}/{path}"

    def configs(self):
        return {
            "account_name": AZURE_ACCOUNT,
            "account_key": AZURE_KEY,
            "endpoint": f"{self.endpoint}/{AZURE_ACCOUNT}",
            "allow_http": "true",
        }

    def test_env(self):
        return {"QV_TEST_AZURE_ENDPOINT": f"{self.endpoint}/{AZURE_ACCOUNT}",
                "QV_TEST_AZURE_CONTAINER": self.container}

    def filesystem(self):
        from pyarrow import fs

        authority = f"127.0.0.1:{self.port}"
        return fs.AzureFileSystem(
            account_name=AZURE_ACCOUNT, account_key=AZURE_KEY, blob_storage_authority=authority,
            dfs_storage_authority=authority, blob_storage_scheme="http", dfs_storage_scheme="http")


class GcsServer(Server):
    kind = "gcs"
    bucket = "qv-test"
    service_account = None  # path of a generated service-account key file

    def uri(self, path):
        return f"gs://{self.bucket}/{path}"

    def configs(self):
        return {
            "service_account": str(self.service_account),
            "google_endpoint": self.endpoint,
            "allow_http": "true",
        }

    def test_env(self):
        return {"QV_TEST_GCS_ENDPOINT": self.endpoint, "QV_TEST_GCS_BUCKET": self.bucket,
                "QV_TEST_GCS_SERVICE_ACCOUNT": str(self.service_account)}

    def filesystem(self):
        from pyarrow import fs

        return fs.GcsFileSystem(anonymous=True, scheme="http", endpoint_override=f"127.0.0.1:{self.port}")


def _start(cls, command, ready, logs, name, cwd=None, attempts=3):
    """Starts `command` (a function of the port) until `ready(port)` answers;
    a port taken meanwhile by someone else gets another try."""
    last = ""
    for attempt in range(attempts):
        port = _free_port()
        log = logs / f"{name}-{attempt}.log"
        with open(log, "wb") as out:
            proc = subprocess.Popen(command(port), stdout=out, stderr=subprocess.STDOUT, cwd=cwd,
                                    env={**os.environ, **QUIET_CLOUD_ENV}, start_new_session=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            if ready(port):
                return cls(proc, port, log)
            time.sleep(0.2)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        last = log.read_text(errors="replace")[-2000:]
    pytest.fail(f"{name} did not start:\n{last}")


def _http_ok(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as resp:
            return resp.status < 500
    except urllib.error.HTTPError as err:
        return err.code < 500
    except OSError:
        return False


def _port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def _executable(path, what):
    if not (path.exists() and os.access(path, os.X_OK)):
        pytest.skip(f"{what} is not installed at {path}; run scripts/setup --test")
    return path


@pytest.fixture(scope="session")
def server_logs(tmp_path_factory):
    return tmp_path_factory.mktemp("server-logs")


@pytest.fixture(scope="session")
def s3_server(server_logs):
    moto = _executable(ROOT / ".venv" / "bin" / "moto_server", "moto server")
    server = _start(S3Server, lambda port: [str(moto), "-H", "127.0.0.1", "-p", str(port)],
                    lambda port: _http_ok(f"http://127.0.0.1:{port}/moto-api/"), server_logs, "moto")
    try:
        server.filesystem().create_dir(server.bucket)
        yield server
    finally:
        server.stop()


@pytest.fixture(scope="session")
def azure_server(server_logs):
    azurite = _executable(SERVERS / "node_modules" / ".bin" / "azurite-blob", "Azurite")
    workdir = server_logs / "azurite"
    workdir.mkdir(exist_ok=True)
    server = _start(
        AzureServer,
        lambda port: [str(azurite), "--blobHost", "127.0.0.1", "--blobPort", str(port), "--inMemoryPersistence",
                      "--extentMemoryLimit", "2048", "--disableTelemetry", "--skipApiVersionCheck", "--loose",
                      "--silent"],
        _port_open, server_logs, "azurite", cwd=workdir)
    try:
        server.filesystem().create_dir(server.container)
        yield server
    finally:
        server.stop()


def _write_service_account(path):
    """A service-account key of our own making; the emulator accepts any."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    path.write_text(json.dumps({
        "type": "service_account", "project_id": "qv-test", "private_key_id": uuid.uuid4().hex,
        "private_key": pem, "client_email": "tester@qv-test.iam.gserviceaccount.com", "client_id": "1",
        # never contacted: the client signs its own tokens
        "token_uri": "http://127.0.0.1:9/token",
    }))
    path.chmod(0o600)


@pytest.fixture(scope="session")
def gcs_server(server_logs):
    fake = _executable(SERVERS / "bin" / "fake-gcs-server", "fake-gcs-server")
    server = _start(
        GcsServer,
        lambda port: [str(fake), "-scheme", "http", "-host", "127.0.0.1", "-port", str(port),
                      "-external-url", f"http://127.0.0.1:{port}", "-public-host", f"127.0.0.1:{port}",
                      "-backend", "memory", "-log-level", "warn"],
        lambda port: _http_ok(f"http://127.0.0.1:{port}/storage/v1/b"), server_logs, "fake-gcs-server")
    try:
        server.service_account = server_logs / "gcs-service-account.json"
        _write_service_account(server.service_account)
        request = urllib.request.Request(
            f"{server.endpoint}/storage/v1/b?project=qv-test", data=json.dumps({"name": server.bucket}).encode(),
            headers={"Content-Type": "application/json"}, method="POST")
        urllib.request.urlopen(request, timeout=10).close()
        yield server
    finally:
        server.stop()


@pytest.fixture(params=["s3", "azure", "gcs"])
def cloud_server(request):
    """Each of the three servers in turn."""
    return request.getfixturevalue(f"{request.param}_server")
