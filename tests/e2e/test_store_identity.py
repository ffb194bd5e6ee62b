"""One store is one store however its endpoint is spelled: copy and find-copy
never take another spelling of their source's endpoint for another store."""
import base64
import json
import uuid

import pytest

SPELLINGS = {
    "trailing slash": "http://127.0.0.1:{port}/",
    "localhost": "http://localhost:{port}",
    "host in capitals": "HTTP://LOCALHOST:{port}",
}


def spelled(s3_server, spelling):
    return {**s3_server.configs(), "endpoint": SPELLINGS[spelling].format(port=s3_server.port)}


@pytest.fixture
def folder(s3_server):
    from places import Remote

    place = Remote(s3_server)
    name = f"identity-{uuid.uuid4().hex}"
    place.put(f"{name}/a.csv", b"id,name\n1,precious\n")
    return place, name


@pytest.mark.parametrize("spelling", SPELLINGS)
def test_copy_onto_its_source_spelled_otherwise_is_refused(command, s3_server, folder, spelling):
    place, name = folder
    source = {"uri": place.uri(f"{name}/a.csv"), "configs": s3_server.configs()}
    target = {"uri": place.uri(f"{name}/a.csv"), "configs": spelled(s3_server, spelling)}
    r, doc = command("copy", {"pairs": [{"from": source, "to": target}], "compress": "gzip"})
    assert r.code == 201, r.stderr
    assert doc["error"] == (f"the pair from '{source['uri']}' would write its target onto its own source; "
                            "nothing was copied")
    assert place.get(f"{name}/a.csv") == b"id,name\n1,precious\n"


@pytest.mark.parametrize("spelling", SPELLINGS)
def test_find_copy_into_its_source_folder_spelled_otherwise_never_reads_its_outputs(
        command, s3_server, folder, spelling):
    """The second run would read its own a.ndjson as CSV and write it over
    itself, were the target folder taken for another store."""
    place, name = folder
    request = {"source": {"uri": place.uri(f"{name}/*"), "configs": s3_server.configs()},
               "target_dir": {"uri": place.uri(f"{name}/"), "configs": spelled(s3_server, spelling)},
               "source_format": {"format": "csv"}, "target_format": {"format": "ndjson"},
               "initial_lastmod": "2020-01-01T00:00:00Z"}
    r, doc = command("find-copy", request)
    assert r.code == 0, r.stderr
    assert [f["to"].rsplit("/", 1)[1] for f in doc["files"]] == ["a.ndjson"]
    written = place.get(f"{name}/a.ndjson")
    r, doc = command("find-copy", {**request, "lastmod_info": doc["lastmod_info"]})
    assert r.code == 0, r.stderr
    assert doc["files"] == []
    assert place.get(f"{name}/a.ndjson") == written
    assert place.names(name) == ["a.csv", "a.ndjson"]


def test_a_cursor_keyed_by_the_endpoint_as_written_still_serves_its_folder(command, s3_server, folder):
    """Earlier releases keyed a folder's entry by its endpoint's text: such an
    entry still hides what it has seen, under the spelling it was written with."""
    place, name = folder
    endpoint = f"http://127.0.0.1:{s3_server.port}/"
    seen = {"lastmod": "2100-01-01T00:00:00Z", "names": []}
    cursor = {"version": 2, "initial": "2020-01-01T00:00:00Z",
              "entries": {f"s3 {endpoint}  {place.container} {name}/*.csv": seen}}
    request = {"source": {"uri": place.uri(f"{name}/*.csv"), "configs": {**s3_server.configs(), "endpoint": endpoint}},
               "lastmod_info": base64.b64encode(json.dumps(cursor).encode()).decode().rstrip("=")}
    r, doc = command("find", request)
    assert r.code == 0, r.stderr
    assert doc["files"] == []
    entries = json.loads(base64.b64decode(doc["lastmod_info"] + "==="))["entries"]
    assert list(entries) == [f"s3 http://127.0.0.1:{s3_server.port}  {place.container} {name}/*.csv"]
