"""Shared fixtures of the end-to-end tests: the built binary and helpers to run it."""
import os
import pathlib
import subprocess

import pytest
import yaml

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
BINARY = BUILD / "server" / "programs" / "qv-ruzezivadev2" / "qv-ruzezivadev2"
# a build with a sanitizer (scripts/test --sanitize): its shadow memory and the
# quarantine of freed blocks make a process's peak memory say nothing of ours
SANITIZED = "-fsanitize=" in ((BUILD / "CMakeCache.txt").read_text() if (BUILD / "CMakeCache.txt").exists() else "")

pytest_plugins = ("servers", "places")


class Run:
    def __init__(self, proc):
        self.code = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr


@pytest.fixture(scope="session", autouse=True)
def log_folder(tmp_path_factory):
    """Log files go under a work folder of the tests' own (each `qv` run uses its
    test's), never under the folder pytest runs in, where PYTEST_CURRENT_TEST
    would put them."""
    os.environ["QV_URI_WORK"] = str(tmp_path_factory.mktemp("work"))


@pytest.fixture
def qv(tmp_path):
    """Runs the binary: qv(*args, cwd=..., env=..., stdin=...) -> Run."""

    def run(*args, cwd=None, env=None, stdin=None, timeout=300):
        full_env = dict(os.environ)
        full_env.setdefault("AWS_EC2_METADATA_DISABLED", "true")
        full_env["QV_URI_WORK"] = str(tmp_path / "work")
        if env:
            full_env.update(env)
        proc = subprocess.run(
            [str(BINARY), *map(str, args)],
            cwd=cwd,
            env=full_env,
            input=stdin,
            capture_output=True,
            text=True,
            timeout=timeout,
        )
        return Run(proc)

    return run


@pytest.fixture
def command(qv, tmp_path):
    """Runs one transporter command on a request document (a dict or YAML text)
    and returns (run, response document or None)."""

    counter = iter(range(1_000_000))

    def run(name, request, *extra, env=None):
        n = next(counter)
        req = tmp_path / f"request-{n}.yaml"
        resp = tmp_path / f"response-{n}.yaml"
        req.write_text(request if isinstance(request, str) else yaml.safe_dump(request))
        result = qv(name, "--request", req, "--response", resp, *extra, env=env)
        document = yaml.safe_load(resp.read_text()) if resp.exists() else None
        return result, document

    return run
