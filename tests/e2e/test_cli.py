"""The command line, the launcher's working-folder handling and the process exit codes."""
import os
import stat

import pytest
import yaml


def write_request(path, text="pairs: []\n"):
    path.write_text(text)
    return path


def test_no_subcommand_is_a_usage_error(qv):
    for args in ([], ["--stdin-config"], ["--config", "default"]):
        r = qv(*args)
        assert r.code == 2, args
        assert r.stdout == ""
        assert "error:" in r.stderr and "Usage:" in r.stderr


def test_an_unknown_subcommand_is_named_with_the_subcommands_there_are(qv):
    listed = "  [subcommands: find, find-copy, copy, delete, samples]"
    cases = [
        (["bogus"], "error: unrecognized subcommand 'bogus'"),
        (["help"], "error: unrecognized subcommand 'help'"),
        (["--stdin-config", "Copy", "--request", "r.yaml"], "error: unrecognized subcommand 'Copy'"),
        ([], "error: A subcommand is required"),
        (["--config", "default"], "error: A subcommand is required"),
    ]
    for args, first in cases:
        r = qv(*args)
        assert r.code == 2, args
        assert r.stderr.splitlines()[:2] == [first, listed], args


def test_help_and_version_go_to_stdout(qv):
    r = qv("--help")
    assert r.code == 0 and r.stderr == ""
    for text in ("--config-file", "find-copy", "Print sample request/response files for each operation"):
        assert text in r.stdout
    tail = r.stdout.rstrip("\n").splitlines()[-3:]
    assert tail == [
        "  env:<VAR>   environment variable VAR (errors if unset)",
        "  val:<VALUE> literal VALUE (escape hatch)",
        "  <VALUE>     verbatim",
    ]
    r = qv("-V")
    assert (r.code, r.stdout) == (0, "qv-process 2.2.0\n")
    r = qv("copy", "--help")
    assert r.code == 0 and "--staging-threshold-mb" in r.stdout


@pytest.mark.parametrize("name", ["find", "find-copy", "copy", "delete", "samples"])
def test_subcommand_help_shows_the_usage_of_its_errors(qv, name):
    required = "" if name == "samples" else " --request <REQUEST> --response <RESPONSE>"
    usage = f"Usage: qv-ruzezivadev2 {name} [OPTIONS]{required}"
    helped = qv(name, "--help")
    assert helped.code == 0
    assert [line for line in helped.stdout.splitlines() if line.startswith("Usage:")] == [usage]
    failed = qv(name, "--unknown")
    assert failed.code == 2
    assert [line for line in failed.stderr.splitlines() if line.startswith("Usage:")] == [usage]


def test_an_unexpected_argument_is_named_first(qv, tmp_path):
    """A misspelled option is named, also when it leaves a required one
    missing, and before the value it was given."""
    request = write_request(tmp_path / "q.yaml")
    response = tmp_path / "z.yaml"
    cases = [
        (["copy", "--requst", request, "--response", response], "--requst"),
        (["copy", "--request", request, "--response", response, "--max-stagd", "3"], "--max-stagd"),
        (["copy", "--max-staged", "3", "--max-stagd", "3", "--request", request, "--response", response],
         "--max-stagd"),
        (["delete", "stray", "--request", request, "--response", response], "stray"),
        (["find", "--reponse", response], "--reponse"),
        (["--unknown", "samples"], "--unknown"),
    ]
    for args, unexpected in cases:
        r = qv(*args)
        assert r.code == 2, args
        assert r.stderr.splitlines()[0] == f"error: unexpected argument '{unexpected}' found", args
        assert not response.exists()


BANNER = "\n# {} configuration for qv-ruzezivadev2\n#{}\n# This command does not have configuration\n#{}\n\n"


@pytest.mark.parametrize("label", ["Default", "Current"])
def test_config_banner(qv, label):
    r = qv("--config", label.lower(), "samples")
    assert r.code == 0
    assert r.stdout == BANNER.format(label, "-" * 44, "-" * 44)


def test_config_still_checks_option_values(qv, tmp_path):
    r = qv("--config", "default", "copy", "--request", tmp_path / "missing.yaml", "--response", tmp_path / "r.yaml")
    assert r.code == 2
    assert f"request file not found: '{tmp_path / 'missing.yaml'}'" in r.stderr
    r = qv("--config", "sideways", "samples")
    assert r.code == 2 and "possible values: default, current" in r.stderr


@pytest.mark.parametrize(
    "args",
    [
        ["--config-file", "", "samples"],
        ["--config-file=", "samples"],
        ["-c", "", "samples"],
        ["--log-config", "", "samples"],
        ["--unknown", "samples"],
        ["copy", "--request"],
    ],
)
def test_usage_errors_exit_2(qv, args):
    r = qv(*args)
    assert r.code == 2, r.stderr
    assert r.stdout == ""


