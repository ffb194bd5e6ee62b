"""A bucket, container or local folder that does not exist is an error naming
it, never an empty folder: a typo must not read as "nothing new" for ever."""
import uuid

from places import location


def test_find_and_find_copy_on_a_missing_bucket_or_container_fail_naming_it(command, remote, local):
    scheme = remote.uri("").split(":")[0]
    source = {"uri": f"{scheme}://qv-missing-bucket/in/*.csv", "configs": remote.configs()}
    what = "container" if remote.kind == "azure" else "bucket"
    for name, request in (("find", {"source": source}),
                          ("find-copy", {"source": source, "target_dir": location(local, "out/")})):
        r, doc = command(name, {**request, "initial_lastmod": "2020-01-01T00:00:00Z"})
        assert r.code == 201, (name, r.stderr)
        assert f"the {what} 'qv-missing-bucket' does not exist" in doc["error"], doc
        assert "qv-missing-bucket" in r.stderr
    assert local.names("out") == []


def test_a_prefix_with_nothing_under_it_is_empty_but_a_missing_local_folder_fails(command, place):
    folder = f"nothing-{uuid.uuid4().hex}"
    r, doc = command("find", {"source": location(place, f"{folder}/*.csv")})
    if place.kind == "file":
        assert r.code == 201, r.stderr
        assert doc["error"].startswith("blobstore error: list failed for ") and folder in doc["error"], doc
    else:
        assert r.code == 0, r.stderr
        assert doc["files"] == []
