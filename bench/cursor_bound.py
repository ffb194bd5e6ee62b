"""find-copy with purge over more files than one cursor records, at full scale.

    bench/cursor_bound.py [FILES] [NAME_LENGTH]

Makes FILES local files (default 120,000) with names of NAME_LENGTH
characters (default 250) and chains find-copy runs with purge, each given the
cursor the one before wrote, until the source folder is empty. Every cursor
must stay within its bound (32 MiB of text) and be read by the next run; every
file must be copied exactly once. Prints per run the files copied and purged,
the cursor's size, the run's seconds and the machine's load.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import yaml

ROOT = pathlib.Path(__file__).resolve().parents[1]
BINARY = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"
CURSOR_BOUND = 32 << 20


def load_average():
    return float(pathlib.Path("/proc/loadavg").read_text().split()[0])


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 120_000
    length = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    with tempfile.TemporaryDirectory(prefix="qv-cursor-bound-") as work:
        work = pathlib.Path(work)
        source, target = work / "in", work / "out"
        source.mkdir()
        for i in range(files):
            (source / f"{i:0>{length - 4}}.csv").write_bytes(b"x\n")
        print(f"{files} files with names of {length} characters")
        request = {"source": {"uri": (source / "*.csv").as_uri()}, "target_dir": {"uri": target.as_uri()},
                   "initial_lastmod": "2020-01-01T00:00:00Z", "purge": True}
        copied = 0
        for run in range(1, 100):
            req, resp = work / f"request-{run}.yaml", work / f"response-{run}.yaml"
            req.write_text(yaml.safe_dump(request, width=1 << 30))
            subprocess.run(["sync"], check=True)
            load, started = load_average(), time.monotonic()
            proc = subprocess.run([str(BINARY), "find-copy", "--request", str(req), "--response", str(resp)],
                                  capture_output=True, text=True, env={**os.environ, "QV_URI_WORK": str(work)})
            seconds = time.monotonic() - started
            assert proc.returncode == 0, proc.stderr[-2000:]
            doc = yaml.load(resp.read_text(), Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))
            cursor = doc["lastmod_info"]
            copied += len(doc["files"])
            print(f"run {run}: {len(doc['files'])} copied, {len(doc['purged']['deleted'])} purged, "
                  f"{len(doc['purged']['failed'])} kept; cursor {len(cursor)} bytes, request "
                  f"{req.stat().st_size} bytes; {seconds:.1f} s at load {load:.1f}")
            assert len(cursor) <= CURSOR_BOUND
            request["lastmod_info"] = cursor
            if not doc["files"] and not any(source.iterdir()):
                break
        names = [p.name for p in target.iterdir()]
        assert copied == files == len(names), (copied, files, len(names))
        print(f"all {files} files copied once in {run} runs; the source folder is empty")


if __name__ == "__main__":
    main()
