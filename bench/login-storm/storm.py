#!/usr/bin/env python3
"""The catalogue's latency during a storm of wrong sign-ins, against its latency with no storm, in
one run on one server.

Usage: storm.py PORT [--storm N] [--seconds S] [--email E]

First the quiet phase: one client asks for the category list (GET /api/categories, answered by the
waiting room) and for one category's page (GET /api/categories/steel-metals, answered by a worker)
over and over on a kept-alive connection, for S seconds. Then the storm: N connections each send
a wrong sign-in, wait for its answer and send the next, while the same client asks for the same
two pages again for S seconds. Prints the latencies of both phases, their ratio, and what the
sign-ins got. A page that takes more than 1 s is counted as late.
"""
import argparse
import asyncio
import socket
import statistics
import time


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


async def read_reply(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    body = await reader.readexactly(length) if length else b""
    status = int(head.split(b" ", 2)[1])
    return status, head, body


async def probe(port, seconds, timings, stop):
    paths = {"categories": b"/api/categories", "category page": b"/api/categories/steel-metals"}
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    until = time.monotonic() + seconds
    while time.monotonic() < until and not stop.is_set():
        for name, path in paths.items():
            start = time.monotonic()
            writer.write(b"GET " + path + b" HTTP/1.1\r\nHost: bench\r\n\r\n")
            await writer.drain()
            status, _, _ = await read_reply(reader)
            took = time.monotonic() - start
            if status != 200:
                raise SystemExit(f"{path.decode()} answered {status}")
            timings[name].append(took * 1000)
        # About fifty pairs a second: a person browsing hard, not a second storm.
        await asyncio.sleep(0.02)
    writer.close()


async def sign_in_loop(port, email, counts, stop):
    body = f"email={email}&password=wrong+password".encode()
    request = (b"POST /api/auth/login HTTP/1.1\r\nHost: bench\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
               + str(len(body)).encode() + b"\r\n\r\n" + body)
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            counts["refused"] = counts.get("refused", 0) + 1
            await asyncio.sleep(0.05)
            continue
        try:
            while not stop.is_set():
                writer.write(request)
                await writer.drain()
                status, head, _ = await read_reply(reader)
                counts[status] = counts.get(status, 0) + 1
                if b"connection: close" in head.lower():
                    break
                if status == 503:
                    # As a client that honours Retry-After would not; the storm keeps pressing.
                    await asyncio.sleep(0.01)
        except (OSError, asyncio.IncompleteReadError):
            counts["closed"] = counts.get("closed", 0) + 1
        writer.close()


def summary(name, values):
    return (f"{name:14} n={len(values):5}  p50={percentile(values, 50):8.2f} ms  p99={percentile(values, 99):8.2f} ms"
            f"  max={max(values) if values else float('nan'):8.2f} ms  late(>1s)={sum(v > 1000 for v in values)}")


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("--storm", type=int, default=300)
    ap.add_argument("--seconds", type=float, default=8)
    ap.add_argument("--email", default="storm%40tolvana.local")
    args = ap.parse_args()

    stop = asyncio.Event()
    quiet = {"categories": [], "category page": []}
    await probe(args.port, args.seconds, quiet, stop)

    counts = {}
    storm = [asyncio.create_task(sign_in_loop(args.port, args.email, counts, stop)) for _ in range(args.storm)]
    await asyncio.sleep(1.0)  # the storm is in full swing
    stormy = {"categories": [], "category page": []}
    await probe(args.port, args.seconds, stormy, stop)
    stop.set()
    await asyncio.wait(storm, timeout=30)

    for name in quiet:
        print(f"quiet  {summary(name, quiet[name])}")
        print(f"storm  {summary(name, stormy[name])}")
        q50, s50 = percentile(quiet[name], 50), percentile(stormy[name], 50)
        q99, s99 = percentile(quiet[name], 99), percentile(stormy[name], 99)
        print(f"ratio  {name:14} p50 x{s50 / q50:.1f}  p99 x{s99 / q99:.1f}  max {max(stormy[name]):.0f} ms")
    total = sum(v for k, v in counts.items() if isinstance(k, int))
    print("sign-ins:", ", ".join(f"{k}: {v}" for k, v in sorted(counts.items(), key=lambda kv: str(kv[0]))),
          f"({total / (args.seconds + 1):.0f}/s answered)")


if __name__ == "__main__":
    asyncio.run(main())
