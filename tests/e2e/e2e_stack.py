"""The real backend under the end-to-end tests: `tolvana-server` as a process on a loopback port
with its own data directory, its command line (seed, approve), plain HTTP calls to it as another
client or a browser would make them, and closing a window the way a window manager does.

Every process started here is stopped by its own object (context managers), and by the
harness's exit handler if a test dies half-way.
"""

from __future__ import annotations

import ctypes
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path
from typing import Optional

from tolvana_e2e import DEFAULT_TIMEOUT, App, E2EError, artefacts_dir, wait_until


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Reply:
    def __init__(self, status: int, body: bytes, content_type: str):
        self.status = status
        self.body = body
        self.content_type = content_type

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def text(self) -> str:
        return self.body.decode("utf-8", errors="replace")


def http_request(origin: str, method: str, path: str, token: Optional[str] = None,
                 form: Optional[dict[str, str]] = None, timeout: float = DEFAULT_TIMEOUT,
                 context: Optional[ssl.SSLContext] = None) -> Reply:
    """One plain HTTP call as another client or the browser makes it: a form body if given, the
    token as the authorization header; an error status is a reply like any other."""
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    request = urllib.request.Request(origin + path, data=data, method=method)
    request.add_header("accept", "application/json")
    if token is not None:
        request.add_header("authorization", token)
    if data is not None:
        request.add_header("content-type", "application/x-www-form-urlencoded")
    try:
        with urllib.request.urlopen(request, timeout=timeout, context=context) as reply:
            return Reply(reply.status, reply.read(), reply.headers.get("content-type", ""))
    except urllib.error.HTTPError as error:
        return Reply(error.code, error.read(), error.headers.get("content-type", ""))


def api_result(reply: Reply, method: str, path: str) -> dict:
    """The decoded reply of an API call that must succeed."""
    if reply.status != 200:
        raise E2EError(f"{method} /api/{path} answered {reply.status}: {reply.text()[:500]}")
    return reply.json()


class Backend(App):
    """tolvana-server on 127.0.0.1 with a private data directory.

    `database` is None for SQLite in the data directory, or a postgresql:// URL. With `port` 0 the
    server picks a free port itself (read from its "listening" line); a fixed port lets a test stop
    the server and bring it back where the application expects it.
    """

    def __init__(self, binary: str, data_dir: Path, database: Optional[str] = None, port: int = 0,
                 name: str = "tolvana-server", extra: Optional[list[str]] = None):
        self.binary = str(binary)
        self.data_dir = Path(data_dir)
        self.data_dir.mkdir(parents=True, exist_ok=True)
        self.database = database or f"sqlite:{self.data_dir / 'tolvana.db'}"
        self.requested_port = port
        self.port: Optional[int] = None
        self.extra = list(extra or [])
        self.runs = 0
        super().__init__([], name=name)

    # -- the command line ---------------------------------------------------------------------

    def storage_options(self) -> list[str]:
        return ["--database", self.database, "--data-dir", str(self.data_dir)]

    def command(self, *args: str, stdin: Optional[str] = None) -> str:
        """Runs one command of tolvana-server against this server's storage; returns its output."""
        result = subprocess.run([self.binary, *args, *self.storage_options()], input=stdin, capture_output=True,
                                text=True, timeout=60)
        if result.returncode != 0:
            raise E2EError(f"tolvana-server {' '.join(args)} failed ({result.returncode}):\n"
                           f"{result.stdout}{result.stderr}")
        return result.stdout + result.stderr

    def seed(self) -> str:
        self.command("migrate")
        return self.command("seed", "--password-cost", "min", "--allow-test-settings")

    # -- the service --------------------------------------------------------------------------

    def start(self) -> "Backend":
        listen_port = self.port if self.port is not None else self.requested_port
        self.runs += 1
        self.log_path = artefacts_dir() / f"{self.name}-{self.runs}.log"
        # The road pays on the server's own checkout page, which exists only when asked for.
        self.argv = [self.binary, "serve", "--listen", f"127.0.0.1:{listen_port}", "--password-cost", "min",
                     "--allow-test-settings", "--payments", "local",
                     *self.storage_options(), *self.extra]
        super().start()

        def listening():
            self.check_alive()
            # Only whole lines: the server may be half-way through writing one.
            for line in self.output().split("\n")[:-1]:
                if line.startswith("{") and '"listening"' in line:
                    return json.loads(line)
            return None
        event = wait_until(listening, f"{self.name} to listen", DEFAULT_TIMEOUT, self.output)
        self.port = int(event["address"].rsplit(":", 1)[1])
        return self

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    @property
    def api_base_url(self) -> str:
        return f"{self.origin}/api/"

    def __enter__(self) -> "Backend":
        # Not started on entry: a test seeds the storage first, then calls start().
        return self

    def app_environment(self) -> dict[str, str]:
        """What a development build of the application needs to talk to this server."""
        return {"TOLVANA_API_BASE_URL": self.api_base_url, "TOLVANA_CHECKOUT_ORIGIN": self.origin}

    # -- plain HTTP, as another client or the browser ------------------------------------------

    def http(self, method: str, path: str, token: Optional[str] = None,
             form: Optional[dict[str, str]] = None) -> Reply:
        return http_request(self.origin, method, path, token, form)

    def api(self, method: str, path: str, token: Optional[str] = None,
            form: Optional[dict[str, str]] = None) -> dict:
        """An API call that must succeed; returns the decoded reply."""
        return api_result(self.http(method, "/api/" + path, token, form), method, path)

    def sign_in(self, email: str, password: str) -> str:
        """Signs in as another client would and returns that client's own token."""
        return self.api("POST", "auth/login", form={"email": email, "password": password})["token"]


