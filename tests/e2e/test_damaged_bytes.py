"""Sources with bytes that are not UTF-8, and rows that carry terminal control
sequences: every run ends within seconds with a success or with an error
response and exit 201 (never a hang, a crash or an empty response file), and
what it shows on standard error is valid UTF-8 without control characters."""
import os
import re
import subprocess

import pytest
import yaml

import tables
from conftest import BINARY

SOURCES = ["parquet", "csv", "ndjson", "avro", "text", "excel", "ebcdic"]
EXTENSION = {"parquet": "parquet", "csv": "csv", "ndjson": "ndjson", "avro": "avro", "text": "txt", "excel": "xlsx",
             "ebcdic": "dat"}
DAMAGE = [b"\x80", b"\xc0", b"\xff"]
# where a byte is overwritten: fractions of the file, and the first letter of a
# text value (where the format stores it as it is)
PLACES = [0.0, 0.34, 0.5, 0.67, 1.0, "alpha", "ALPHA".encode("cp037"), b"first"]
# control characters but line feed and tab, and the C1 controls as UTF-8
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")


def printable(text):
    """Text with its control characters escaped as the program shows them."""
    named = {"\r": "\\r", "\0": "\\0"}
    return CONTROL.sub(lambda m: named.get(m[0], f"\\u{{{ord(m[0]):x}}}"), text)


def damaged(data, place, byte):
    if isinstance(place, float):
        at = min(int(len(data) * place), len(data) - 1)
    else:
        at = data.find(place.encode() if isinstance(place, str) else place)
        if at < 0:
            return None
    return data[:at] + byte + data[at + 1:]


def run_copy(tmp_path, name, src, spec, target, *extra):
    """One conversion through the binary: (exit code, standard error, response document)."""
    dst = tmp_path / "out" / f"{name}.{target}"
    req = tmp_path / f"{name}.request.yaml"
    resp = tmp_path / f"{name}.response.yaml"
    req.write_text(yaml.safe_dump({"pairs": [{"from": {"uri": src.as_uri()}, "to": {"uri": dst.as_uri()}}],
                                   "source_format": spec, "target_format": {"format": target}}))
    tmp = tmp_path / "tmp"
    tmp.mkdir(exist_ok=True)
    env = {**os.environ, "QV_URI_WORK": str(tmp_path / "work"), "TMPDIR": str(tmp)}
    try:
        proc = subprocess.run([str(BINARY), "copy", "--request", req, "--response", resp, *extra], env=env,
                              capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None, b"", b"", dst
    return proc.returncode, proc.stderr, resp.read_bytes() if resp.exists() else b"", dst


def outcome_problems(code, stderr, response, dst):
    """What is wrong with a run's outcome, or None."""
    if code is None:
        return "no exit within 10 s"
    if code not in (0, 201):
        return f"exit {code}: {stderr[-300:]!r}"
    if not response:
        return "empty response file"
    try:
        shown = stderr.decode("utf-8")
        doc = yaml.safe_load(response.decode("utf-8"))
    except (UnicodeDecodeError, yaml.YAMLError) as e:
        return f"unreadable output: {e}"
    if CONTROL.search(shown):
        return f"control characters on standard error: {shown!r}"
    if code == 0:
        return None if "files" in doc and dst.exists() else f"success without a target: {doc!r}"
    if set(doc) != {"error"} or not doc["error"]:
        return f"not an error response: {doc!r}"
    if "qv_ruzezivadev2 error: " not in shown:
        return f"no error line: {shown!r}"
    return None


@pytest.mark.parametrize("source", SOURCES)
def test_damaged_sources_end_with_a_response(tmp_path, source):
    spec, data, _ = tables.source(source, f"data.{EXTENSION[source]}")
    problems = []
    n = 0
    for place in PLACES:
        for byte in DAMAGE:
            bytes_ = damaged(data, place, byte)
            if bytes_ is None:
                continue
            for target in ["csv", "parquet"]:
                n += 1
                src = tmp_path / f"case{n}.{EXTENSION[source]}"
                src.write_bytes(bytes_)
                code, stderr, response, dst = run_copy(tmp_path, f"case{n}", src, spec, target)
                if problem := outcome_problems(code, stderr, response, dst):
                    problems.append(f"{byte!r} at {place!r} to {target}: {problem}")
    assert n >= 30
    assert not problems, "\n".join(problems)


# Damaged CSV sources whose error messages quote the damage, in memory and staged.
CSV_CASES = [
    # a ragged row holding a byte that is not UTF-8
    (b"a,b\n1,2\n3\xc04\n", "3\\xc04"),
    (b"a,b\n1,2,\xff\n", "\\xff"),
    # Latin-1 text with one ragged row
    (b"name,city\nJos\xe9,M\xe1laga\nRen\xe9e\n", "Ren\\xe9e"),
    # a value that does not convert to the column's type, after many good rows
    (b"a,b\n" + b"1,2\n" * 1100 + b"3\xff,4\n", "3\\xff"),
    # a row that would clear the terminal and set its title
    (b"a,b\n1,2\n\x1b[2J\x1b]0;owned\x07,3,4\n", "\\u{1b}[2J\\u{1b}]0;owned\\u{7}"),
]


@pytest.mark.parametrize("staged", [False, True])
@pytest.mark.parametrize("target", ["csv", "parquet"])
def test_messages_quoting_damaged_rows_are_escaped(tmp_path, target, staged):
    extra = ["--staging-threshold-mb", "0"] if staged else []
    for n, (data, shown) in enumerate(CSV_CASES):
        src = tmp_path / f"bad{n}.csv"
        src.write_bytes(data)
        code, stderr, response, dst = run_copy(tmp_path, f"bad{n}", src, {"format": "csv"}, target, *extra)
        assert outcome_problems(code, stderr, response, dst) is None, (data[-40:], stderr)
        assert code == 201, data[-40:]
        message = yaml.safe_load(response)["error"]
        assert shown in printable(message), message
        assert stderr.decode() == f"qv_ruzezivadev2 error: {printable(message)}\n"
