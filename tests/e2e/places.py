"""Places to put and check files in the end-to-end tests: the local disk and
the test servers, behind the same small interface."""
import os
import socket
import stat
import urllib.parse

import pytest
from pyarrow import fs


def special_nodes(folder):
    """Private nodes of every type that is not a regular file, made in `folder`
    (a device only where one may be made): {path: (type in messages, stat test)}."""
    folder.mkdir(exist_ok=True)
    nodes = {}
    try:  # /dev/null's numbers
        os.mknod(folder / "null", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        nodes[folder / "null"] = ("a character device", stat.S_ISCHR)
        (folder / "to-null").symlink_to(folder / "null")
        nodes[folder / "to-null"] = ("a character device", stat.S_ISCHR)
    except PermissionError:
        pass
    os.mkfifo(folder / "fifo")
    nodes[folder / "fifo"] = ("a FIFO", stat.S_ISFIFO)
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(folder / "sock"))
    sock.close()
    nodes[folder / "sock"] = ("a socket", stat.S_ISSOCK)
    (folder / "dir").mkdir()
    nodes[folder / "dir"] = ("a folder", stat.S_ISDIR)
    return nodes


class LocalDisk:
    """The local disk with the same helpers as the servers of servers.py."""

    kind = "file"

    def __init__(self, root):
        self.root = root

    def uri(self, path):
        return (self.root / path).as_uri()

    def configs(self):
        return {}

    def put(self, path, data):
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    def exists(self, path):
        return (self.root / path).is_file()

    def get(self, path):
        return (self.root / path).read_bytes()

    def names(self, folder):
        base = self.root / folder
        return sorted(p.name for p in base.iterdir()) if base.is_dir() else []


class Remote:
    """Puts and checks objects on a test server through Arrow's filesystems."""

    def __init__(self, server):
        self.server = server
        self.kind = server.kind
        self.container = getattr(server, "bucket", None) or server.container
        self.fs = server.filesystem()

    def uri(self, path):
        # white space is percent-encoded in a URI ('%' and wildcards stay as written)
        return self.server.uri(urllib.parse.quote(path, safe="/%*"))

    def configs(self):
        return self.server.configs()

    def put(self, path, data):
        with self.fs.open_output_stream(f"{self.container}/{path}", compression=None) as out:
            out.write(data)

    def exists(self, path):
        return self.fs.get_file_info(f"{self.container}/{path}").type == fs.FileType.File

    def get(self, path):
        with self.fs.open_input_stream(f"{self.container}/{path}", compression=None) as f:
            return f.read()

    def names(self, folder):
        infos = self.fs.get_file_info(fs.FileSelector(f"{self.container}/{folder}", allow_not_found=True))
        return sorted(i.base_name for i in infos if i.type == fs.FileType.File)


@pytest.fixture(params=["file", "s3", "azure", "gcs"])
def place(request, tmp_path):
    if request.param == "file":
        return LocalDisk(tmp_path / "store")
    return Remote(request.getfixturevalue(f"{request.param}_server"))


@pytest.fixture(params=["s3", "azure", "gcs"])
def remote(request):
    """Each object-store server in turn."""
    return Remote(request.getfixturevalue(f"{request.param}_server"))


@pytest.fixture
def local(tmp_path):
    return LocalDisk(tmp_path / "disk")


def location(place, path):
    return {"uri": place.uri(path), "configs": place.configs()}


