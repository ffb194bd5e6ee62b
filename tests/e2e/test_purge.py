"""find-copy with purge as a pipeline runs it, again and again with the cursor it
returned: the purge deletes a source only when a run copied that file in that
version, and every file that arrives is copied at least once."""
import fcntl
import os
import threading
import time
import uuid

import pytest
from places import LocalDisk, Remote, location

YEAR = 365 * 86400


class Pipeline:
    """Chained find-copy runs with purge over one source folder, checking after
    each run that no file left the folder without its last version having been
    copied."""

    def __init__(self, command, source, folder, target, target_folder, log, pattern="*.csv", **request):
        self.command, self.source, self.folder, self.log = command, source, folder, log
        self.target, self.target_folder = target, target_folder
        self.request = {"source": location(source, f"{folder}/{pattern}"),
                        "target_dir": location(target, target_folder),
                        "initial_lastmod": "2020-01-01T00:00:00Z", "purge": True, **request}
        self.written = {}  # name -> the last bytes written to the source
        self.copied = {}  # name -> every version copied

    def put(self, name, data):
        self.source.put(f"{self.folder}/{name}", data)
        self.written[name] = data

    def run(self, cursor=True):
        """Runs once: the response and the run's log lines."""
        logged = self.log.read_text() if self.log.exists() else ""
        r, doc = self.command("find-copy", self.request)
        assert r.code == 0, r.stderr
        for f in doc["files"]:
            name = f["to"].rsplit("/", 1)[1]
            self.copied.setdefault(name, []).append(self.target.get(f"{self.target_folder}/{name}"))
        # what was written before the listing: a producer may still be renaming
        # versions in, and a name it brings back after the listing is no loss
        written = self.written.copy()
        present = set(self.source.names(self.folder))
        for name, data in written.items():
            if name not in present:
                assert data in self.copied.get(name, []), f"{name} was deleted, its last version never copied"
        if cursor:
            self.request["lastmod_info"] = doc["lastmod_info"]
        return doc, self.log.read_text()[len(logged):]

    def drain(self):
        """Runs until a run copies and deletes nothing; then every file written
        has been copied in its last version."""
        for _ in range(5):
            doc, _ = self.run()
            if not doc["files"] and not doc["purged"]["deleted"] and not doc["purged"]["failed"]:
                break
        for name, data in self.written.items():
            assert data in self.copied.get(name, []), f"{name}: its last version was never copied"


def purged_names(doc):
    return sorted(u.rsplit("/", 1)[1] for u in doc["purged"]["deleted"])


def copied_names(doc):
    return [f["to"].rsplit("/", 1)[1] for f in doc["files"]]


def set_time(place, folder, name, seconds):
    os.utime(place.root / folder / name, ns=(int(seconds * 1e9),) * 2)


def future_dated(p, place):
    """A file dated a year ahead is copied with a warning and does not hide
    the files that arrive after it."""
    p.put("a.csv", b"a\n")
    p.put("ahead.csv", b"ahead\n")
    set_time(place, p.folder, "ahead.csv", time.time() + YEAR)
    doc, log = p.run()
    assert sorted(copied_names(doc)) == ["a.csv", "ahead.csv"]
    assert "1 file(s) dated later than this run's clock" in log and "the first 'ahead.csv'" in log
    p.put("b.csv", b"b\n")
    doc, _ = p.run()
    assert copied_names(doc) == ["b.csv"]
    assert purged_names(doc) == ["a.csv", "ahead.csv"]


def late_arrival(p, place):
    """Written before the run but renamed into place after it, with its older
    time (1 ns behind the newest file copied): copied, then purged."""
    p.put("y.csv", b"y\n")
    y_time = (place.root / p.folder / "y.csv").stat().st_mtime_ns
    p.run()
    p.put("x.csv", b"x\n")
    os.utime(place.root / p.folder / "x.csv", ns=(y_time - 1, y_time - 1))
    doc, _ = p.run()
    assert copied_names(doc) == ["x.csv"]
    assert purged_names(doc) == ["y.csv"]
    doc, _ = p.run()
    assert purged_names(doc) == ["x.csv"]


