"""The installed program: `cmake --install` into a folder, the folder copied
elsewhere, and the copy run with nothing of the checkout or its venv in reach."""
import os
import re
import shutil
import subprocess

import pyarrow as pa
import pyarrow.parquet as pq
import pytest
import yaml
from conftest import BINARY, BUILD, ROOT

EXAMPLES = ROOT / "examples"
NAME = BINARY.name


def runpath(binary):
    out = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True, check=True).stdout
    found = re.search(r"\(RUNPATH\)\s+Library runpath: \[(.*)\]", out)
    return found.group(1) if found else None


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The installed tree, copied away from where it was installed (which is removed)."""
    staged = tmp_path_factory.mktemp("staged")
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(staged)], capture_output=True, check=True)
    moved = tmp_path_factory.mktemp("moved") / "qv"
    shutil.copytree(staged, moved, symlinks=True)
    shutil.rmtree(staged)
    return moved


def run(installed, tmp_path, *args, env=None):
    full_env = {k: v for k, v in os.environ.items() if not k.startswith(("LD_", "PYTHON", "VIRTUAL_ENV"))}
    full_env.update(LD_LIBRARY_PATH="", AWS_EC2_METADATA_DISABLED="true", QV_URI_WORK=str(tmp_path / "work"))
    full_env.update(env or {})
    return subprocess.run([str(installed / "bin" / NAME), *map(str, args)], cwd=tmp_path, env=full_env,
                          capture_output=True, text=True, timeout=300)


def test_runpaths(installed):
    assert runpath(installed / "bin" / NAME) == "$ORIGIN/../lib"
    # the built program keeps the venv's folder, without an empty entry (which
    # would search the current folder)
    built = runpath(BINARY)
    assert built and "" not in built.split(":"), built


def test_every_library_resolves_outside_the_checkout(installed):
    out = subprocess.run(["ldd", str(installed / "bin" / NAME)], env={"LD_LIBRARY_PATH": ""},
                         capture_output=True, text=True, check=True).stdout
    assert "not found" not in out, out
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", out, re.M))
    forbidden = {str(ROOT.resolve()), str((ROOT / ".venv").resolve()), str(BUILD.resolve())}
    for library, path in resolved.items():
        assert not any(os.path.realpath(path).startswith(f + os.sep) for f in forbidden), (library, path)
    for library in ("libarrow", "libparquet", "libarrow_compute", "libarrow_s3"):
        [path] = [p for name, p in resolved.items() if name.startswith(library + ".so")]
        assert os.path.realpath(path).startswith(str(installed / "lib") + os.sep), (library, path)


def test_samples_and_the_readme_conversion(installed, tmp_path):
    r = run(installed, tmp_path, "samples")
    assert r.returncode == 0, r.stderr
    assert "# ===== find =====" in r.stdout

    request = yaml.safe_load((EXAMPLES / "convert.yaml").read_text())
    target = tmp_path / "cities.parquet.zstd"
    request["pairs"][0]["to"]["uri"] = target.as_uri()
    (tmp_path / "request.yaml").write_text(yaml.safe_dump(request))
    r = run(installed, tmp_path, "copy", "--request", "request.yaml", "--response", "response.yaml",
            env={"QV_EXAMPLE_SOURCE": (EXAMPLES / "cities.csv.gz").as_uri()})
    assert r.returncode == 0, r.stderr
    assert yaml.safe_load((tmp_path / "response.yaml").read_text())["files"][0]["rows"] == 2000
    table = pq.read_table(pa.BufferReader(pa.input_stream(str(target), compression="zstd").read()))
    assert table.num_rows == 2000
    assert table.column_names[:2] == ["id", "city"]