def test_global_options_accepted(qv, tmp_path):
    (tmp_path / "a.yaml").write_text("a: 1\n")
    (tmp_path / "b.yaml").write_text("b: 2\n")
    r = qv("--config-file", "a.yaml", "--config-file", "b.yaml", "-c", "whatever", "--stdin-config", "samples",
           cwd=tmp_path, stdin="c: 3\n")
    assert r.code == 0 and r.stdout.startswith("# ===== find =====")


def test_value_parsers(qv, command, tmp_path):
    req = write_request(tmp_path / "req.yaml")
    resp = tmp_path / "resp.yaml"
    # an existing response file or folder is refused with the text as resolved
    resp.write_text("old")
    r = qv("copy", "--request", req, "--response", f"val:{resp}")
    assert r.code == 2 and f"response file already exists: '{resp}'" in r.stderr
    r = qv("copy", "--request", req, "--response", tmp_path)
    assert r.code == 2 and "response file already exists" in r.stderr
    resp.unlink()
    # env: with an unset variable
    env = {k: v for k, v in os.environ.items() if k != "QV_E2E_UNSET"}
    r = qv("copy", "--request", "env:QV_E2E_UNSET", "--response", resp, env=env)
    assert r.code == 2 and "environment variable not set: 'QV_E2E_UNSET'" in r.stderr
    # counts and sizes
    r = qv("copy", "--request", req, "--response", resp, "--max-streaming", "many")
    assert r.code == 2
    assert "invalid value 'many' for '--max-streaming <MAX_STREAMING>'" in r.stderr
    assert "invalid --max-staged/max-streaming value: 'many'" in r.stderr
    # a threshold whose bytes no 64-bit count holds (2^44 MB) is refused, not wrapped or saturated
    for mb in ("17592186044416", "val:18446744073709551615"):
        r = qv("copy", "--request", req, "--response", resp, "--staging-threshold-mb", mb)
        assert r.code == 2 and not resp.exists(), r.stderr
        assert "more than 17592186044415 MB, the most bytes a count holds" in r.stderr
    r = qv("copy", "--request", req, "--response", resp, "--staging-threshold-mb", "17592186044415")
    assert r.code == 0, r.stderr
    resp.unlink()
    r = qv("copy", "--request", req, "--response", resp, "--staging-threshold-mb", "+5", "--max-staged", "0",
           "--max-streaming", "val:0")
    assert r.code == 0, r.stderr
    assert yaml.safe_load(resp.read_text()) == {"files": []}


def test_relative_paths_resolve_against_the_manifest_config_folder(qv, tmp_path):
    conf = tmp_path / "conf"
    conf.mkdir()
    work = tmp_path / "work"
    work.mkdir()
    (work / "inf").write_text(f"name: worker-a\nconfig: {conf}\nwork: {work}\nqueue: q\netc: e\nextra: 1\n")
    write_request(conf / "req.yaml")
    r = qv("copy", "--request", "req.yaml", "--response", "out.yaml", cwd=work)
    assert r.code == 0, r.stderr
    assert (conf / "out.yaml").exists() and not (work / "out.yaml").exists()
    # a manifest without `queue` counts as absent: paths are taken in the invocation folder
    (work / "inf").write_text(f"name: w\nconfig: {conf}\nwork: {work}\netc: e\n")
    write_request(work / "req.yaml")
    r = qv("copy", "--request", "req.yaml", "--response", "out.yaml", cwd=work)
    assert r.code == 0, r.stderr
    assert (work / "out.yaml").exists()


def test_about_runs_the_companion(qv, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    companion = bin_dir / "qv_about"
    companion.write_text('#!/bin/sh\necho "version=$QV_VERSION"\nexit "${QV_ABOUT_EXIT:-0}"\n')
    companion.chmod(companion.stat().st_mode | stat.S_IEXEC)
    path = f"{bin_dir}:{os.environ['PATH']}"
    # "about" anywhere, even as an option value, wins before anything is parsed
    r = qv("copy", "--request", "about", env={"PATH": path})
    assert (r.code, r.stdout) == (0, "version=2.2.0\n")
    r = qv("about", env={"PATH": path, "QV_ABOUT_EXIT": "3"})
    assert r.code == 1
    assert "Executing qvabout failed with status: exit status: 3" in r.stderr
    r = qv("about", env={"PATH": str(tmp_path / "empty")})
    assert r.code < 0 or r.code == 134  # aborted
    assert "Failed to execute qvabout" in r.stderr
