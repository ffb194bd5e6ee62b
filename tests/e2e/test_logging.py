"""The logging system of a real run: profile, sinks, formats and the sensitive marker."""
import os
import re
import stat

import pytest
import yaml

SECRET = "@@SENSITIVE@@topsecret"


def instance(tmp_path, log_yaml):
    """A working folder with a manifest whose config folder holds `log_yaml`."""
    home = tmp_path / "instance"
    conf, work = home / "conf", home / "work"
    conf.mkdir(parents=True)
    work.mkdir()
    (conf / "log.yaml").write_text(log_yaml)
    (home / "inf").write_text(f"name: worker-a\nconfig: {conf}\nwork: {work}\nqueue: q\netc: e\n")
    return home, work / "." / "log"


COMPACT_SINK = """
profile: e2e
profiles:
  e2e:
    level: info
    directives: []
    sinks:
      - file: transporter.log
        directives: ["qv_zederud=debug"]
        format: compact
"""


def test_copy_events_reach_a_compact_sink_and_secrets_reach_nothing(qv, tmp_path):
    home, log_dir = instance(tmp_path, COMPACT_SINK)
    data = tmp_path / "data"
    data.mkdir()
    (data / "plain.csv").write_text("a\n1\n")
    (data / f"{SECRET}.csv").write_text("b\n2\n")
    request = tmp_path / "request.yaml"
    request.write_text(yaml.safe_dump({"pairs": [
        {"from": {"uri": f"file://{data}/plain.csv"}, "to": {"uri": f"file://{tmp_path}/out/plain.csv"}},
        {"from": {"uri": f"file://{data}/{SECRET}.csv"}, "to": {"uri": f"file://{tmp_path}/out/copy.csv"}},
    ]}))
    r = qv("copy", "--request", request, "--response", tmp_path / "response.yaml", cwd=home)
    assert r.code == 0, r.stderr
    assert (tmp_path / "out" / "copy.csv").read_text() == "b\n2\n"

    sink = (log_dir / "transporter.log").read_text()
    lines = sink.splitlines()
    plain = f"file://{data}/plain.csv"
    assert f'[d] zederud.ruzezivadev2: resolved store path uri="{plain}" path="{plain[8:]}" ' \
           f'object_path="{plain[8:]}"' in lines
    assert all(line.startswith("[d] ") or line.startswith("[i] ") or line.startswith("[w] ") for line in lines)
    assert (log_dir / "qv.log").exists()  # the default layer writes full lines at info there
    for output in (sink, (log_dir / "qv.log").read_text(), r.stdout, r.stderr):
        assert "topsecret" not in output and "SENSITIVE" not in output


def test_stdout_profile_in_cri_lines_and_notices(qv, tmp_path):
    home, log_dir = instance(tmp_path, """
profile: quiet
profiles:
  production: {level: error, directives: []}
  loud: {level: warn, directives: ["qv_zederud=debug"], output: stdout, format: cri}
""")
    (tmp_path / "a.csv").write_text("a\n")
    request = tmp_path / "request.yaml"
    request.write_text(f"pairs:\n  - from: {{uri: 'file://{tmp_path}/a.csv'}}\n"
                       f"    to: {{uri: 'file://{tmp_path}/b.csv'}}\n")
    env = {"QV_LOG_PROFILE_WORKER-A": "missing", "QV_LOG_PROFILE": "loud"}
    r = qv("copy", "--request", request, "--response", tmp_path / "response.yaml", cwd=home, env=env)
    assert r.code == 0
    assert r.stderr == "[logging] Worker-specific log profile 'missing' is not defined.\n"
    assert not (log_dir / "qv.log").exists()
    lines = r.stdout.splitlines()
    assert len(lines) == 2, lines  # source and target resolved
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z stdout F zederud\.ruzezivadev2: resolved store path "
                        r'uri="file://.*/a\.csv" path=".*" object_path=".*"', lines[0]), lines[0]

    r = qv("copy", "--request", tmp_path / "absent.yaml", "--response", tmp_path / "r2.yaml", cwd=home, env=env)
    assert r.code == 2  # the request must exist before anything runs: no logging, no notice
    assert "[logging]" not in r.stderr


