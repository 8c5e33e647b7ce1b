"""Two tolvana-server instances on one PostgreSQL cluster behind nginx with TLS (deploy/'s site):

    test_scale.py PATH/TO/tolvana-server purchases|failover

purchases: 40 purchases at once through nginx, spread over both instances, spend no token twice:
    with tokens for 25 of 40 contacts exactly 25 are sold; the same contact asked for 40 times
    at once is charged once.
failover: one instance killed with SIGKILL in the middle of a load of reads and new listings:
    nginx sends the rest to the other, no read fails, and every listing the site acknowledged is
    in the database afterwards.

Exits 77 (skipped) without PostgreSQL binaries.
"""

import sys
import threading
import time
from typing import Callable

from scale_stack import Site, kill
from e2e_stack import PostgresCluster, Reply
from tolvana_e2e import check, run, wait_until

SERVER_BINARY, CASE = sys.argv[1], sys.argv[2]
SKIPPED = 77
ENOUGH = "You do not have enough tokens for this contact."


def at_once(count: int, call: Callable[[int], Reply]) -> list[Reply]:
    """Runs call(0) … call(count - 1) on their own threads, released together."""
    start = threading.Barrier(count)
    replies: list = [None] * count

    def one(i: int) -> None:
        start.wait()
        try:
            replies[i] = call(i)
        except Exception as error:  # a failed connection is a result too
            replies[i] = error
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return replies


def new_listing(site: Site, token: str, category: int, name: str) -> Reply:
    return site.http("POST", "/api/products/new", token, {
        "name": name, "currency": "EUR", "market": "Europe", "price": "120", "unit": "Tons",
        "body": "Hot-rolled coils.", "selling": "Sell", "origin": "Austria", "category": str(category)})


def user_id(site: Site, token: str) -> int:
    return site.api("POST", "auth/user", token)["data"]["id"]


def served_by_each(site: Site, path: str, expected: int) -> list[int]:
    """How many requests for `path` each instance logged, once all `expected` are logged."""
    def counts():
        per = [sum(1 for e in site.access_log(i) if e["path"] == path) for i in site.instances]
        return per if sum(per) >= expected else None
    return wait_until(counts, f"{expected} requests for {path} in the access logs")


def purchases() -> None:
    # One seller posts listings in bulk: the hourly quota of new listings is off.
    with Site(SERVER_BINARY, extra=["--auto-approve", "--new-listings-per-hour", "0"]) as site:
        site.seed()
        site.start()
        category = site.api("GET", "categories")["data"][0]["id"]
        seller = site.register("coil_seller")
        listings = []
        for i in range(40):
            reply = new_listing(site, seller, category, f"Steel coil lot {i + 1}")
            check(reply.status == 200, f"listing {i + 1} stored: {reply.status} {reply.text()[:300]}")
            listings.append(reply.json()["data"])
        price = listings[0]["required_tokens"]
        check(price > 0 and all(p["required_tokens"] == price and p["active"] for p in listings),
              f"40 published listings of one price: {listings[:2]}")

        # Tokens for 25 contacts, 40 different contacts asked for at once.
        buyer = site.register("many_buyer")
        site.command("grant-tokens", "many_buyer", str(25 * price))
        replies = at_once(40, lambda i: site.http("POST", "/api/purchases/buy-info", buyer,
                                                  {"product_id": str(listings[i]["id"])}))
        sold = [i for i, r in enumerate(replies) if isinstance(r, Reply) and r.status == 200]
        refused = [i for i, r in enumerate(replies)
                   if isinstance(r, Reply) and r.status == 422 and r.json()["errors"]["product_id"] == [ENOUGH]]
        check(len(sold) == 25 and len(refused) == 15,
              f"25 contacts sold and 15 refused, got {len(sold)} and {len(refused)}: "
              f"{[(r.status, r.text()[:120]) if isinstance(r, Reply) else repr(r) for r in replies]}")
        check(all(replies[i].json()["data"]["charged"] == price for i in sold), "each sold contact charged once")
        check(site.api("POST", "auth/user", buyer)["unusedTokens"] == 0, "the balance is spent to the last token")
        held = sorted(p["product"]["id"] for p in site.api("GET", "purchases", buyer)["data"])
        check(held == sorted(listings[i]["id"] for i in sold), f"the purchases are the contacts sold: {held}")
        rows = site.psql(f"SELECT count(*), coalesce(sum(tokens_spent), 0) FROM purchases "
                         f"WHERE user_id = {user_id(site, buyer)}")
        check(rows == [f"25|{25 * price}"], f"the database holds 25 purchases worth {25 * price} tokens: {rows}")

        # One contact asked for 40 times at once: bought once, then held.
        once = site.register("once_buyer")
        site.command("grant-tokens", "once_buyer", str(3 * price))
        target = str(listings[0]["id"])
        replies = at_once(40, lambda i: site.http("POST", "/api/purchases/buy-info", once, {"product_id": target}))
        check(all(isinstance(r, Reply) and r.status == 200 for r in replies),
              f"every ask answered: {[r.status if isinstance(r, Reply) else repr(r) for r in replies]}")
        charged = sorted(r.json()["data"]["charged"] for r in replies)
        check(charged == [0] * 39 + [price], f"charged once: {charged}")
        check(site.api("POST", "auth/user", once)["unusedTokens"] == 2 * price, "one contact's price spent")
        rows = site.psql(f"SELECT count(*) FROM purchases WHERE user_id = {user_id(site, once)}")
        check(rows == ["1"], f"one purchase in the database: {rows}")

        per_instance = served_by_each(site, "/api/purchases/buy-info", 80)
        check(all(n > 0 for n in per_instance), f"nginx spread the purchases over both instances: {per_instance}")
        print(f"purchases per instance: {per_instance}")


