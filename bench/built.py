"""The benchmark programs of the build: they are built only when asked for."""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))


def bench_program(name):
    """The path of build/bench/NAME; ends the script, saying how to build it, when missing."""
    path = BUILD / "bench" / name
    if not path.exists():
        sys.exit(f"{path} is missing: the benchmarks are built only when asked for; "
                 "run scripts/setup --bench (or configure with -DQV_BUILD_BENCHMARKS=ON and build)")
    return path
