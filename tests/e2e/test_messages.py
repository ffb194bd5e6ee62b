"""Values quoted in messages: a huge value gives a short excerpt ending in " ...",
on standard error and in the error response alike."""
import base64

import pytest

BIG = 2 << 20  # far past any excerpt
SHORT = 4096  # the most a message about one value may take


def big(letter):
    return letter * BIG


def s3(uri, configs=None):
    return {"uri": uri, "configs": configs or {"region": "us-east-1", "access_key_id": "a", "secret_access_key": "b"}}


def lastmod(text):
    return base64.b64encode(text.encode()).decode().rstrip("=")


# (command, request, what the message shows of the value)
CASES = {
    "a text where a boolean belongs": (
        "find-copy", {"source": s3("s3://b/in/*.csv"), "target_dir": s3("s3://b/out"), "purge": big("p")},
        'invalid type: string "' + "p" * 100 + ' ...", expected a boolean'),
    "an unknown codec": (
        "copy", {"pairs": [], "compress": big("c")}, "unknown variant `" + "c" * 100 + " ...`"),
    "an unknown format": (
        "copy", {"pairs": [], "source_format": {"format": big("f")}}, "unknown variant `" + "f" * 100 + " ...`"),
    "a date-time": (
        "find", {"source": s3("s3://b/in/*.csv"), "initial_lastmod": big("9")}, "(in '" + "9" * 100 + " ...')"),
    "an unset variable": (
        "copy", {"pairs": [{"from": {"uri": "env:" + big("V")}, "to": {"uri": "file:///tmp/x"}}]},
        "environment variable not set: '" + "V" * 100 + " ...'"),
    "a configuration key": (
        "find", {"source": s3("s3://b/in/*.csv", {big("k"): "v"})}, "unknown config key for s3: '" + "k" * 100 + " ...'"),
    "a configuration key of a value of the wrong type": (
        "find", {"source": s3("s3://b/in/*.csv", {big("k"): 5})}, "source.configs." + "k" * 100 + " ...: invalid type"),
    "a cursor's text": (
        "find", {"source": s3("s3://b/in/*.csv"), "lastmod_info": lastmod('{"initial": "' + big("x"))},
        "last read: '\"" + "x" * 99 + " ...'"),
    "a cursor's pattern": (
        "find", {"source": s3("s3://b/in/*.csv"),
                 "lastmod_info": lastmod('{"initial": "2026-01-01T00:00:00Z", "entries": {"' + big("e") + '": 1}}')},
        "entries['" + "e" * 100 + " ...']"),
}


@pytest.mark.parametrize("case", CASES)
def test_a_huge_value_in_a_request_is_quoted_as_an_excerpt(command, case):
    name, request, shown = CASES[case]
    r, doc = command(name, request)
    assert r.code == 201
    assert len(r.stderr) < SHORT and len(doc["error"]) < SHORT, r.stderr[:SHORT]
    assert shown in r.stderr and shown in doc["error"], r.stderr


def test_a_huge_ndjson_number_is_quoted_as_an_excerpt(command, tmp_path):
    """A number of a million digits that an int64 column cannot take (it comes
    after the records the types are inferred from)."""
    src, dst = tmp_path / "in.ndjson", tmp_path / "out.csv"
    number = "1." + "0" * 1_000_000 + "1"
    src.write_text('{"v":1}\n' * 1024 + '{"v":' + number + "}\n")
    r, doc = command("copy", {"pairs": [{"from": {"uri": src.as_uri()}, "to": {"uri": dst.as_uri()}}],
                              "source_format": {"format": "ndjson"}, "target_format": {"format": "csv"}})
    assert r.code == 201 and not dst.exists()
    shown = "couldn't parse:" + number[:100] + " ..."
    assert shown in r.stderr and shown in doc["error"], r.stderr[:SHORT]
    assert len(r.stderr) < SHORT and len(doc["error"]) < SHORT
