"""A server that gives no answer is given up once for the whole run, whatever
bucket or container its files are in and however its endpoint is spelled; and
what no retry can mend is not retried."""
import uuid

import pytest
from faults import DroppingServer
from places import location

# one server, three spellings
SPELLINGS = ("http://127.0.0.1:{port}", "http://LOCALHOST:{port}/", "http://localhost:{port}")


def dead_locations(server, dead, buckets, names):
    """Locations of `names` in each of `buckets` behind the server `dead`, the
    endpoint spelled in turn in each of SPELLINGS."""
    scheme = server.uri("").split(":")[0]
    out = []
    for n, bucket in enumerate(buckets):
        endpoint = SPELLINGS[n % len(SPELLINGS)].format(port=dead.sock.getsockname()[1]).rstrip("/")
        configs = {k: v.replace(server.endpoint, endpoint) for k, v in server.configs().items()}
        out += [{"uri": f"{scheme}://{bucket}/in/{name}", "configs": configs} for name in names]
    return out


@pytest.mark.parametrize("provider", ["s3", "azure", "gcs"])
def test_a_delete_over_many_buckets_of_one_dead_server_gives_up_once(command, request, provider):
    server = request.getfixturevalue(f"{provider}_server")
    buckets = [f"qv-dead-{n}" for n in range(5)]
    with DroppingServer() as dead:
        files = dead_locations(server, dead, buckets, ["a.csv", "b.csv", "c.csv"])
        run, response = command("delete", {"files": files})
        connections = dead.connections
    assert run.code == 0, run.stderr
    assert response["deleted"] == []
    errors = [f["error"] for f in response["failed"]]
    assert len(errors) == 15
    assert "not tried" not in errors[0]
    assert all("not tried: the store did not answer" in e for e in errors[1:]), errors
    assert connections == 4  # one file's attempts


@pytest.mark.parametrize("provider", ["s3", "azure", "gcs"])
def test_a_copy_over_many_buckets_of_one_dead_server_gives_up_once(command, request, local, provider):
    """Pairs already in flight run to their end; those not started yet behind
    the silent server are not tried."""
    server = request.getfixturevalue(f"{provider}_server")
    limits = ("--max-staged", "1", "--max-streaming", "1")  # two pairs in flight
    with DroppingServer() as dead:
        one = dead_locations(server, dead, ["qv-dead-0"], ["a.csv"])
        run, _ = command("copy", {"pairs": [{"from": one[0], "to": location(local, "one/a.csv")}]}, *limits)
        assert run.code == 201, run.stderr
        per_pair = dead.connections
        sources = dead_locations(server, dead, [f"qv-dead-{n}" for n in range(8)], ["a.csv"])
        pairs = [{"from": s, "to": location(local, f"out/{n}.csv")} for n, s in enumerate(sources)]
        run, doc = command("copy", {"pairs": pairs}, *limits)
        connections = dead.connections - per_pair
    assert run.code == 201, run.stderr
    assert "not tried" not in doc["error"]
    assert per_pair >= 4
    assert connections <= 2 * per_pair, (connections, per_pair)
    assert local.names("out") == []


def logs_of(tmp_path):
    return "".join(p.read_text(errors="replace") for p in (tmp_path / "work").rglob("*.log"))


@pytest.mark.parametrize("provider", ["s3", "azure", "gcs"])
def test_an_https_endpoint_on_a_plain_http_server_is_not_retried(command, request, tmp_path, provider):
    server = request.getfixturevalue(f"{provider}_server")
    configs = {k: v.replace("http://", "https://") for k, v in server.configs().items()}
    files = [{"uri": server.uri(f"tls/{uuid.uuid4().hex}.csv"), "configs": configs}]
    run, response = command("delete", {"files": files})
    assert run.code == 0, run.stderr
    error = response["failed"][0]["error"]
    assert "wrong version number" in error and "the server does not speak TLS" in error, error
    # S3's heads go through its SDK
    if provider == "s3":
        run, doc = command("copy", {"pairs": [{"from": files[0], "to": {"uri": (tmp_path / "o.csv").as_uri()}}],
                                    "source_format": {"format": "csv"}, "target_format": {"format": "csv"}},
                           "--staging-threshold-mb", "0")
        assert run.code == 201 and "wrong version number" in doc["error"], doc
    assert "transient failure" not in logs_of(tmp_path)


def test_a_token_answer_without_an_access_token_is_not_retried(command, gcs_server, tmp_path):
    import http.server
    import json
    import threading

    from servers import write_service_account

    asked = []

    class NoToken(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            asked.append(self.path)
            body = json.dumps({"token_type": "Bearer", "expires_in": 3599}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NoToken)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        key_file = tmp_path / "key.json"
        write_service_account(key_file, f"http://127.0.0.1:{server.server_address[1]}/token")
        configs = {**gcs_server.configs(), "service_account": str(key_file)}
        run, response = command("delete", {"files": [{"uri": gcs_server.uri("x.csv"), "configs": configs}]})
    finally:
        server.shutdown()
        server.server_close()
    assert run.code == 0, run.stderr
    assert "the token endpoint's answer holds no access token" in response["failed"][0]["error"]
    assert len(asked) == 1
    assert "transient failure" not in logs_of(tmp_path)