class PostgresCluster:
    """A throwaway PostgreSQL cluster on a free 127.0.0.1 port, in a temporary directory, owned
    by the postgres user when running as root (initdb refuses root). Always stopped on exit."""

    def __init__(self):
        self.work: Optional[Path] = None
        self.bin = self.find_binaries()
        self.data: Optional[Path] = None
        self.started = False
        self.port: Optional[int] = None
        self.owner = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []

    @staticmethod
    def find_binaries() -> Optional[Path]:
        candidates = sorted(Path("/usr/lib/postgresql").glob("*/bin"),
                            key=lambda p: [int(x) for x in re.findall(r"\d+", p.parent.name)] or [0])
        candidates = [c for c in candidates if (c / "initdb").exists() and (c / "pg_ctl").exists()]
        return candidates[-1] if candidates else None

    @property
    def url(self) -> str:
        return f"postgresql://postgres@127.0.0.1:{self.port}/postgres"

    def _run(self, *args: str, timeout: float = 120) -> subprocess.CompletedProcess:
        return subprocess.run([*self.owner, *args], capture_output=True, text=True, timeout=timeout)

    def __enter__(self) -> "PostgresCluster":
        if self.bin is None:
            raise E2EError("PostgreSQL binaries not found")
        # Its own temporary directory: the cluster's owner must be able to reach it.
        self.work = Path(tempfile.mkdtemp(prefix="tolvana-e2e-pg-"))
        self.data = self.work / "pgdata"
        if self.owner:
            subprocess.run(["chown", "postgres", str(self.work)], check=True)
        made = self._run(str(self.bin / "initdb"), "-D", str(self.data), "-U", "postgres", "--auth=trust",
                         "-E", "UTF8", "--no-sync")
        if made.returncode != 0:
            raise E2EError(f"initdb failed:\n{made.stdout}{made.stderr}")
        # A port found free can be taken before the cluster binds it: try a few.
        for _ in range(5):
            self.port = free_port()
            options = (f"-p {self.port} -k {self.work} -c listen_addresses=127.0.0.1 -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
            started = self._run(str(self.bin / "pg_ctl"), "-D", str(self.data), "-l", str(self.work / "server.log"),
                                "-w", "-t", "60", "-o", options, "start")
            if started.returncode == 0:
                self.started = True
                return self
        raise E2EError(f"the PostgreSQL cluster did not start:\n{(self.work / 'server.log').read_text()}")

    def __exit__(self, *exc) -> None:
        try:
            if self.started:
                self._run(str(self.bin / "pg_ctl"), "-D", str(self.data), "-m", "immediate", "-w", "stop", timeout=60)
                self.started = False
        finally:
            if self.work is not None:
                shutil.rmtree(self.work, ignore_errors=True)
                self.work = None


# ---------------------------------------------------------------------------------------------
# Closing a window as a window manager's close button does (Xvfb has no window manager).


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(window_id: str) -> None:
    """Asks the window to close (WM_DELETE_WINDOW), as the title bar's close button would."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise E2EError(f"cannot open display {os.environ.get('DISPLAY')!r}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window_id, 0)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event)):
            raise E2EError(f"could not send WM_DELETE_WINDOW to window {window_id}")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


if __name__ == "__main__":
    # `python3 e2e_stack.py close WINDOW_ID`: close a window from a shell (used to check scripts/run).
    import sys
    if len(sys.argv) == 3 and sys.argv[1] == "close":
        close_window(sys.argv[2])
    else:
        print("usage: e2e_stack.py close WINDOW_ID", file=sys.stderr)
        sys.exit(2)