def failover() -> None:
    # One seller posts listings in bulk: the hourly quota of new listings is off.
    with Site(SERVER_BINARY, extra=["--auto-approve", "--new-listings-per-hour", "0"]) as site:
        site.seed()
        site.start()
        categories = site.api("GET", "categories")["data"]
        seller = site.register("plate_seller")
        reader = site.register("plate_reader")
        before = [new_listing(site, seller, categories[0]["id"], f"Steel plate lot {i + 1}") for i in range(4)]
        check(all(r.status == 200 for r in before), f"listings stored before the load: {[r.status for r in before]}")
        slugs = [r.json()["data"]["slug"] for r in before]

        stop = threading.Event()
        reads: list[tuple[float, int, str]] = []    # (when, status or 0, what)
        writes: list[tuple[float, Reply]] = []
        lock = threading.Lock()

        def read_loop(n: int) -> None:
            paths = ["/api/categories", "/api/categories/" + categories[n % len(categories)]["slug"],
                     "/api/products/" + slugs[n % len(slugs)]]
            i = 0
            while not stop.is_set():
                path = paths[i % len(paths)]
                i += 1
                try:
                    status = site.http("GET", path, reader if "/products/" in path else None).status
                except Exception as error:
                    status, path = 0, f"{path}: {error!r}"
                with lock:
                    reads.append((time.monotonic(), status, path))

        def write_loop() -> None:
            i = 0
            while not stop.is_set():
                i += 1
                try:
                    reply = new_listing(site, seller, categories[1]["id"], f"Steel plate batch {i}")
                except Exception as error:
                    reply = Reply(0, repr(error).encode(), "")
                with lock:
                    writes.append((time.monotonic(), reply))

        workers = [threading.Thread(target=read_loop, args=(n,)) for n in range(6)]
        workers.append(threading.Thread(target=write_loop))
        for worker in workers:
            worker.start()
        try:
            wait_until(lambda: len(reads) >= 150 and len(writes) >= 10, "the load to get going", 60)
            killed_at = time.monotonic()
            kill(site.instances[0])
            wait_until(lambda: time.monotonic() - killed_at >= 4 and sum(1 for t, _, _ in reads if t > killed_at) >= 100
                       and sum(1 for t, _ in writes if t > killed_at + 2) >= 5, "the load to go on after the kill", 60)
        finally:
            stop.set()
            for worker in workers:
                worker.join()

        failed = [(status, what) for _, status, what in reads if status != 200]
        check(not failed, f"every read answered through the other instance, {len(failed)} of {len(reads)} "
                           f"failed: {failed[:10]}")
        acknowledged = [r.json()["data"]["slug"] for _, r in writes if r.status == 200]
        lost = [(t, r) for t, r in writes if r.status != 200]
        # A new listing in flight on the killed instance may have been stored or not; nginx does
        # not send it again, so the client sees 502. Any other failure, or one later on, is a fault.
        check(all(r.status == 502 and t - killed_at < 2 for t, r in lost),
              f"only listings in flight at the kill may fail, with 502: "
              f"{[(round(t - killed_at, 2), r.status, r.text()[:200]) for t, r in lost]}")
        later = sum(1 for t, r in writes if t > killed_at + 2 and r.status == 200)
        check(later >= 5, f"the other instance took the new listings after the kill: {later}")
        stored = set(site.psql("SELECT slug FROM products"))
        missing = [s for s in slugs + acknowledged if s not in stored]
        check(not missing, f"every acknowledged listing is in the database; missing: {missing}")
        check(site.http("GET", "/healthz").status == 200, "the site still answers")
        killed = f"127.0.0.1:{site.instances[0].requested_port}"
        check(killed in site.nginx.error_log(), f"nginx met the killed instance ({killed}) during the load")
        print(f"reads: {len(reads)}, listings acknowledged: {len(acknowledged)}, failed at the kill: {len(lost)}")


CASES = {"purchases": purchases, "failover": failover}

if CASE not in CASES:
    print(f"unknown case {CASE!r}: {', '.join(CASES)}", file=sys.stderr)
    sys.exit(2)
if PostgresCluster.find_binaries() is None:
    print("SKIP: PostgreSQL binaries not found")
    sys.exit(SKIPPED)
run(CASES[CASE])
