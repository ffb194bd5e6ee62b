"""Request reading, response writing and the samples command, through the binary."""
import os
import re
import stat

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


def test_the_sample_cursors_are_ones_find_and_find_copy_take(qv, command, tmp_path):
    """Pasted into requests, the printed cursors read, and a file newer than
    the sample's is found."""
    cursors = [c for c in re.findall(r"^lastmod_info: (\S+)$", qv("samples").stdout, re.M) if c != "null"]
    assert len(cursors) == 2
    folder = tmp_path / "in"
    folder.mkdir()
    (folder / "data-002.csv.gz").write_bytes(b"")
    source = {"uri": f"file://{folder}/data-*.csv.gz"}
    for cursor in cursors:
        r, doc = command("find", {"source": source, "lastmod_info": cursor})
        assert r.code == 0, r.stderr
        assert [f["uri"].rsplit("/", 1)[1] for f in doc["files"]] == ["data-002.csv.gz"]
        r, doc = command("find-copy", {"source": source, "target_dir": {"uri": f"file://{tmp_path}/out"},
                                       "lastmod_info": cursor})
        assert r.code == 0, r.stderr
        assert [f["to"].rsplit("/", 1)[1] for f in doc["files"]] == ["data-002.csv.gz"]


def test_unknown_keys_are_warned_of_and_ignored(command, tmp_path):
    """A misspelled key, or an option that is not ours, fails nothing: each is
    named in one warning line on standard error and in the log."""
    src = tmp_path / "in.csv"
    src.write_text("a,b\n1,2\n")
    dst, pq = tmp_path / "o.csv.zst", tmp_path / "o.parquet"
    request = {"pairs": [{"from": {"uri": src.as_uri()}, "to": {"uri": dst.as_uri()}},
                         {"from": {"uri": src.as_uri()}, "to": {"uri": (tmp_path / "o2.csv").as_uri(), "confgs": {}}}],
               "source_format": {"format": "csv"},
               "target_format": {"format": "csv", "options": {"quote_char": "'"}},
               "compres": "zstd"}
    r, doc = command("copy", request)
    assert r.code == 0, r.stderr
    assert dst.read_bytes() == b"a,b\n1,2\n"  # neither compressed nor quoted otherwise
    warnings = ["unknown key 'confgs' in pairs[1].to ignored",
                "unknown key 'quote_char' in target_format.options ignored",
                "unknown key 'compres' in the request ignored"]
    assert r.stderr.splitlines() == [f"qv_ruzezivadev2 warning: {w}" for w in warnings]
    log = (tmp_path / "work" / "log" / "qv.log").read_text()
    assert all(w in log for w in warnings), log
    # a Parquet target has no options at all
    r, _ = command("copy", {"pairs": [{"from": {"uri": src.as_uri()}, "to": {"uri": pq.as_uri()}}],
                            "source_format": {"format": "csv"},
                            "target_format": {"format": "parquet", "options": {"compression": "snappy"}}})
    assert r.code == 0 and pq.exists()
    assert r.stderr == "qv_ruzezivadev2 warning: unknown key 'compression' in target_format.options ignored\n"
    # many are named up to a bound, then counted
    r, doc = command("copy", {"pairs": [], **{f"key{i}": i for i in range(250)}})
    assert r.code == 0 and doc == {"files": []}, r.stderr
    lines = r.stderr.splitlines()
    named = [re.fullmatch(r"qv_ruzezivadev2 warning: unknown key '(key\d+)' in the request ignored", line)
             for line in lines[:100]]
    assert all(named) and len({m[1] for m in named}) == 100
    assert lines[100:] == ["qv_ruzezivadev2 warning: 150 more unknown keys ignored"]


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
        ("copy", "pairs: []\ncompress: nothing\n", "unknown variant `nothing`, expected one of `auto`, `none`, "),
        ("delete", "{}\n", "missing field `files`"),
        ("delete", "", "missing field `files`"),
        ("find-copy", "source: {uri: a}\ntarget_dir: {uri: b}\npurge: null\n", "invalid type: unit value"),
        ("find-copy", "source: {uri: a}\ntarget_dir: {uri: b}\nmax_files: -3\n", "expected u64"),
        ("copy", "pairs: [{from: {uri: a, configs: {port: 9000}}, to: {uri: b}}]\n", "invalid type: integer `9000`"),
    ]
    for name, request, fragment in cases:
        r, doc = command(name, request)
        assert_read_failure(r, doc, fragment)


def test_request_path_naming_a_folder(qv, tmp_path):
    folder = tmp_path / "requests"
    folder.mkdir()
    resp = tmp_path / "resp.yaml"
    r = qv("delete", "--request", folder, "--response", resp)
    message = f"could not read request '{folder}': Is a directory (os error 21)"
    assert r.code == 201
    assert r.stderr == f"qv_ruzezivadev2 error: {message}\n"
    assert yaml.safe_load(resp.read_text()) == {"error": message}


