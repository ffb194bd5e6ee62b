#!/usr/bin/env python3
"""Cloud byte copies of the built binary against `rclone copyto` on the same local servers.

Usage: bench/cloud_copy_vs_rclone.py [sizes in MiB, default 200,1024] [rounds, default 3] [providers]
Starts moto and SeaweedFS (S3), Azurite (Azure) and fake-gcs-server (GCS) on
free loopback ports, then for each provider and size uploads a generated local
file and downloads it again, with `qv-ruzezivadev2 copy` and with
`rclone copyto` configured for the same endpoint, side by side, `rounds` times
each; last a find-copy of 1,000 small objects from each S3 server to the local
disk against `rclone copy` of the same folder. It prints the median wall times
and their ratio, each side's peak RSS (from `/usr/bin/time`), and the CPU that the client and the server spent
per second of wall time, which tells which side bounds the run (client,
server, or neither: disk and waiting).

moto is a functional test server (Python, slow at chunked uploads, it copies the
whole object for each ranged GET); SeaweedFS is the speed reference. Run with
the project's venv after `scripts/setup --test`. Needs /usr/bin/time and rclone
(Debian's packages: `apt-get install time rclone`) and Go: SeaweedFS's `weed` (Apache-2.0) is built once
from the Go module proxy into build/bench-tools. Our copies fsync local
targets and rclone's do not, so rclone's downloads are timed with a `sync -d`
of the files they wrote.
"""
import json
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
BINARY = BUILD / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"
TOOLS = BUILD / "bench-tools"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import servers  # noqa: E402  (the test servers and their start-up)
import yaml  # noqa: E402

WEED_MODULE = "github.com/seaweedfs/seaweedfs"
WEED_VERSION = "v0.0.0-20261109003541-7506e5f91cd6"
FIND_COPY_OBJECTS = 1000
TICKS = os.sysconf("SC_CLK_TCK")


def weed_binary():
    """SeaweedFS's weed, built from the module proxy's source (its go.mod has
    replace directives, so `go install` refuses it)."""
    binary = TOOLS / "weed"
    if binary.exists():
        return binary
    TOOLS.mkdir(parents=True, exist_ok=True)
    print(f"building {WEED_MODULE}@{WEED_VERSION} into {TOOLS} (once)", flush=True)
    info = json.loads(subprocess.run(["go", "mod", "download", "-json", f"{WEED_MODULE}@{WEED_VERSION}"],
                                     check=True, capture_output=True, text=True, cwd=TOOLS).stdout)
    source = TOOLS / "seaweedfs-src"
    shutil.rmtree(source, ignore_errors=True)
    shutil.copytree(info["Dir"], source)
    for path in source.rglob("*"):
        path.chmod(path.stat().st_mode | 0o200)
    subprocess.run(["go", "build", "-o", str(binary), "./weed"], check=True, cwd=source)
    shutil.rmtree(source)
    return binary


def free_port_pair():
    """A port p with p + 10000 free as well (weed puts its gRPC port there)."""
    while True:
        port = servers._free_port()
        if port + 10000 > 65535:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port + 10000))
            except OSError:
                continue
        return port


