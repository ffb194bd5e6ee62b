"""The launcher around a command: the resource monitor beside it and the layered configuration before it."""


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