def test_requests_that_are_not_small_regular_files_are_refused_unread(qv, tmp_path):
    """Only a regular file of at most 64 MiB is read as a request: a larger one
    is refused by its size (a sparse terabyte at once), a FIFO without waiting
    for a writer, a device without reading it for ever."""
    over = tmp_path / "over.yaml"
    with open(over, "wb") as f:
        f.truncate(64 * 1024 * 1024 + 1)
    huge = tmp_path / "huge.yaml"
    with open(huge, "wb") as f:
        f.truncate(1 << 40)
    fifo = tmp_path / "fifo.yaml"
    os.mkfifo(fifo)
    cases = {over: "larger than the limit of 67108864 bytes", huge: "larger than the limit of 67108864 bytes",
             fifo: "not a regular file but a FIFO"}
    zero = tmp_path / "zero.yaml"
    try:  # a private node with /dev/zero's numbers, where one may be made
        os.mknod(zero, 0o600 | stat.S_IFCHR, os.makedev(1, 5))
        cases[zero] = "not a regular file but a character device"
    except PermissionError:
        pass
    for req, reason in cases.items():
        resp = tmp_path / f"{req.stem}.response.yaml"
        r = qv("copy", "--request", req, "--response", resp, timeout=30)
        message = f"could not read request '{req}': {reason}"
        assert (r.code, r.stderr) == (201, f"qv_ruzezivadev2 error: {message}\n"), req
        assert yaml.safe_load(resp.read_text()) == {"error": message}, req


def test_a_request_that_cannot_be_opened_is_named(qv, tmp_path):
    """A link to nothing passes the command line's check for an entry, and then
    fails to open: the error names the file and what was being done."""
    cases = {"dangling link": tmp_path / "dangling.yaml", "link loop": tmp_path / "loop.yaml"}
    cases["dangling link"].symlink_to(tmp_path / "gone.yaml")
    cases["link loop"].symlink_to(cases["link loop"])
    errors = {"dangling link": "No such file or directory (os error 2)",
              "link loop": "Too many levels of symbolic links (os error 40)"}
    for name, req in cases.items():
        resp = tmp_path / f"{req.stem}.response.yaml"
        r = qv("copy", "--request", req, "--response", resp)
        message = f"io error: could not open the request file '{req}': {errors[name]}"
        assert (r.code, r.stderr) == (201, f"qv_ruzezivadev2 error: {message}\n"), name
        assert yaml.safe_load(resp.read_text()) == {"error": message}, name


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
    assert r.stderr == (f"qv_ruzezivadev2 error: io error: could not create the response file '{missing_dir}': "
                        "No such file or directory (os error 2)\n")
    assert not missing_dir.exists()


def test_unwritable_response_fails_before_any_work(qv, tmp_path):
    """The response is created before the request is read: a run that could not
    record its outcome does nothing."""
    victim = tmp_path / "victim.csv"
    victim.write_text("keep me")
    requests = {
        "delete": {"files": [{"uri": victim.as_uri()}]},
        "copy": {"pairs": [{"from": {"uri": victim.as_uri()}, "to": {"uri": (tmp_path / "copied.csv").as_uri()}}]},
        # an unreadable request is not even read
        "find-copy": "source: [\n",
    }
    for name, request in requests.items():
        req = tmp_path / f"{name}.yaml"
        req.write_text(request if isinstance(request, str) else yaml.safe_dump(request))
        missing_dir = tmp_path / "gone" / "resp.yaml"
        r = qv(name, "--request", req, "--response", missing_dir)
        assert r.code == 201, name
        assert r.stderr == (f"qv_ruzezivadev2 error: io error: could not create the response file '{missing_dir}': "
                            "No such file or directory (os error 2)\n"), name
        assert not missing_dir.parent.exists()
    assert victim.read_text() == "keep me"
    assert not (tmp_path / "copied.csv").exists()


def test_response_that_cannot_be_written_is_not_left_behind(qv, tmp_path):
    """A full disk while writing the response leaves no empty response file that
    would refuse the rerun (--response must not exist)."""
    import resource
    import signal
    import subprocess

    from conftest import BINARY

    req = tmp_path / "req.yaml"
    req.write_text("pairs: []\n")
    resp = tmp_path / "resp.yaml"

    def small_disk():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4, resource.RLIM_INFINITY))

    proc = subprocess.run([str(BINARY), "copy", "--request", req, "--response", resp], preexec_fn=small_disk,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 201
    assert proc.stderr.startswith(f"qv_ruzezivadev2 error: could not write response '{resp}': File too large")
    assert not resp.exists() and not [p for p in tmp_path.iterdir() if p.name.startswith(".")]
    rerun = qv("copy", "--request", req, "--response", resp)
    assert rerun.code == 0, rerun.stderr
    assert yaml.safe_load(resp.read_text()) == {"files": []}
