"""The launcher around a command: the resource monitor beside it and the layered configuration before it."""
import os
import re
import signal
import subprocess
import tempfile

import pytest

from conftest import BINARY


@pytest.fixture
def qv_bytes():
    """Runs the binary with bytes on standard input: (exit code, stdout, stderr)."""

    def run(*args, env, stdin=b""):
        proc = subprocess.run([str(BINARY), *map(str, args)], env=env, input=stdin, capture_output=True, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    return run


def test_monitor_never_holds_the_command(qv, tmp_path):
    req = tmp_path / "req.yaml"
    req.write_text("pairs: []\n")
    # 0 makes the monitor cycle without pause; the command still ends at once
    for n, frequency in enumerate(["0", "1", "abc"]):
        resp = tmp_path / f"resp-{n}.yaml"
        r = qv("copy", "--request", req, "--response", resp,
               env={"QV_RESOURCES_MONITOR_CHECK_FREQUENCY": frequency}, timeout=60)
        assert r.code == 0, r.stderr
        assert resp.exists()


BANNER = "\n# Current configuration for qv-ruzezivadev2\n#{0}\n# This command does not have configuration\n#{0}\n\n".format("-" * 44)


def without(*names):
    return {k: v for k, v in os.environ.items() if k not in names}


def test_current_config_after_files_with_placeholders_and_an_override(qv, tmp_path):
    conf = tmp_path / "conf"
    conf.mkdir()
    work = tmp_path / "work"
    work.mkdir()
    (work / "inf").write_text(f"name: w\nconfig: {conf}\nwork: {work}\nqueue: q\netc: e\n")
    (conf / "config.yaml").write_text("level: discovered\n")
    (conf / "a.yaml").write_text("db:\n  port: ${{env:QV_E2E_PORT}}\n  password: ${{secret}}\n  home: ${env:HOME}\n")
    (conf / "b.yaml").write_text("level: ${{env:QV_E2E_LEVEL?}}\n")
    env = without("CONTAINER_ROOT")
    env.update({"QV_E2E_PORT": "5432", "DB__PASSWORD": "pw", "QV_RUZEZIVADEV2_LEVEL": "from-env"})
    # plain "${env:...}" references only: the resolver's placeholders are left as written
    r = qv("--config", "current", "--config-file", "a.yaml", "--config-file", "b.yaml", "samples", cwd=work, env=env)
    assert (r.code, r.stdout) == (0, BANNER), r.stderr
    # the full resolver with CONTAINER_ROOT, also reading standard input
    env["CONTAINER_ROOT"] = ""
    r = qv("--config", "current", "--stdin-config", "--config-file", "a.yaml", "--config-file", "b.yaml", "samples",
           cwd=work, env=env, stdin="level: from-stdin\n")
    assert (r.code, r.stdout) == (0, BANNER), r.stderr


# The fatal message is fixed text; the line before it on standard error says
# which file failed and why ({} stands for the test's folder).
@pytest.mark.parametrize(
    "name, files, stdin, container_root, message, cause",
    [
        ("missing file", ["missing.yaml"], None, False, "Exiting due to configuration read failure.",
         "Failed to read config file '{}/missing.yaml': No such file or directory (os error 2)"),
        ("folder", ["folder.yaml"], None, False, "Exiting due to configuration read failure.",
         "Failed to read config file '{}/folder.yaml': Is a directory (os error 21)"),
        ("malformed", ["bad.yaml"], None, False, "Exiting due to configuration builder failure.",
         "Failed to build config: {}/bad.yaml: did not find expected ',' or ']' at line 2 column 1"),
        ("malformed, resolved", ["bad.yaml"], None, True,
         "Exiting due to configuration placeholder resolution failure.",
         "Failed to resolve placeholders in config file '{}/bad.yaml': QvError { domain: \"ResolverError\", "
         "code: \"ResolverError::5001\""),
        ("unset variable", ["unset.yaml"], None, True, "Exiting due to configuration placeholder resolution failure.",
         "EnvironmentVariableNotFound { variable: \"QV_E2E_UNSET\" }"),
        ("unknown kind", ["kind.yaml"], None, True, "Exiting due to configuration placeholder resolution failure.",
         "code: \"ResolverError::5011\""),
        ("binary input", [], b"\xff\xfe\x00", False, "Exiting due to configuration ingestion failure.",
         "Failed to read stdin config: Invalid or incomplete multibyte or wide character (os error 84)"),
    ],
)
def test_bad_configuration_ends_the_process(qv_bytes, tmp_path, name, files, stdin, container_root, message, cause):
    (tmp_path / "folder.yaml").mkdir()
    (tmp_path / "bad.yaml").write_text("a: [1\n")
    (tmp_path / "unset.yaml").write_text("a: ${{env:QV_E2E_UNSET}}\n")
    (tmp_path / "kind.yaml").write_text("a: ${{Env:HOME}}\n")
    env = without("CONTAINER_ROOT", "QV_E2E_UNSET")
    if container_root:
        env["CONTAINER_ROOT"] = "/"
    args = [a for f in files for a in ("--config-file", tmp_path / f)]
    if stdin is not None:
        args.append("--stdin-config")
    req = tmp_path / "req.yaml"
    req.write_text("pairs: []\n")
    code, out, err = qv_bytes(*args, "copy", "--request", req, "--response", tmp_path / "resp.yaml", env=env,
                              stdin=stdin or b"")
    assert code == -signal.SIGABRT, (name, code, err)
    lines = err.decode().splitlines()
    assert lines[-1] == message
    # the source file by its path in the source tree, never the build machine's folders
    assert re.fullmatch(r"fatal error at server/libraries/qv-process/src/launcher/config\.cpp:\d+:\d+:", lines[-2]), lines
    assert cause.replace("{}", str(tmp_path), 1) in lines[0], lines
    assert not (tmp_path / "resp.yaml").exists()  # nothing ran


def test_endless_standard_input_is_cut_at_its_bound(tmp_path):
    # 16 MiB of YAML comments and more: the loader stops reading and fails instead of waiting for the end
    proc = subprocess.Popen([str(BINARY), "--stdin-config", "samples"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    chunk = b"# endless\n" * 100_000
    try:
        while proc.poll() is None:
            proc.stdin.write(chunk)
    except BrokenPipeError:
        pass
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == -signal.SIGABRT
    assert b"Exiting due to configuration ingestion failure." in err


def test_a_home_folder_that_cannot_be_entered_is_skipped(tmp_path):
    """The discovered file in a home folder the user may not enter may or may not
    be there: it is skipped with a notice and the command runs. A file named on
    the command line in that folder still ends the run."""
    home = tmp_path / "home"
    (home / ".plomtrix").mkdir(parents=True)
    discovered = home / ".plomtrix" / "qv-ruzezivadev2.yaml"
    discovered.write_text("a: 1\n")
    (home / "named.yaml").write_text("a: 1\n")
    if os.geteuid() == 0:  # root enters any folder: run as nobody
        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        home.chmod(0o700)
    else:
        as_user = []
        home.chmod(0o000)
    try:
        with tempfile.TemporaryDirectory() as open_folder:
            os.chmod(open_folder, 0o777)
            env = {"PATH": os.environ["PATH"], "HOME": str(home), "QV_URI_WORK": open_folder}

            def run(*args):
                return subprocess.run([*as_user, str(BINARY), *args], cwd=open_folder, env=env,
                                      capture_output=True, text=True, timeout=60)

            r = run("samples")
            assert r.returncode == 0, r.stderr
            assert r.stderr == (f"[config] Skipping configuration file '{discovered}', which cannot be looked at: "
                                "Permission denied (os error 13)\n")
            assert "pairs" in r.stdout
            r = run("--config-file", str(home / "named.yaml"), "samples")
            assert r.returncode == -signal.SIGABRT
            assert (f"Failed to read config file '{home}/named.yaml': Permission denied (os error 13)"
                    == r.stderr.splitlines()[0]), r.stderr
    finally:
        home.chmod(0o755)
