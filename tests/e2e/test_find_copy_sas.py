"""find-copy with a SAS token in the URI of its source or target folder: the
token stays the query of every file found and every target made, so the names
join the folder's path and each file is read, written and purged with it."""
import uuid

import pytest
from places import LocalDisk
from pyarrow import fs
from servers import account_sas


def sas_only(azure_server):
    """The configs of the Azurite account without its key: the URI's token is the credential."""
    return {k: v for k, v in azure_server.configs().items() if k != "account_key"}


@pytest.mark.parametrize("query", ["sas", "sas&x=1", "x=1&sas"])
def test_a_target_folder_keeps_its_sas(command, azure_server, tmp_path, query):
    remote = azure_server.filesystem()
    folder = f"out-{uuid.uuid4().hex}"
    # a blob named as the folder: the targets must not land on it
    with remote.open_output_stream(f"{azure_server.container}/{folder}", compression=None) as out:
        out.write(b"the folder's own blob\n")
    source = LocalDisk(tmp_path / "in")
    source.put("a.csv", b"a\n")
    source.put("b c.csv", b"b c\n")
    sas = query.replace("sas", account_sas())
    r, doc = command("find-copy", {
        "source": {"uri": source.uri("*.csv")},
        "target_dir": {"uri": f"{azure_server.uri(folder)}?{sas}", "configs": sas_only(azure_server)}})
    assert r.code == 0, r.stderr
    assert sorted(f["to"] for f in doc["files"]) == [
        f"az://{azure_server.container}/{folder}/a.csv?<redacted>",
        f"az://{azure_server.container}/{folder}/b%20c.csv?<redacted>"]

    def get(path):
        with remote.open_input_stream(f"{azure_server.container}/{path}", compression=None) as f:
            return f.read()

    assert get(folder) == b"the folder's own blob\n"
    assert get(f"{folder}/a.csv") == b"a\n" and get(f"{folder}/b c.csv") == b"b c\n"
    assert "sig=" not in r.stderr and "sig=" not in (tmp_path / "response-0.yaml").read_text()


def test_a_source_sas_reads_and_purges_its_files(command, azure_server, tmp_path):
    """A read-only SAS on the source with the account key in the configs: the
    files are read with the token, and the purge, which the token does not
    allow, keeps them and reports each."""
    remote = azure_server.filesystem()
    folder = f"in-{uuid.uuid4().hex}"
    for name in ("a.csv", "b.csv"):
        with remote.open_output_stream(f"{azure_server.container}/{folder}/{name}", compression=None) as out:
            out.write(name.encode())
    target = LocalDisk(tmp_path / "out")
    request = {"source": {"uri": f"{azure_server.uri(folder)}/*.csv?{account_sas('rl')}",
                          "configs": azure_server.configs()},
               "target_dir": {"uri": target.uri("copies")},
               "initial_lastmod": "2020-01-01T00:00:00Z", "purge": True}
    r, doc = command("find-copy", request)
    assert r.code == 0, r.stderr
    assert sorted(f["from"] for f in doc["files"]) == [
        f"az://{azure_server.container}/{folder}/{n}?<redacted>" for n in ("a.csv", "b.csv")]
    assert target.get("copies/a.csv") == b"a.csv" and target.get("copies/b.csv") == b"b.csv"

    r, doc = command("find-copy", {**request, "lastmod_info": doc["lastmod_info"]})
    assert r.code == 0, r.stderr
    assert doc["purged"]["deleted"] == []
    failed = sorted(doc["purged"]["failed"], key=lambda f: f["uri"])
    assert [f["uri"] for f in failed] == [
        f"az://{azure_server.container}/{folder}/{n}?<redacted>" for n in ("a.csv", "b.csv")]
    assert all("403" in f["error"] or "not authorized" in f["error"].lower() for f in failed), failed
    names = sorted(i.base_name for i in remote.get_file_info(fs.FileSelector(f"{azure_server.container}/{folder}")))
    assert names == ["a.csv", "b.csv"]
    assert "sig=" not in str(doc)