def test_without_configuration_lines_go_to_the_work_folder(qv, tmp_path):
    request = tmp_path / "request.yaml"
    request.write_text(f"pairs:\n  - from: {{uri: 'file://{tmp_path}/missing.csv'}}\n"
                       f"    to: {{uri: 'file://{tmp_path}/out.csv'}}\n")
    work = tmp_path / "w"
    r = qv("copy", "--request", request, "--response", tmp_path / "response.yaml",
           env={"QV_URI_WORK": str(work), "QV_LOG_FILTER": "qv_zederud=debug"})
    assert r.code == 201
    lines = (work / "." / "log" / "qv.log").read_text().splitlines()
    assert any(line.endswith(f'DEBUG qv_zederud::ruzezivadev2::io: zederud.ruzezivadev2: resolved store path '
                             f'uri="file://{tmp_path}/missing.csv" path="{str(tmp_path)[1:]}/missing.csv" '
                             f'object_path="{str(tmp_path)[1:]}/missing.csv"') for line in lines), lines
    assert r.stdout == ""


def test_a_link_planted_as_the_log_file_is_not_followed(qv, tmp_path):
    """A symbolic link at <work>/log/qv.log would send the run's log into the
    file it names: the log file is refused with a notice, the lines go to
    standard output, and the link's target is untouched."""
    work = tmp_path / "w"
    (work / "log").mkdir(parents=True)
    victim = tmp_path / "victim.txt"
    victim.write_text("kept\n")
    log_file = work / "log" / "qv.log"
    log_file.symlink_to(victim)
    request = tmp_path / "request.yaml"
    request.write_text(f"files: [{{uri: 'file://{tmp_path}/missing.csv'}}]\n")
    r = qv("delete", "--request", request, "--response", tmp_path / "response.yaml",
           env={"QV_URI_WORK": str(work), "QV_LOG_FILTER": "qv_zederud=debug"})
    assert r.code == 0, r.stderr
    assert r.stderr == (f"[logging] Unable to open log file '{work}/./log/qv.log': "
                        "Too many levels of symbolic links (os error 40). Defaulting to stdout.\n")
    assert "resolved store path" in r.stdout
    assert victim.read_text() == "kept\n"
    assert log_file.is_symlink()


@pytest.mark.parametrize("kind", ["FIFO", "character device"])
def test_a_fifo_or_device_as_the_log_file_is_refused(qv, tmp_path, kind):
    """A FIFO at <work>/log/qv.log would hold the run until a reader came, a
    device would take the lines: either is refused with a notice, unopened, and
    the lines go to standard output."""
    work = tmp_path / "w"
    (work / "log").mkdir(parents=True)
    log_file = work / "log" / "qv.log"
    if kind == "FIFO":
        os.mkfifo(log_file)
    else:
        try:
            os.mknod(log_file, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # the null device
        except PermissionError:
            pytest.skip("a device node needs root")
    request = tmp_path / "request.yaml"
    request.write_text(f"files: [{{uri: 'file://{tmp_path}/missing.csv'}}]\n")
    r = qv("delete", "--request", request, "--response", tmp_path / "response.yaml",
           env={"QV_URI_WORK": str(work), "QV_LOG_FILTER": "qv_zederud=debug"}, timeout=30)
    assert r.code == 0, r.stderr
    assert r.stderr == (f"[logging] Unable to open log file '{work}/./log/qv.log': "
                        f"not a regular file but a {kind}. Defaulting to stdout.\n")
    assert "resolved store path" in r.stdout


@pytest.mark.parametrize("where", ["before the subcommand", "after the subcommand", "last"])
def test_work_option_puts_the_log_under_its_folder(qv, tmp_path, where):
    request = tmp_path / "request.yaml"
    request.write_text(f"files: [{{uri: 'file://{tmp_path}/missing.csv'}}]\n")
    work = tmp_path / "w"
    command = ["delete", "--request", request, "--response", tmp_path / "response.yaml"]
    option = ["--work", work]
    args = {"before the subcommand": option + command,
            "after the subcommand": command[:1] + option + command[1:],
            "last": command + option}[where]
    # QV_URI_WORK (set for every run) gives way to the option
    r = qv(*args, env={"QV_LOG_FILTER": "qv_zederud=debug"})
    assert r.code == 0, r.stderr
    assert "resolved store path" in (work / "." / "log" / "qv.log").read_text()
    assert not (tmp_path / "work").exists()


@pytest.mark.parametrize("args, message", [
    (["--work", "", "samples"], "a value is required for '--work <WORK>' but none was supplied"),
    (["--work=/tmp/w", "samples"], "'--work=<WORK>' is not read: write '--work <WORK>'"),
    (["--work", "/tmp/a", "samples", "--work", "/tmp/b"], "the argument '--work <WORK>' cannot be used multiple times"),
])
def test_work_option_that_logging_would_not_read_is_a_usage_error(qv, args, message):
    r = qv(*args)
    assert r.code == 2 and r.stdout == "" and message in r.stderr, r.stderr
