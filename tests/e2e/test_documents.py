"""Request reading, response writing and the samples command, through the binary."""
import yaml


def test_samples_documents_parse_with_an_independent_reader(qv):
    r = qv("samples")
    assert r.code == 0 and r.stderr == ""
    blocks = r.stdout.split("# ===== ")[1:]
    titles = [b.split(" =====\n", 1)[0] for b in blocks]
    assert titles == [
        "find",
        "find-copy (convert: csv.gz -> parquet)",
        "copy (pure byte move, no conversion)",
        "copy (convert: parquet -> csv)",
        "delete",
        "error response (written to --response on failure)",
    ]
    docs = {}
    for title, block in zip(titles, blocks):
        body = block.split(" =====\n", 1)[1]
        if title.startswith("error"):
            assert body.endswith("\n\n")
            docs[title] = yaml.safe_load(body)
            continue
        assert body.startswith("# request:\n")
        request, response = body[len("# request:\n"):].split("\n# response:\n")
        docs[title] = (yaml.safe_load(request), yaml.safe_load(response))

    find_req, find_resp = docs["find"]
    assert find_req["source"]["uri"] == "s3://my-bucket/in/data-*.csv.gz"
    assert find_req["source"]["configs"] == {
        "region": "us-east-1",
        "access_key_id": "env:AWS_ACCESS_KEY_ID",
        "secret_access_key": "env:AWS_SECRET_ACCESS_KEY",
    }
    assert str(find_req["initial_lastmod"]).startswith("2026-01-01")
    assert find_req["lastmod_info"] is None
    assert find_resp["files"][0]["size"] == 524288
    assert find_resp["lastmod_info"] == "eyJ2IjoxfQ"

    fc_req, fc_resp = docs["find-copy (convert: csv.gz -> parquet)"]
    assert fc_req["source_format"] == {
        "format": "csv",
        "options": {
            "has_header": True,
            "delimiter": ",",
            "quote_char": '"',
            "decimal_comma": False,
            "truncate_ragged_lines": False,
            "skip_rows": 0,
            "skip_rows_after_header": 0,
        },
    }
    assert fc_req["target_format"] == {"format": "parquet"}
    assert (fc_req["decompress"], fc_req["max_files"], fc_req["purge"]) == ("auto", 100, False)
    assert fc_resp["files"][0]["rows"] == 10000

    move_req, move_resp = docs["copy (pure byte move, no conversion)"]
    assert move_req["pairs"][0]["to"] == {"uri": "file:///data/out/data-001.parquet", "configs": {}}
    assert "rows" not in move_resp["files"][0]
    assert move_resp["files"][0]["size"] == 1048576

    del_req, del_resp = docs["delete"]
    assert del_resp == {
        "deleted": ["s3://my-bucket/in/data-001.parquet"],
        "failed": [{"uri": "s3://my-bucket/in/missing.parquet", "error": "not found"}],
    }
    assert docs["error response (written to --response on failure)"] == {"error": "a description of what went wrong"}
    # the output is the same every run
    assert qv("samples").stdout == r.stdout


def test_copy_with_no_pairs_writes_an_empty_response(command):
    for request in ("pairs: null\n", "pairs: []\n"):
        r, doc = command("copy", request)
        assert r.code == 0, r.stderr
        assert doc == {"files": []}


def assert_read_failure(r, doc, fragment):
    assert r.code == 201
    assert r.stderr.startswith("qv_ruzezivadev2 error: could not read request '")
    assert fragment in r.stderr
    assert doc["error"].startswith("could not read request '") and fragment in doc["error"]


def test_requests_that_do_not_read(command):
    cases = [
        ("copy", "just a string\n", "invalid type: string \"just a string\", expected a mapping"),
        ("copy", "- a\n- b\n", "invalid type: sequence, expected a mapping"),
        ("copy", "pairs: [\n", "line"),
        ("copy", "pairs: []\npairs: []\n", "duplicate entry with key \"pairs\""),
        ("copy", "pairs: []\ncompress: none\n", "unknown variant `none`"),
        ("delete", "{}\n", "missing field `files`"),
        ("delete", "", "missing field `files`"),
        ("find-copy", "source: {uri: a}\ntarget_dir: {uri: b}\npurge: null\n", "invalid type: unit value"),
        ("find-copy", "source: {uri: a}\ntarget_dir: {uri: b}\nmax_files: -3\n", "expected u64"),
        ("copy", "pairs: [{from: {uri: a, configs: {port: 9000}}, to: {uri: b}}]\n", "invalid type: integer `9000`"),
    ]
    for name, request, fragment in cases:
        r, doc = command(name, request)
        assert_read_failure(r, doc, fragment)


def test_unset_variable_in_request(command):
    r, doc = command("copy", "pairs: [{from: {uri: 'env:QV_E2E_NOT_SET'}, to: {uri: b}}]\n")
    assert r.code == 201
    assert doc == {"error": "environment variable not set: 'QV_E2E_NOT_SET'"}


def test_unwritable_response_reports_on_stderr_only(qv, tmp_path):
    req = tmp_path / "req.yaml"
    req.write_text("pairs: []\n")
    missing_dir = tmp_path / "no" / "such" / "dir" / "resp.yaml"
    r = qv("copy", "--request", req, "--response", missing_dir)
    assert r.code == 201
    assert r.stderr.startswith("qv_ruzezivadev2 error: io error: No such file or directory")
    assert not missing_dir.exists()


def test_failed_command_with_unwritable_response(qv, tmp_path):
    req = tmp_path / "req.yaml"
    req.write_text("pairs: null\ncompress: none\n")
    missing_dir = tmp_path / "gone" / "resp.yaml"
    r = qv("copy", "--request", req, "--response", missing_dir)
    assert r.code == 201
    first, second = r.stderr.splitlines()
    assert first.startswith("qv_ruzezivadev2 error: could not read request ")
    assert second.startswith("qv_ruzezivadev2: failed to write error response: io error: No such file or directory")