class Weed(servers.S3Server):
    bucket = "bench"

    @classmethod
    def start(cls, logs):
        ports = [free_port_pair() for _ in range(4)]
        master, volume, filer, s3 = ports
        data = logs / "weed-data"
        data.mkdir(exist_ok=True)
        log = logs / "weed.log"
        with open(log, "wb") as out:
            proc = subprocess.Popen([str(weed_binary()), "server", f"-dir={data}", "-ip=127.0.0.1",
                                     "-ip.bind=127.0.0.1", f"-master.port={master}", f"-volume.port={volume}",
                                     # volumes of 1 GiB, a fixed number of them: by default their number
                                     # follows the free disk space, and drops to none as other runs fill it
                                     "-master.volumeSizeLimitMB=1024", "-volume.max=64", "-filer", f"-filer.port={filer}",
                                     "-s3", f"-s3.port={s3}"],
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        server = cls(proc, s3, log)
        deadline = time.monotonic() + 60
        while True:
            try:
                server.filesystem().create_dir(cls.bucket)
                return server
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise RuntimeError(f"SeaweedFS did not start: {log.read_text()[-2000:]}")
                time.sleep(0.5)


def start_servers(logs, wanted):
    started = {}
    moto_ready = lambda port: servers._http_ok(f"http://127.0.0.1:{port}/moto-api/")  # noqa: E731
    if "moto" in wanted:
        moto = servers._start(servers.S3Server, lambda port: [str(ROOT / ".venv/bin/moto_server"), "-H", "127.0.0.1",
                                                              "-p", str(port)], moto_ready, logs, "moto")
        moto.filesystem().create_dir(moto.bucket)
        started["moto"] = moto
    if "seaweedfs" in wanted:
        started["seaweedfs"] = Weed.start(logs)
    if "azurite" in wanted:
        azurite = servers._start(
            servers.AzureServer,
            lambda port: [str(servers.SERVERS / "node_modules/.bin/azurite-blob"), "--blobHost", "127.0.0.1",
                          "--blobPort", str(port), "--inMemoryPersistence", "--extentMemoryLimit", "8192",
                          "--disableTelemetry", "--skipApiVersionCheck", "--loose", "--silent"],
            servers._port_open, logs, "azurite", cwd=logs)
        azurite.filesystem().create_dir(azurite.container)
        started["azurite"] = azurite
    if "fake-gcs" in wanted:
        gcs = servers._start(
            servers.GcsServer,
            lambda port: [str(servers.SERVERS / "bin/fake-gcs-server"), "-scheme", "http", "-host", "127.0.0.1",
                          "-port", str(port), "-external-url", f"http://127.0.0.1:{port}", "-public-host",
                          f"127.0.0.1:{port}", "-backend", "memory", "-log-level", "warn"],
            lambda port: servers._http_ok(f"http://127.0.0.1:{port}/storage/v1/b"), logs, "fake-gcs-server")
        gcs.service_account = logs / "gcs-service-account.json"
        gcs.tokens = servers.TokenServer()
        gcs.tokens.keys[servers.GCS_CLIENT_EMAIL] = servers.write_service_account(
            gcs.service_account, gcs.tokens.uri).public_key()
        request = urllib.request.Request(f"{gcs.endpoint}/storage/v1/b?project=bench",
                                         data=json.dumps({"name": gcs.bucket}).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        urllib.request.urlopen(request, timeout=10).close()
        started["fake-gcs"] = gcs
    return started


def rclone_env(server):
    """An rclone remote named "bench" for the server, configured by environment."""
    env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}  # rclone refuses it with plain http
    prefix = "RCLONE_CONFIG_BENCH_"
    if server.kind == "s3":
        env.update({prefix + "TYPE": "s3", prefix + "PROVIDER": "Other", prefix + "ACCESS_KEY_ID": servers.S3_KEY_ID,
                    prefix + "SECRET_ACCESS_KEY": servers.S3_SECRET, prefix + "ENDPOINT": server.endpoint,
                    prefix + "REGION": "us-east-1"})
    elif server.kind == "azure":
        # rclone takes an emulator's address only in a SAS URL
        env.update({prefix + "TYPE": "azureblob",
                    prefix + "SAS_URL": f"{server.endpoint}/{servers.AZURE_ACCOUNT}/{server.container}?"
                                        f"{servers.account_sas()}"})
    else:
        env.update({prefix + "TYPE": "google cloud storage", prefix + "ANONYMOUS": "true",
                    prefix + "ENDPOINT": f"{server.endpoint}/storage/v1/"})
    return env


def container(server):
    return getattr(server, "bucket", None) or server.container


def process_tree_ticks(pid):
    """CPU ticks used so far by a process and its descendants."""
    children = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        try:
            fields = pathlib.Path(f"/proc/{current}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
        todo.extend(children.get(current, []))
    return total


class Run:
    def __init__(self, wall, rss, client_cpu, server_cpu):
        self.wall, self.rss, self.client_cpu, self.server_cpu = wall, rss, client_cpu, server_cpu


def timed(cmd, server, env=None):
    """Runs `cmd` to its end: wall time, peak RSS (MiB) and the CPU seconds of it and of the server.
    The peak comes from /usr/bin/time: a child of this process would start at its peak. Dirty pages
    are flushed first, so that the writeback of what the server stored last does not slow this run."""
    subprocess.run(["sync"], check=True)
    before = process_tree_ticks(server.proc.pid)
    with tempfile.TemporaryDirectory() as scratch:
        peak = pathlib.Path(scratch) / "peak"
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", str(peak), *cmd], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - start
        if proc.returncode != 0:
            raise RuntimeError(f"{cmd[0]} failed: {proc.stderr[-2000:]}")
        rss_kib, user, system = peak.read_text().split()[-3:]
    server_cpu = (process_tree_ticks(server.proc.pid) - before) / TICKS
    return Run(wall, int(rss_kib) / 1024, float(user) + float(system), server_cpu)


def ours(work, request, server):
    path = work / "request.yaml"
    path.write_text(yaml.safe_dump(request))
    response = work / "response.yaml"
    response.unlink(missing_ok=True)
    return timed([str(BINARY), "copy" if "pairs" in request else "find-copy", "--request", str(path), "--response",
                  str(response)], server)


def durable(run, files):
    """rclone's run with the time to flush the files it wrote to disk added: our
    copies make local targets durable (fsync) before they publish them."""
    start = time.perf_counter()
    subprocess.run(["sync", "-d", *map(str, files)], check=True)
    run.wall += time.perf_counter() - start
    return run


def bound(runs):
    """Which side keeps the run from going faster, by the CPU each spent."""
    wall = statistics.median(r.wall for r in runs)
    client = statistics.median(r.client_cpu for r in runs) / wall
    server = statistics.median(r.server_cpu for r in runs) / wall
    # moto and Azurite are busy on one core; a shared machine gives less
    if server >= 0.6 and server >= client:
        return "server", client, server
    if client >= 0.6:
        return "client", client, server
    return "disk/wait", client, server


def report(name, ours_runs, rclone_runs):
    q = statistics.median(r.wall for r in ours_runs)
    r = statistics.median(r.wall for r in rclone_runs)
    q_bound, q_client, q_server = bound(ours_runs)
    r_bound, r_client, r_server = bound(rclone_runs)
    print(f"{name:<28} {q:7.2f} {r:7.2f} {q / r:6.2f}  {max(x.rss for x in ours_runs):6.1f} "
          f"{max(x.rss for x in rclone_runs):6.1f}   {q_client:4.2f}/{q_server:4.2f} {q_bound:<9} "
          f"{r_client:4.2f}/{r_server:4.2f} {r_bound}", flush=True)


def make_file(path, mib):
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for i in range(mib):
            out.write(block[i % 251:] + block[: i % 251])


def copy_rounds(work, server, size, source, rounds):
    remote = f"bench:{container(server)}"
    env = rclone_env(server)
    # first writes make some servers set up storage (SeaweedFS grows a volume
    # and fails writes meanwhile)
    warm = work / "warm.bin"
    warm.write_bytes(b"warm")
    deadline = time.monotonic() + 120
    while True:
        try:
            ours(work, {"pairs": [{"from": {"uri": warm.as_uri()},
                                   "to": {"uri": server.uri("bench/warm-q"), "configs": server.configs()}}]}, server)
            timed(["rclone", "copyto", str(warm), f"{remote}/bench/warm-r"], server, env)
            break
        except RuntimeError as e:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{e}\nthe server's log ends with:\n{server.log.read_text()[-3000:]}") from None
            time.sleep(2)
    up, down = ([], []), ([], [])
    for i in range(rounds):
        key_q, key_r = f"bench/{size}-{i}-q.bin", f"bench/{size}-{i}-r.bin"
        target = {"uri": server.uri(key_q), "configs": server.configs()}
        up[0].append(ours(work, {"pairs": [{"from": {"uri": source.as_uri()}, "to": target}]}, server))
        up[1].append(timed(["rclone", "copyto", str(source), f"{remote}/{key_r}"], server, env))
        back_q, back_r = work / "back-q.bin", work / "back-r.bin"
        down[0].append(ours(work, {"pairs": [{"from": target, "to": {"uri": back_q.as_uri()}}]}, server))
        down[1].append(durable(timed(["rclone", "copyto", f"{remote}/{key_r}", str(back_r)], server, env), [back_r]))
        if back_q.stat().st_size != source.stat().st_size or back_r.stat().st_size != source.stat().st_size:
            raise RuntimeError("a download came back with another size")
        back_q.unlink()
        back_r.unlink()
        # Azurite and fake-gcs-server hold objects in memory: 1 GiB ones add up
        fs = server.filesystem()
        for key in (key_q, key_r):
            fs.delete_file(f"{container(server)}/{key}")
    return up, down


def find_copy_rounds(work, server, rounds):
    fs = server.filesystem()
    for i in range(FIND_COPY_OBJECTS):
        with fs.open_output_stream(f"{container(server)}/many/obj-{i:04d}.bin") as out:
            out.write(os.urandom(4096))
    env = rclone_env(server)
    runs = ([], [])
    for i in range(rounds):
        target_q, target_r = work / f"many-q-{i}", work / f"many-r-{i}"
        request = {"source": {"uri": server.uri("many/obj-*.bin"), "configs": server.configs()},
                   "target_dir": {"uri": target_q.as_uri()}}
        runs[0].append(ours(work, request, server))
        runs[1].append(durable(timed(["rclone", "copy", f"bench:{container(server)}/many", str(target_r)], server, env),
                               list(target_r.iterdir())))
        if len(list(target_q.iterdir())) != FIND_COPY_OBJECTS or len(list(target_r.iterdir())) != FIND_COPY_OBJECTS:
            raise RuntimeError("find-copy did not copy every object")
        shutil.rmtree(target_q)
        shutil.rmtree(target_r)
    return runs


def main():
    sizes = [int(s) for s in (sys.argv[1] if len(sys.argv) > 1 else "200,1024").split(",")]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    wanted = (sys.argv[3] if len(sys.argv) > 3 else "moto,seaweedfs,azurite,fake-gcs").split(",")
    if shutil.which("rclone") is None:
        sys.exit("rclone is not installed (apt-get install rclone)")
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-cloud-bench-"))
    started = {}
    try:
        started = start_servers(work, wanted)
        sources = {}
        for size in sizes:
            sources[size] = work / f"source-{size}.bin"
            make_file(sources[size], size)
        print(f"median of {rounds} rounds; wall s: ours, rclone, ratio; peak RSS MiB: ours, rclone; "
              "CPU s per wall s (client/server) and the bounding side: ours, rclone")
        for name, server in started.items():
            for size in sizes:
                up, down = copy_rounds(work, server, size, sources[size], rounds)
                report(f"{name} upload {size} MiB", *up)
                report(f"{name} download {size} MiB", *down)
            if server.kind == "s3":
                report(f"{name} find-copy {FIND_COPY_OBJECTS} objects", *find_copy_rounds(work, server, rounds))
    finally:
        for server in started.values():
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
