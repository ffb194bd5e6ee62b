"""Servers that misbehave: a proxy in front of a test server that answers
chosen requests itself with an error, and a server that never answers."""
import http.client
import http.server
import socket
import threading
import time
import urllib.parse


class FaultyProxy:
    """Forwards every request to `upstream` ("http://127.0.0.1:PORT") but those
    for which `refuse(method, path)` gives an HTTP status: those get that status
    with a JSON error body of Google's form. `refused` lists what it refused,
    `seen` every request as (method, path, Authorization header)."""

    def __init__(self, upstream, refuse=lambda method, path: None):
        self.refused = []
        self.seen = []
        target = urllib.parse.urlsplit(upstream)
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def forward(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                proxy.seen.append((self.command, self.path, self.headers.get("Authorization")))
                status = refuse(self.command, self.path)
                if status:
                    proxy.refused.append((self.command, self.path))
                    reply = (b'{"error": {"code": %d, "message": "refused by the test proxy", "errors": '
                             b'[{"message": "refused by the test proxy", "domain": "global", "reason": "refused"}]}}'
                             % status)
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(reply)))
                    self.end_headers()
                    self.wfile.write(reply)
                    return
                conn = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
                try:
                    headers = {k: v for k, v in self.headers.items() if k.lower() not in ("connection", "host")}
                    conn.request(self.command, self.path, body=body, headers=headers)
                    answer = conn.getresponse()
                    data = answer.read()
                finally:
                    conn.close()
                self.send_response(answer.status)
                for name, value in answer.getheaders():
                    if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = forward

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()
        self.endpoint = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class FrozenServer:
    """Accepts connections on a loopback port and never answers them, as a
    server stopped with SIGSTOP would."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.held = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.accept)
        self.thread.start()
        self.endpoint = f"http://127.0.0.1:{self.sock.getsockname()[1]}"

    def accept(self):
        while not self.stop.is_set():
            try:
                self.held.append(self.sock.accept()[0])
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join()
        for conn in self.held:
            conn.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class DroppingServer(FrozenServer):
    """Accepts connections on a loopback port and closes each at once, without
    a byte, as a dying server does; `connections` counts them."""

    def accept(self):
        self.connections = 0
        while not self.stop.is_set():
            try:
                conn = self.sock.accept()[0]
            except OSError:
                continue
            self.connections += 1
            conn.close()


FIRST_RETRY = "transient failure in head (attempt 1/4)"


def until_first_retry(proc, work, limit=120, retry=FIRST_RETRY):
    """Reads the log files of the run `proc` under `work` until they tell of the
    first `retry` (of a head by default), the run ends or `limit` seconds pass;
    returns what the logs held last."""
    deadline = time.monotonic() + limit
    logs = ""
    while proc.poll() is None and time.monotonic() < deadline:
        logs = "".join(path.read_text(errors="replace") for path in work.rglob("*.log"))
        if retry in logs:
            break
        time.sleep(0.1)
    return logs
