"""Runs the store-operation unit tests against each test server: the C++ suite
reads the servers' endpoints from QV_TEST_* variables and skips a provider
whose variables are missing, so this is where the cloud cases really run."""
import os
import pathlib
import subprocess

from pyarrow import fs

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
UNIT_TESTS = BUILD / "server" / "libraries" / "qv-zederud" / "qv_zederud_tests"


def test_store_operations(cloud_server):
    env = {**os.environ, **cloud_server.test_env()}
    proc = subprocess.run(
        [str(UNIT_TESTS), f"--gtest_filter=Providers/StoreOps.*/{cloud_server.kind}", "--gtest_brief=1"],
        cwd=ROOT / "server" / "libraries" / "qv-zederud" / "tests",
        env=env, capture_output=True, text=True, timeout=600)
    output = proc.stdout + proc.stderr
    assert proc.returncode == 0, output[-6000:]
    assert "[  PASSED  ]" in output and "SKIPPED" not in output, output[-3000:]

    # No upload leaves a temporary object behind, whatever its outcome.
    bucket = getattr(cloud_server, "bucket", None) or cloud_server.container
    infos = cloud_server.filesystem().get_file_info(fs.FileSelector(bucket, recursive=True))
    leftovers = [i.path for i in infos if i.type == fs.FileType.File and i.base_name.endswith(".upload")]
    assert leftovers == []
