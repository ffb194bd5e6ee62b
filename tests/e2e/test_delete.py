"""The delete command on the local disk and the three test servers."""
import uuid

import pytest
from pyarrow import fs
from places import Remote, location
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
