"""The delete command on the local disk and the three test servers."""
import base64
import os
import socket
import urllib.parse
import uuid

import pytest
from pyarrow import fs
from places import Remote, location, special_nodes
from servers import account_sas


def test_deletes_what_exists_and_reports_the_rest(command, place):
    prefix = f"delete-{uuid.uuid4().hex}"
    for name in ("a.csv", "b c.csv", "keep.csv"):
        place.put(f"{prefix}/{name}", b"x,y\n1,2\n")
    files = [location(place, f"{prefix}/a.csv"), location(place, f"{prefix}/missing.csv"),
             location(place, f"{prefix}/b c.csv")]

    run, response = command("delete", {"files": files})

    assert run.code == 0, run.stderr
    assert response["deleted"] == [files[0]["uri"], files[2]["uri"]]
    assert [f["uri"] for f in response["failed"]] == [files[1]["uri"]]
    error = response["failed"][0]["error"]
    assert error.startswith("blobstore error: delete failed for "), error
    assert f"{prefix}/missing.csv" in error
    assert not place.exists(f"{prefix}/a.csv")
    assert not place.exists(f"{prefix}/b c.csv")
    assert place.exists(f"{prefix}/keep.csv")


@pytest.mark.parametrize("provider", ["s3", "azure", "gcs"])
def test_a_delete_leaves_no_folder_marker(command, request, provider):
    """Deleting the last objects under a prefix leaves the prefix empty: no
    folder-marker object appears in their place."""
    remote = Remote(request.getfixturevalue(f"{provider}_server"))
    prefix = f"delete-{uuid.uuid4().hex}"
    files = [location(remote, f"{prefix}/sub/{name}") for name in ("a.csv", "b.csv")]
    for name in ("a.csv", "b.csv"):
        remote.put(f"{prefix}/sub/{name}", b"x\n")
    run, response = command("delete", {"files": files})
    assert run.code == 0, run.stderr
    assert response == {"deleted": [f["uri"] for f in files], "failed": []}
    left = remote.fs.get_file_info(fs.FileSelector(f"{remote.container}/{prefix}", recursive=True,
                                                   allow_not_found=True))
    assert [info.path for info in left] == []


def test_all_failures_still_succeed(command, tmp_path, s3_server):
    files = [
        {"uri": "ftp://host/file.csv"},
        {"uri": "/no/scheme.csv"},
        {"uri": "az://container/x.csv", "configs": {"account_name": "a"}},
        {"uri": "file:///tmp/x.csv", "configs": {"region": "eu-west-1"}},
        {"uri": "val:env:QV_DELETE_TEST_UNSET"},
        {"uri": (tmp_path / "missing.csv").as_uri()},
        {"uri": s3_server.uri("no/such/object.csv"), "configs": s3_server.configs()},
    ]
    run, response = command("delete", {"files": files})

    assert run.code == 0, run.stderr
    assert response["deleted"] == []
    failed = response["failed"]
    assert [f["uri"] for f in failed] == [
        "ftp://host/file.csv", "/no/scheme.csv", "az://container/x.csv", "file:///tmp/x.csv",
        "env:QV_DELETE_TEST_UNSET", (tmp_path / "missing.csv").as_uri(), s3_server.uri("no/such/object.csv")]
    assert [f["error"] for f in failed[:5]] == [
        "unsupported uri scheme: 'ftp'",
        "invalid uri '/no/scheme.csv': relative URL without a base",
        "missing required config for azure: account_key or sas_token",
        "unknown config key for file: 'region'",
        "environment variable not set: 'QV_DELETE_TEST_UNSET'",
    ]
    assert "No such file or directory" in failed[5]["error"]
    assert failed[6]["error"].startswith("blobstore error: delete failed for s3://"), failed[6]["error"]


def test_uri_resolved_twice_is_reported_as_requested(command, tmp_path):
    target = tmp_path / "from env.csv"
    target.write_text("x\n")
    run, response = command("delete", {"files": [{"uri": "val:env:QV_DELETE_TEST_URI"}]},
                            env={"QV_DELETE_TEST_URI": target.as_uri()})
    assert run.code == 0, run.stderr
    # the document's own resolution leaves "env:..."; the store resolves it once more
    assert response == {"deleted": ["env:QV_DELETE_TEST_URI"], "failed": []}
    assert not target.exists()


