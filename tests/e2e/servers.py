"""Local object-store servers for the tests: moto (S3), Azurite (Azure Blob) and
fake-gcs-server (Google Cloud Storage). Each starts once per session on a free
loopback port, logs into a temporary folder and is stopped at the end.
`scripts/setup --test` installs them."""
import base64
import hashlib
import hmac
import http.server
import json
import os
import pathlib
import socket
import subprocess
import threading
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
    tokens = None  # the TokenServer that its token_uri names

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


GCS_SCOPE = "https://www.googleapis.com/auth/devstorage.read_write"
GCS_CLIENT_EMAIL = "tester@qv-test.iam.gserviceaccount.com"


def _base64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class TokenServer:
    """An OAuth 2 token endpoint for service-account keys, on a loopback port:
    it answers an assertion (a JWT) with a new access token when its RS256
    signature checks with the public key of the service account it names and
    its claims are a service account's, and with 400 invalid_grant otherwise.
    `issued` lists the tokens given, `assertions` the assertions received."""

    def __init__(self):
        self.keys = {}  # client_email -> public key
        self.issued = []
        self.assertions = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                form = urllib.parse.parse_qs(self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode())
                assertion = form.get("assertion", [""])[0]
                server.assertions.append(assertion)
                problem = server.check(self.headers.get("Content-Type"), form.get("grant_type"), assertion)
                if problem:
                    self.answer(400, {"error": "invalid_grant", "error_description": problem})
                    return
                token = f"ya29.test-{uuid.uuid4().hex}"
                server.issued.append(token)
                self.answer(200, {"access_token": token, "expires_in": 3599, "token_type": "Bearer"})

            def answer(self, status, doc):
                body = json.dumps(doc).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.uri = f"http://127.0.0.1:{self.server.server_address[1]}/token"

    def check(self, content_type, grant_type, assertion):
        """What is wrong with a token request, or None."""
        from cryptography.exceptions import InvalidSignature
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import padding

        if content_type != "application/x-www-form-urlencoded":
            return f"content type {content_type}"
        if grant_type != ["urn:ietf:params:oauth:grant-type:jwt-bearer"]:
            return f"grant type {grant_type}"
        try:
            header, claims, signature = assertion.split(".")
            header_doc, claims_doc = json.loads(_base64url(header)), json.loads(_base64url(claims))
        except ValueError:
            return "not a JWT"
        if header_doc.get("alg") != "RS256" or header_doc.get("typ") != "JWT":
            return f"header {header_doc}"
        key = self.keys.get(claims_doc.get("iss"))
        if key is None:
            return "unknown issuer"
        try:
            key.verify(_base64url(signature), f"{header}.{claims}".encode(), padding.PKCS1v15(), hashes.SHA256())
        except InvalidSignature:
            return "Invalid JWT Signature."
        now = time.time()
        if claims_doc.get("scope") != GCS_SCOPE or claims_doc.get("aud") != self.uri:
            return f"claims {claims_doc}"
        iat, exp = claims_doc.get("iat"), claims_doc.get("exp")
        if not (isinstance(iat, int) and isinstance(exp, int) and iat <= now + 60 and now < exp <= iat + 3600):
            return f"times {iat} {exp}"
        return None

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def write_service_account(path, token_uri, client_email=GCS_CLIENT_EMAIL):
    """A service-account key of our own making, whose token_uri is `token_uri`;
    returns its private key."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    path.write_text(json.dumps({
        "type": "service_account", "project_id": "qv-test", "private_key_id": uuid.uuid4().hex,
        "private_key": pem, "client_email": client_email, "client_id": "1", "token_uri": token_uri,
    }))
    path.chmod(0o600)
    return key


@pytest.fixture(scope="session")
def gcs_server(server_logs):
    fake = _executable(SERVERS / "bin" / "fake-gcs-server", "fake-gcs-server")
    server = _start(
        GcsServer,
        lambda port: [str(fake), "-scheme", "http", "-host", "127.0.0.1", "-port", str(port),
                      "-external-url", f"http://127.0.0.1:{port}", "-public-host", f"127.0.0.1:{port}",
                      "-backend", "memory", "-log-level", "warn"],
        lambda port: _http_ok(f"http://127.0.0.1:{port}/storage/v1/b"), server_logs, "fake-gcs-server")
    server.tokens = TokenServer()
    try:
        server.service_account = server_logs / "gcs-service-account.json"
        server.tokens.keys[GCS_CLIENT_EMAIL] = write_service_account(
            server.service_account, server.tokens.uri).public_key()
        request = urllib.request.Request(
            f"{server.endpoint}/storage/v1/b?project=qv-test", data=json.dumps({"name": server.bucket}).encode(),
            headers={"Content-Type": "application/json"}, method="POST")
        urllib.request.urlopen(request, timeout=10).close()
        yield server
    finally:
        server.tokens.close()
        server.stop()


@pytest.fixture(params=["s3", "azure", "gcs"])
def cloud_server(request):
    """Each of the three servers in turn."""
    return request.getfixturevalue(f"{request.param}_server")