def same_second_overwrite(p, place):
    """Version 2, written in the second of version 1 with the same size, is
    kept by the purge and copied by a later run."""
    for _ in range(5):
        while time.time() % 1 > 0.2:  # the start of a second leaves the most of it
            time.sleep(0.01)
        p.put("k.csv", b"version 1\n")
        first = place.fs.get_file_info(f"{place.container}/{p.folder}/k.csv").mtime
        p.run()
        p.put("k.csv", b"version 2\n")
        if place.fs.get_file_info(f"{place.container}/{p.folder}/k.csv").mtime == first:
            break
        p.drain()
    else:
        pytest.skip("version 2 never landed in the second of version 1")
    doc, log = p.run()
    assert place.get(f"{p.folder}/k.csv") == b"version 2\n"
    assert [f["uri"].rsplit("/", 1)[1] for f in doc["purged"]["failed"]] == ["k.csv"]
    assert "not the version copied" in doc["purged"]["failed"][0]["error"]
    assert "purge of" in log and "kept, it is not the version copied" in log
    p.drain()
    assert p.target.get(f"{p.target_folder}/k.csv") == b"version 2\n"


def other_folder(p, place):
    """A cursor made for folder A neither hides nor purges the files of B."""
    other = f"{p.folder}-a"
    p.put("b.csv", b"b\n")  # older than A's file
    time.sleep(1.1)
    place.put(f"{other}/a.csv", b"a\n")
    a = Pipeline(p.command, place, other, p.target, f"{p.target_folder}-a", p.log)
    a.run()
    p.request["lastmod_info"] = a.request["lastmod_info"]
    doc, _ = p.run()
    assert copied_names(doc) == ["b.csv"] and purged_names(doc) == []
    doc, _ = p.run()
    assert purged_names(doc) == ["b.csv"]
    # A's entry came through B's runs: A's file is purged by A's next run
    a.request["lastmod_info"] = p.request["lastmod_info"]
    doc, _ = a.run()
    assert copied_names(doc) == [] and purged_names(doc) == ["a.csv"]


def rewrite_during_run(p, place):
    """report.bin, copied by run 1 and rewritten while run 2 copies other
    files, is kept by run 2's purge and copied by run 3."""
    p.request["source"] = location(place, f"{p.folder}/*")
    p.put("report.bin", b"version 1\n")
    p.run()
    for i in range(200):
        p.put(f"other-{i:03}.bin", b"o" * 100)
    out = p.target_folder

    def rewrite():
        deadline = time.time() + 60
        while time.time() < deadline and not any(n.startswith("other-") for n in p.target.names(out)):
            time.sleep(0.001)
        p.put("report.bin", b"version 2, longer\n")

    writer = threading.Thread(target=rewrite)
    writer.start()
    doc, _ = p.run()
    writer.join()
    assert "report.bin" not in purged_names(doc)
    assert place.get(f"{p.folder}/report.bin") == b"version 2, longer\n"
    p.drain()
    assert p.target.get(f"{out}/report.bin") == b"version 2, longer\n"


def source_is_target(p, place):
    """With the source folder as the target folder, a conversion never reads
    its output and the purge deletes only the source it converted."""
    p.request.update(source=location(place, f"{p.folder}/*"), target_dir=location(place, p.folder),
                     source_format={"format": "csv"}, target_format={"format": "ndjson"})
    p.target, p.target_folder = place, p.folder
    place.put(f"{p.folder}/a.csv", b"x,y\n1,2\n")
    p.written["a.csv"] = b"x,y\n1,2\n"
    doc, _ = p.run()
    assert copied_names(doc) == ["a.ndjson"]
    p.copied["a.csv"] = [b"x,y\n1,2\n"]  # converted: the output has another name
    for _ in range(2):
        doc, _ = p.run()
        assert doc["files"] == []
    assert place.names(p.folder) == ["a.ndjson"]
    assert place.get(f"{p.folder}/a.ndjson") == b'{"x":1,"y":2}\n'