def test_secrets_stay_out_of_responses_and_output(command, azure_server, tmp_path):
    sas = "sv=2024-01-01&ss=b&srt=o&sp=d&sig=TOPSECRETSIGNATURE"
    configs = {**azure_server.configs(), "sas_token": sas}
    del configs["account_key"]  # the SAS alone, which Azurite rejects
    files = [
        {"uri": azure_server.uri(f"sas/{uuid.uuid4().hex}.csv"), "configs": configs},
        {"uri": (tmp_path / "x.csv").as_uri() + "?sig=URLSECRET"},
        {"uri": "s3://AKIAEXAMPLE:PASSWORDSECRET@bucket/x.csv", "configs": {"anonymous": "true", "region": "r"}},
    ]
    run, response = command("delete", {"files": files})

    assert run.code == 0, run.stderr
    text = repr(response) + run.stdout + run.stderr
    for secret in ("TOPSECRETSIGNATURE", "URLSECRET", "PASSWORDSECRET", "AKIAEXAMPLE"):
        assert secret not in text
    failed = response["failed"]
    assert len(failed) == 3
    assert failed[0]["error"].startswith("blobstore error: delete failed for az://")
    assert failed[1]["uri"].endswith("/x.csv?<redacted>")
    assert failed[2]["uri"] == "s3://<redacted>@bucket/x.csv"
    assert "credentials in the URI's user-info are not accepted" in failed[2]["error"]


def test_azure_sas_token_authorizes(command, azure_server):
    remote = Remote(azure_server)
    path = f"sas/{uuid.uuid4().hex}.csv"
    remote.put(path, b"x\n")
    configs = {**azure_server.configs(), "sas_token": account_sas()}
    del configs["account_key"]
    run, response = command("delete", {"files": [{"uri": azure_server.uri(path), "configs": configs}]})
    assert run.code == 0, run.stderr
    assert response == {"deleted": [azure_server.uri(path)], "failed": []}
    assert not remote.exists(path)


def test_a_sas_token_in_the_uri_is_the_credential_used(command, azure_server):
    """A SAS token in an az:// URI takes the account key's place: a token that
    grants no delete, or a forged one, deletes nothing whatever account key
    is given, a valid one needs none; a sas_token of the configs must be the same."""
    remote = Remote(azure_server)
    wrong_key = base64.b64encode(b"not the account's key").decode()
    with_key = azure_server.configs()
    with_wrong_key = {**with_key, "account_key": wrong_key}
    without_key = {k: v for k, v in with_key.items() if k != "account_key"}
    forged = account_sas().rsplit("sig=", 1)[0] + "sig=" + urllib.parse.quote(base64.b64encode(b"x" * 32))
    cases = [  # (URI SAS, configs, deleted)
        (account_sas(), without_key, True),
        (account_sas(), with_wrong_key, True),
        (account_sas(), {**without_key, "sas_token": account_sas()}, True),
        (account_sas("rl"), with_key, False),
        (forged, with_key, False),
    ]
    for sas, configs, deleted in cases:
        path = f"uri-sas/{uuid.uuid4().hex}.csv"
        remote.put(path, b"x\n")
        uri = f"{remote.uri(path)}?{sas}"
        run, response = command("delete", {"files": [{"uri": uri, "configs": configs}]})
        assert run.code == 0, run.stderr
        shown = f"{remote.uri(path)}?<redacted>"
        if deleted:
            assert response == {"deleted": [shown], "failed": []}, (sas, configs)
        else:
            assert response["deleted"] == [] and "403" in response["failed"][0]["error"], (sas, response)
        assert remote.exists(path) != deleted, (sas, configs)

    path = f"uri-sas/{uuid.uuid4().hex}.csv"
    remote.put(path, b"x\n")
    other = {**without_key, "sas_token": account_sas("rwdlc")}
    run, response = command("delete", {"files": [{"uri": f"{remote.uri(path)}?{account_sas()}", "configs": other}]})
    assert run.code == 0, run.stderr
    assert response["failed"] == [{
        "uri": f"{remote.uri(path)}?<redacted>",
        "error": f"invalid uri '{remote.uri(path)}?<redacted>': its SAS token differs from the sas_token of its "
                 "configs; give the token in one place only"}]
    assert "sig=" not in run.stderr + repr(response)
    assert remote.exists(path)


