"""Tolvana as it runs in production, on loopback: a throwaway PostgreSQL cluster, several
`tolvana-server` instances on it, and nginx in front with TLS, configured from deploy/'s site
(its placeholders filled in for the test) and a self-signed certificate made with openssl.

    with Site(SERVER_BINARY) as site:
        site.seed()
        site.start()
        site.api("GET", "categories")        # through nginx, over https

Every process started here is stopped on exit (and by the harness's exit handler if a test
dies half-way); the cluster and every file go with it.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Optional

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
DEPLOY = REPO / "deploy"
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from e2e_stack import Backend, PostgresCluster, Reply, api_result, free_port, http_request  # noqa: E402
from tolvana_e2e import DEFAULT_TIMEOUT, App, E2EError, artefacts_dir, wait_until  # noqa: E402

PLACEHOLDER = re.compile(r"\{\{([A-Z0-9_]+)\}\}")


def fill(template: str, values: dict[str, str]) -> str:
    """The template with every {{NAME}} replaced; a name without a value is an error."""
    missing = set(PLACEHOLDER.findall(template)) - values.keys()
    if missing:
        raise E2EError(f"no value for {sorted(missing)} in the template")
    return PLACEHOLDER.sub(lambda m: values[m.group(1)], template)


def make_certificate(directory: Path) -> tuple[Path, Path]:
    """A self-signed certificate for 127.0.0.1 and its key, made with openssl."""
    cert, key = directory / "tls-cert.pem", directory / "tls-key.pem"
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                           "-keyout", str(key), "-out", str(cert)], capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        raise E2EError(f"openssl could not make the test certificate:\n{made.stderr}")
    return cert, key


def nginx_binary() -> str:
    found = shutil.which("nginx") or ("/usr/sbin/nginx" if Path("/usr/sbin/nginx").exists() else None)
    if found is None:
        raise E2EError("nginx not found (scripts/install-deps installs nginx-light)")
    return found


class Nginx(App):
    """nginx in the foreground with its own prefix, pid file, logs and temporary files, serving
    deploy/tolvana.nginx.conf filled in with `values`."""

    def __init__(self, work: Path, values: dict[str, str], listen_port: int):
        self.prefix = work / "nginx"
        self.prefix.mkdir(parents=True, exist_ok=True)
        self.listen_port = listen_port
        site = fill((DEPLOY / "tolvana.nginx.conf").read_text(), values)
        (self.prefix / "site.conf").write_text(site)
        # As root the workers would switch to "nobody", which cannot write the test's temporary
        # directories; outside root the directive is ignored anyway.
        user = "user root;\n" if os.geteuid() == 0 else ""
        temp = "\n".join(f"    {kind}_temp_path {self.prefix / (kind + '-temp')};"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (self.prefix / "nginx.conf").write_text(
            f"{user}daemon off;\nworker_processes 1;\npid {self.prefix / 'nginx.pid'};\n"
            f"error_log {self.prefix / 'error.log'} info;\n"
            "events { worker_connections 1024; }\n"
            "http {\n"
            f"    access_log {self.prefix / 'access.log'};\n{temp}\n"
            f"    include {self.prefix / 'site.conf'};\n"
            "}\n")
        super().__init__([nginx_binary(), "-p", str(self.prefix), "-c", str(self.prefix / "nginx.conf"),
                          "-e", str(self.prefix / "error.log")], name="nginx")

    def start(self) -> "Nginx":
        super().start()

        def accepting():
            self.check_alive()
            with socket.socket() as probe:
                probe.settimeout(1)
                return probe.connect_ex(("127.0.0.1", self.listen_port)) == 0
        wait_until(accepting, "nginx to listen", DEFAULT_TIMEOUT, self.error_log)
        return self

    def error_log(self) -> str:
        try:
            return (self.prefix / "error.log").read_text(errors="replace")
        except FileNotFoundError:
            return self.output()

    def stop(self, timeout: float = 10) -> Optional[int]:
        status = super().stop(timeout)
        # Keep its logs with the test's artefacts.
        for log in ("error.log", "access.log"):
            if (self.prefix / log).exists():
                shutil.copy(self.prefix / log, artefacts_dir() / f"nginx-{log}")
        return status


class Site:
    """PostgreSQL, `instances` tolvana-server processes, each with a data directory of its own
    (everything they share is in the database), and nginx in front, on free loopback ports.
    The instances believe X-Forwarded-For from nginx only (--trusted-proxy 127.0.0.1)."""

    def __init__(self, server_binary: str, instances: int = 2, extra: Optional[list[str]] = None):
        self.server_binary = str(server_binary)
        self.count = instances
        self.extra = list(extra or [])
        self.work: Optional[Path] = None
        self.cluster: Optional[PostgresCluster] = None
        self.instances: list[Backend] = []
        self.nginx: Optional[Nginx] = None

    def __enter__(self) -> "Site":
        self.work = Path(tempfile.mkdtemp(prefix="tolvana-scale-"))
        try:
            self.cluster = PostgresCluster().__enter__()
            self.cert, self.key = make_certificate(self.work)
            self.https_port, self.http_port = free_port(), free_port()
            self.instances = [
                Backend(self.server_binary, self.work / f"data-{i + 1}", database=self.cluster.url,
                        port=free_port(), name=f"instance-{i + 1}",
                        extra=["--public-url", self.origin, "--threads", "16", "--trusted-proxy", "127.0.0.1",
                               *self.extra])
                for i in range(self.count)]
            values = {"SERVER_NAME": "127.0.0.1", "PUBLIC_ORIGIN": self.origin,
                      "HTTPS_LISTEN": f"127.0.0.1:{self.https_port}", "HTTP_LISTEN": f"127.0.0.1:{self.http_port}",
                      "CERTIFICATE": str(self.cert), "CERTIFICATE_KEY": str(self.key)}
            # The site names two instances; a third would be one more line, as its README says.
            for i, instance in enumerate(self.instances[:2]):
                values[f"INSTANCE_{i + 1}"] = f"127.0.0.1:{instance.requested_port}"
            self.nginx = Nginx(self.work, values, self.https_port)
            self.tls = ssl.create_default_context(cafile=str(self.cert))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc) -> None:
        try:
            if self.nginx is not None:
                self.nginx.stop()
            for instance in self.instances:
                instance.stop()
        finally:
            try:
                if self.cluster is not None:
                    self.cluster.__exit__(None, None, None)
                    self.cluster = None
            finally:
                if self.work is not None:
                    shutil.rmtree(self.work, ignore_errors=True)
                    self.work = None

    # -- the processes --------------------------------------------------------------------------

    def seed(self) -> str:
        return self.instances[0].seed()

    def command(self, *args: str, stdin: Optional[str] = None) -> str:
        """A tolvana-server command against the shared database."""
        return self.instances[0].command(*args, stdin=stdin)

    def start(self) -> "Site":
        for instance in self.instances:
            instance.start()
        self.nginx.start()
        wait_until(lambda: self.http("GET", "/healthz").status == 200, "the site to answer through nginx",
                   DEFAULT_TIMEOUT, self.nginx.error_log)
        return self

    def stop_database(self) -> None:
        """Stops PostgreSQL as an operator's restart does (fast: sessions are ended)."""
        cluster = self.cluster
        stopped = cluster._run(str(cluster.bin / "pg_ctl"), "-D", str(cluster.data), "-m", "fast", "-w", "stop",
                               timeout=60)
        if stopped.returncode != 0:
            raise E2EError(f"pg_ctl stop failed: {stopped.stderr}")

    def start_database(self) -> None:
        """Starts PostgreSQL again on the same port, with the same settings."""
        cluster = self.cluster
        options = (f"-p {cluster.port} -k {cluster.work} -c listen_addresses=127.0.0.1 -c fsync=off "
                   "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
        started = cluster._run(str(cluster.bin / "pg_ctl"), "-D", str(cluster.data), "-l",
                               str(cluster.work / "server.log"), "-w", "-t", "60", "-o", options, "start")
        if started.returncode != 0:
            raise E2EError(f"pg_ctl start failed: {started.stderr}")

    def psql(self, sql: str) -> list[str]:
        """Rows of a query straight on the database, one line each, columns split by '|'."""
        result = subprocess.run([str(self.cluster.bin / "psql"), "-h", "127.0.0.1", "-p", str(self.cluster.port),
                                 "-U", "postgres", "-d", "postgres", "-AtX", "-v", "ON_ERROR_STOP=1", "-c", sql],
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise E2EError(f"psql failed: {result.stderr}")
        return [line for line in result.stdout.split("\n") if line]

    @staticmethod
    def access_log(instance: Backend) -> list[dict]:
        """The instance's access-log lines so far."""
        entries = []
        for line in instance.output().split("\n")[:-1]:
            if line.startswith("{") and '"method"' in line:
                try:
                    entries.append(json.loads(line))
                except json.JSONDecodeError:
                    pass
        return entries

    # -- the clients' view: https through nginx -------------------------------------------------

    @property
    def origin(self) -> str:
        return f"https://127.0.0.1:{self.https_port}"

    @property
    def api_base_url(self) -> str:
        return f"{self.origin}/api/"

    def app_environment(self) -> dict[str, str]:
        """What a development build of the application needs to use this site."""
        return {"TOLVANA_API_BASE_URL": self.api_base_url, "TOLVANA_CHECKOUT_ORIGIN": self.origin}

    def trusted_certificates(self) -> Path:
        """A directory that holds the site's certificate under its subject hash, as a system
        trust store does (`openssl rehash`)."""
        directory = self.work / "trusted"
        if not directory.exists():
            directory.mkdir()
            shutil.copy(self.cert, directory / "tolvana-scale-test.pem")
            hashed = subprocess.run(["openssl", "rehash", str(directory)], capture_output=True, text=True, timeout=60)
            if hashed.returncode != 0:
                raise E2EError(f"openssl rehash failed: {hashed.stderr}")
        return directory

    def http(self, method: str, path: str, token: Optional[str] = None,
             form: Optional[dict[str, str]] = None, timeout: float = DEFAULT_TIMEOUT) -> Reply:
        return http_request(self.origin, method, path, token, form, timeout, context=self.tls)

    def api(self, method: str, path: str, token: Optional[str] = None,
            form: Optional[dict[str, str]] = None) -> dict:
        """An API call through nginx that must succeed; returns the decoded reply."""
        return api_result(self.http(method, "/api/" + path, token, form), method, path)

    def sign_in(self, email: str, password: str) -> str:
        return self.api("POST", "auth/login", form={"email": email, "password": password})["token"]

    def register(self, name: str) -> str:
        """A new account through nginx; returns its token."""
        reply = self.api("POST", "auth/register", form={
            "name": name.title(), "username": name, "phone": "4930123456", "email": f"{name}@example.com",
            "password": "Scale-test pass 1", "password_confirmation": "Scale-test pass 1"})
        return reply["token"]


def kill(instance: Backend) -> None:
    """Ends an instance at once, as a crash or a pulled plug would."""
    instance.process.send_signal(signal.SIGKILL)
    instance.process.wait(DEFAULT_TIMEOUT)