def purge_turned_on(p, place):
    """Runs without purge record no ETag: on S3 and Azure the first purge
    keeps their files, which the next run copies again; elsewhere it deletes
    them by size and time (on GCS naming the generation it checked)."""
    p.request["purge"] = False
    p.put("a.csv", b"a\n")
    p.run()
    p.request["purge"] = True
    doc, _ = p.run()
    if place.kind in ("file", "gcs"):
        assert purged_names(doc) == ["a.csv"]
    else:
        assert purged_names(doc) == [] and "without its ETag" in doc["purged"]["failed"][0]["error"]
        doc, _ = p.run()
        assert copied_names(doc) == ["a.csv"]


def renamed_in_during_purge(p, place):
    """A producer renames new versions into place while the purge of 2,000
    copied files runs: each new version stays (under its name, or beside it
    when another took the name) or is copied; none is lost."""
    names = [f"f{i:04}.csv" for i in range(2000)]
    for name in names:
        p.put(name, b"version 1\n")
    p.run()
    folder, staging = place.root / p.folder, place.root / "staging"
    staging.mkdir()
    stop = threading.Event()

    touched = names[::3]  # the rest stay as copied, so the purge always has work

    def produce():
        for k in range(10**9):
            if stop.is_set():
                return
            name = touched[(k * 7) % len(touched)]
            data = f"version {k + 2} of {name}\n".encode()
            (staging / name).write_bytes(data)
            os.rename(staging / name, folder / name)
            p.written[name] = data

    producer = threading.Thread(target=produce)
    producer.start()
    try:
        doc, _ = p.run()
    finally:
        stop.set()
        producer.join()
    assert doc["purged"]["deleted"], "the purge deleted nothing: no race was run"
    for name, data in p.written.items():  # beyond what Pipeline.run checks
        kept = [f.read_bytes() for f in folder.glob(f"{name[:-4]}*.csv")]
        assert data in kept or data in p.copied.get(name, []), f"{name}: its last version was lost"


def killed_purge(p, place):
    """Runs killed in their purge left files hidden: one a new version that
    arrived after the copy, one the version copied. The next run puts both
    back, copies the new version and purges the copied one; a file that a live
    purge holds stays hidden until that purge has ended."""
    p.put("new.csv", b"version 1\n")
    p.put("old.csv", b"copied\n")
    p.run()
    p.put("new.csv", b"version 2, after the copy\n")
    folder = place.root / p.folder
    for name in ("new.csv", "old.csv"):
        os.rename(folder / name, folder / f".{name}.{uuid.uuid4().hex}.purge")
    live = folder / f".live.csv.{uuid.uuid4().hex}.purge"
    live.write_bytes(b"held\n")
    with open(live, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        doc, log = p.run()
    assert copied_names(doc) == ["new.csv"] and purged_names(doc) == ["old.csv"]
    assert place.get(f"{p.folder}/new.csv") == b"version 2, after the copy\n"
    assert log.count("put back") == 2 and live.exists()
    p.written["live.csv"] = b"held\n"  # back and copied once its purge has ended
    doc, _ = p.run()
    assert copied_names(doc) == ["live.csv"] and not live.exists()


SCENARIOS = {
    "future_dated": (future_dated, ["file"]),
    "late_arrival": (late_arrival, ["file"]),
    "same_second_overwrite": (same_second_overwrite, ["s3", "azure"]),
    "other_folder": (other_folder, ["file", "s3"]),
    "rewrite_during_run": (rewrite_during_run, ["file", "s3", "gcs"]),
    "source_is_target": (source_is_target, ["file", "s3"]),
    "renamed_in_during_purge": (renamed_in_during_purge, ["file"]),
    "purge_turned_on": (purge_turned_on, ["file", "s3", "gcs"]),
    "killed_purge": (killed_purge, ["file"]),
}


@pytest.mark.parametrize("scenario,kind", [(s, k) for s, (_, kinds) in SCENARIOS.items() for k in kinds])
def test_purge_deletes_only_what_was_copied(command, request, tmp_path, scenario, kind):
    place = LocalDisk(tmp_path / "store") if kind == "file" else Remote(request.getfixturevalue(f"{kind}_server"))
    folder = f"purge-{uuid.uuid4().hex}"
    if kind == "file":
        (place.root / folder).mkdir(parents=True)
    p = Pipeline(command, place, folder, LocalDisk(tmp_path / "out"), "copies", tmp_path / "work" / "log" / "qv.log")
    SCENARIOS[scenario][0](p, place)
    p.drain()
