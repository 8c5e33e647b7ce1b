"""Several tolvana-server instances sharing one PostgreSQL, behind nginx with TLS (deploy/'s site):

    test_scale_cluster.py PATH/TO/tolvana-server pictures|restart|together

pictures: a picture stored through one instance is served, byte for byte, by the other (each
    has a data directory of its own), and through nginx with a validator that gives 304; an
    X-Forwarded-For sent by the client is not believed.
restart: PostgreSQL stopped and started again under a load through nginx: while it is down the
    instances' health checks answer 503; requests fail only while it is down; once it is back
    every request succeeds on the same instance processes, and every acknowledged write is there.
together: two instances started at the same moment on an empty database both come up, and
    each schema version is applied once (three times over, on fresh databases).

Exits 77 (skipped) without PostgreSQL binaries.
"""

import base64
import http.client
import shutil
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

from scale_stack import Site
from e2e_stack import Backend, PostgresCluster, Reply, free_port
from tolvana_e2e import E2EError, run, wait_until

SERVER_BINARY, CASE = sys.argv[1], sys.argv[2]
SKIPPED = 77
# A small PNG (1x1) with NUL and high bytes in it.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC")


def check(condition: bool, message: str) -> None:
    if not condition:
        raise E2EError(message)


def get_raw(url: str, headers: dict[str, str], context=None) -> tuple[int, bytes, dict]:
    request = urllib.request.Request(url, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=20, context=context) as reply:
            return reply.status, reply.read(), dict(reply.headers)
    except urllib.error.HTTPError as error:
        return error.code, error.read(), dict(error.headers)


def pictures() -> None:
    with Site(SERVER_BINARY) as site:
        site.seed()
        site.start()
        first, second = site.instances
        token = first.api("POST", "auth/register", form={
            "name": "Pic Ture", "username": "picture_owner", "phone": "4930123456", "email": "pic@example.com",
            "password": "Scale-test pass 1", "password_confirmation": "Scale-test pass 1"})["token"]
        updated = first.api("POST", "auth/update", token, {
            "name": "Pic Ture", "username": "picture_owner", "email": "pic@example.com", "phone": "4930123456",
            "photo": "data:image/png;base64," + base64.b64encode(PNG).decode()})
        url = updated["data"]["photo"]
        check(url.startswith(site.origin + "/media/"), f"the picture URL names the public origin: {url}")
        path = url[len(site.origin):]

        status, body, headers = get_raw(second.origin + path, {})
        check(status == 200 and body == PNG, f"the other instance serves the picture byte for byte: {status}")
        check(headers.get("Content-Type") == "image/png", f"as a PNG: {headers}")
        tag = headers.get("ETag", "")
        check(tag.startswith('"'), f"with a strong ETag: {tag!r}")
        files = [f for i in (1, 2) for f in (site.work / f"data-{i}").rglob("*.png")]
        check(not files, f"no picture file in either data directory: {files}")

        status, body, headers = get_raw(url, {}, site.tls)
        check(status == 200 and body == PNG, f"nginx serves it over https: {status}")
        check(headers.get("Cache-Control") == "public, max-age=31536000, immutable", f"cached for good: {headers}")
        status, body, _ = get_raw(url, {"If-None-Match": tag}, site.tls)
        check(status == 304 and body == b"", f"a cached copy is confirmed with 304: {status}")

        # A client at 127.0.0.2 (not a proxy) that claims another address: the instances log
        # what nginx saw, not the claim.
        connection = http.client.HTTPSConnection("127.0.0.1", site.https_port, timeout=20, context=site.tls,
                                                 source_address=("127.0.0.2", 0))
        connection.request("GET", "/api/categories/forged", headers={"X-Forwarded-For": "6.6.6.6"})
        check(connection.getresponse().status == 404, "the request went through")
        connection.close()
        entries = wait_until(lambda: [e for i in site.instances for e in site.access_log(i)
                                      if e["path"] == "/api/categories/forged"] or None, "the request in an access log")
        check([e["remote"] for e in entries] == ["127.0.0.2"], f"the client's address is logged: {entries}")