def _closed_endpoint():
    """An endpoint where nothing listens: every connection is refused."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{probe.getsockname()[1]}"


@pytest.mark.parametrize("provider", ["s3", "azure", "gcs"])
def test_a_store_that_does_not_answer_costs_one_files_retries(command, request, tmp_path, provider):
    """The files of a store whose server is gone: the first is tried with its
    retries, the others are recorded at once as not tried; the files of a store
    that answers go on one by one, a missing one among them."""
    server = request.getfixturevalue(f"{provider}_server")
    live = Remote(server)
    dead_endpoint = _closed_endpoint()
    dead_configs = {key: value.replace(server.endpoint, dead_endpoint) for key, value in server.configs().items()}
    prefix = f"delete-{uuid.uuid4().hex}"
    live.put(f"{prefix}/there.csv", b"x\n")
    dead = [{"uri": live.uri(f"{prefix}/{name}"), "configs": dead_configs} for name in ("a.csv", "b.csv", "c.csv")]
    there, missing = location(live, f"{prefix}/there.csv"), location(live, f"{prefix}/missing.csv")

    run, response = command("delete", {"files": [dead[0], dead[1], there, dead[2], missing]})

    assert run.code == 0, run.stderr
    assert response["deleted"] == [there["uri"]]
    failed = {f["uri"]: f["error"] for f in response["failed"]}
    assert list(failed) == [dead[0]["uri"], dead[1]["uri"], dead[2]["uri"], missing["uri"]]
    first = failed[dead[0]["uri"]]
    assert first.startswith(f"blobstore error: delete failed for {dead[0]['uri']}: "), first
    assert "not tried" not in first
    for uri in (dead[1]["uri"], dead[2]["uri"]):
        assert failed[uri] == (f"blobstore error: delete failed for {uri}: not tried: the store did not answer "
                               f"({first.removeprefix('blobstore error: ')})")
    assert "not tried" not in failed[missing["uri"]]
    assert not live.exists(f"{prefix}/there.csv")
    logs = "".join(path.read_text(errors="replace") for path in (tmp_path / "work").rglob("*.log"))
    assert logs.count("transient failure in delete") == 3, logs


@pytest.mark.parametrize("provider", ["s3", "azure", "gcs"])
def test_a_host_that_does_not_resolve_is_not_retried(command, request, tmp_path, provider):
    server = request.getfixturevalue(f"{provider}_server")
    configs = {key: value.replace("127.0.0.1", "qv-test-nowhere.invalid") for key, value in server.configs().items()}
    files = [{"uri": server.uri(f"unresolved/{name}"), "configs": configs} for name in ("a.csv", "b.csv")]

    run, response = command("delete", {"files": files})

    assert run.code == 0, run.stderr
    first, second = (f["error"] for f in response["failed"])
    assert first.startswith(f"blobstore error: delete failed for {files[0]['uri']}: "), first
    assert "resolve" in first and "\n" not in first
    if provider != "gcs":  # the GCS client does not name the host
        assert "qv-test-nowhere.invalid" in first
    assert "not tried: the store did not answer" in second
    logs = "".join(path.read_text(errors="replace") for path in (tmp_path / "work").rglob("*.log"))
    assert "transient failure" not in logs


def test_local_paths_that_are_not_regular_files_are_not_deleted(command, tmp_path):
    """Deleting a device node, a FIFO or a socket would remove the node: each is
    recorded as failed and stays; a regular file, and a link to one, go."""
    nodes = special_nodes(tmp_path / "nodes")
    plain = tmp_path / "nodes" / "plain.csv"
    plain.write_text("x\n")
    run, response = command("delete", {"files": [{"uri": f"file://{p}"} for p in [*nodes, plain]]})
    assert run.code == 0, run.stderr
    assert response["deleted"] == [f"file://{plain}"]
    assert [(f["uri"], f["error"]) for f in response["failed"]] == [
        (f"file://{p}", f"blobstore error: delete failed for {p}: not a regular file but {kind}")
        for p, (kind, _) in nodes.items()]
    for p, (_, is_kind) in nodes.items():
        assert is_kind(os.stat(p).st_mode), p