def restart() -> None:
    # The writer posts listings as fast as it can: the hourly quota of new listings is off.
    with Site(SERVER_BINARY, extra=["--auto-approve", "--new-listings-per-hour", "0"]) as site:
        site.seed()
        site.start()
        categories = site.api("GET", "categories")["data"]
        seller = site.register("restart_seller")
        reader = site.register("restart_reader")
        slug = site.api("POST", "products/new", seller, {
            "name": "Copper cathode", "currency": "EUR", "market": "Europe", "price": "9000", "unit": "Tons",
            "body": "Grade A.", "selling": "Sell", "origin": "Chile", "category": str(categories[0]["id"])})["data"]["slug"]
        pids = [i.pid for i in site.instances]

        stop = threading.Event()
        results: list[tuple[float, float, int, str]] = []  # (started, ended, status or 0, what)
        lock = threading.Lock()

        def record(started: float, status: int, what: str) -> None:
            with lock:
                results.append((started, time.monotonic(), status, what))

        def read_loop(n: int) -> None:
            paths = ["/api/categories", f"/api/categories/{categories[n % len(categories)]['slug']}",
                     f"/api/products/{slug}"]
            i = 0
            while not stop.is_set():
                path = paths[i % len(paths)]
                i += 1
                started = time.monotonic()
                try:
                    status = site.http("GET", path, reader if "/products/" in path else None).status
                except Exception as error:
                    status, path = 0, f"{path}: {error!r}"
                record(started, status, path)

        acknowledged: list[str] = []

        def write_loop() -> None:
            i = 0
            while not stop.is_set():
                i += 1
                started = time.monotonic()
                try:
                    reply = site.http("POST", "/api/products/new", seller, {
                        "name": f"Copper lot {i}", "currency": "EUR", "market": "Europe", "price": "9000",
                        "unit": "Tons", "body": "Grade A.", "selling": "Sell", "origin": "Chile",
                        "category": str(categories[1]["id"])})
                    if reply.status == 200:
                        with lock:
                            acknowledged.append(reply.json()["data"]["slug"])
                    status = reply.status
                except Exception as error:
                    status = 0
                record(started, status, "POST /api/products/new")

        workers = [threading.Thread(target=read_loop, args=(n,)) for n in range(4)]
        workers.append(threading.Thread(target=write_loop))
        for worker in workers:
            worker.start()
        try:
            wait_until(lambda: len(results) >= 100, "the load to get going", 60)
            down_at = time.monotonic()
            site.stop_database()
            for instance in site.instances:
                health = instance.http("GET", "/healthz")
                check(health.status == 503, f"{instance.name}'s health check while the database is down: "
                                            f"{health.status}")
            site.start_database()
            up_at = time.monotonic()
            wait_until(lambda: sum(1 for r in results if r[0] > up_at) >= 150, "the load to go on after the restart", 60)
        finally:
            stop.set()
            for worker in workers:
                worker.join()

        before = [r for r in results if r[1] < down_at and r[2] != 200]
        after = [r for r in results if r[0] > up_at and r[2] != 200]
        during = [r for r in results if r[2] != 200 and r not in before and r not in after]
        check(not before, f"nothing failed before the restart: {before[:5]}")
        check(not after, f"every request that started once the database was back succeeded; "
                         f"{len(after)} failed: {[(round(r[0] - up_at, 2), r[2], r[3]) for r in after[:10]]}")
        check([i.pid for i in site.instances] == pids and all(i.running() for i in site.instances),
              "the same instance processes served throughout")
        for instance in site.instances:
            check(instance.http("GET", "/healthz").status == 200, f"{instance.name} is healthy again")
        stored = set(site.psql("SELECT slug FROM products"))
        missing = [s for s in acknowledged if s not in stored]
        check(not missing, f"every acknowledged listing is in the database; missing: {missing}")
        print(f"requests: {len(results)}, failed while the database was down: {len(during)}, "
              f"down for {up_at - down_at:.1f} s")


def together() -> None:
    with PostgresCluster() as cluster:
        site_work = Path(tempfile.mkdtemp(prefix="tolvana-together-"))
        try:
            for attempt in range(3):
                name = f"together_{attempt}"
                created = cluster._run(str(cluster.bin / "psql"), "-h", "127.0.0.1", "-p", str(cluster.port),
                                       "-U", "postgres", "-d", "postgres", "-c", f"CREATE DATABASE {name}")
                check(created.returncode == 0, f"CREATE DATABASE: {created.stderr}")
                url = cluster.url.rsplit("/", 1)[0] + "/" + name
                instances = [Backend(SERVER_BINARY, site_work / f"{name}-{i}", database=url, port=free_port(),
                                     name=f"{name}-instance-{i + 1}") for i in range(2)]
                errors: list[BaseException] = []

                def start(instance: Backend) -> None:
                    try:
                        instance.start()
                    except BaseException as error:
                        errors.append(error)
                try:
                    threads = [threading.Thread(target=start, args=(i,)) for i in instances]
                    for thread in threads:
                        thread.start()
                    for thread in threads:
                        thread.join()
                    check(not errors, f"both instances came up (attempt {attempt + 1}): {errors}\n"
                                      + "\n".join(i.output()[-2000:] for i in instances))
                    for instance in instances:
                        check(instance.http("GET", "/healthz").status == 200, f"{instance.name} answers")
                    versions = cluster._run(str(cluster.bin / "psql"), "-h", "127.0.0.1", "-p", str(cluster.port),
                                            "-U", "postgres", "-d", name, "-AtX", "-c",
                                            "SELECT max(version), count(*) FROM schema_migrations")
                    latest, count = versions.stdout.strip().split("|")
                    check(int(latest) >= 5 and int(count) >= 2, f"the schema is complete: {versions.stdout}")
                finally:
                    for instance in instances:
                        instance.stop()
        finally:
            shutil.rmtree(site_work, ignore_errors=True)


CASES = {"pictures": pictures, "restart": restart, "together": together}

if CASE not in CASES:
    print(f"unknown case {CASE!r}: {', '.join(CASES)}", file=sys.stderr)
    sys.exit(2)
if PostgresCluster.find_binaries() is None:
    print("SKIP: PostgreSQL binaries not found")
    sys.exit(SKIPPED)
run(CASES[CASE])
