#!/usr/bin/env python3
"""Another client's latency while slow clients press one server, against the same latency with
none of them, in one run.

Usage: slow.py PORT EMAIL PASSWORD [--clients N] [--seconds S]

Before anything, EMAIL signs in and uploads a profile photo of about 7.7 MB (a 1600x1600 PNG of
noise, which does not compress). Then three phases of S seconds each, while a probe from another
loopback address (127.0.0.2) asks for a search and a category page over and over:
  quiet    nothing else;
  readers  N connections from 127.0.0.1 ask for the photo and read it at 8 KiB/s;
  bodies   N connections from 127.0.0.1 send a sign-in of 60,000 bytes at 5 KB/s.
Prints each phase's probe latencies and their ratio to the quiet phase; a probe not answered
within 60 s is counted at 60 s and ends its phase.
"""
import argparse
import asyncio
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.parse
import urllib.request
import zlib


def noise_png(side):
    raw = b"".join(b"\x00" + os.urandom(side * 3) for _ in range(side))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def post(port, path, fields, token=None):
    data = urllib.parse.urlencode(fields).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/{path}", data=data, method="POST")
    req.add_header("Content-Type", "application/x-www-form-urlencoded; charset=utf-8")
    if token:
        req.add_header("authorization", token)
    with urllib.request.urlopen(req, timeout=120) as r:
        return json.load(r)


# A probe that gets no answer within this many seconds is counted at it.
WAIT_LIMIT = 60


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
    if length:
        await reader.readexactly(length)
    return int(head.split(b" ", 2)[1])


async def probe(port, seconds, timings):
    paths = {"search": b"/api/search?q=steel", "category page": b"/api/categories/steel-metals"}
    sock = socket.socket()
    sock.bind(("127.0.0.2", 0))
    sock.setblocking(False)
    await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port))
    reader, writer = await asyncio.open_connection(sock=sock)
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for name, path in paths.items():
            start = time.monotonic()
            writer.write(b"GET " + path + b" HTTP/1.1\r\nHost: bench\r\n\r\n")
            await writer.drain()
            try:
                status = await asyncio.wait_for(read_reply(reader), timeout=WAIT_LIMIT)
            except asyncio.TimeoutError:
                # No answer at all: counted at the limit, and the phase ends.
                timings[name].append(WAIT_LIMIT * 1000)
                writer.close()
                return
            timings[name].append((time.monotonic() - start) * 1000)
            if status != 200:
                raise SystemExit(f"{path.decode()} answered {status}")
        await asyncio.sleep(0.05)
    writer.close()


async def slow_reader(port, path, stop):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    sock.setblocking(False)
    try:
        await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port))
        reader, writer = await asyncio.open_connection(sock=sock, limit=8192)
        writer.write(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: bench\r\n\r\n")
        await writer.drain()
        while not stop.is_set():
            if not await reader.read(1024):
                break
            await asyncio.sleep(0.125)  # 8 KiB a second
        writer.close()
    except OSError:
        pass


async def slow_body(port, stop):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"POST /api/auth/login HTTP/1.1\r\nHost: bench\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\nemail=")
        await writer.drain()
        sent = 0
        while not stop.is_set() and sent < 59000:
            writer.write(b"a" * 500)  # 5 KB a second
            await writer.drain()
            sent += 500
            await asyncio.sleep(0.1)
        writer.close()
    except OSError:
        pass


def line(phase, name, values, quiet):
    if not values:
        return f"{phase:8} {name:14} not asked: the phase ended at the search without an answer"
    q50 = percentile(quiet, 50)
    return (f"{phase:8} {name:14} n={len(values):4}  p50={percentile(values, 50):9.2f} ms"
            f"  p99={percentile(values, 99):9.2f} ms  max={max(values):9.2f} ms"
            f"  p50 x{percentile(values, 50) / q50:.1f}"
            + (f"  (no answer within {WAIT_LIMIT} s)" if max(values) >= WAIT_LIMIT * 1000 else ""))


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("email")
    ap.add_argument("password")
    ap.add_argument("--clients", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=8)
    args = ap.parse_args()

    token = post(args.port, "auth/login", {"email": args.email, "password": args.password})["token"]
    user = post(args.port, "auth/user", {}, token)["data"]
    photo = "data:image/png;base64," + base64.b64encode(noise_png(1600)).decode()
    fields = {k: user.get(k) or "" for k in ("name", "username", "email", "phone", "about", "latitude",
                                             "longitude", "country")}
    fields.update({"password": "", "confirm_password": "", "cover": "", "photo": photo})
    updated = post(args.port, "auth/update", fields, token)["data"]
    path = urllib.parse.urlparse(updated["photo"]).path

    results = {}
    for phase in ("quiet", "readers", "bodies"):
        stop = asyncio.Event()
        load = []
        if phase == "readers":
            load = [asyncio.create_task(slow_reader(args.port, path, stop)) for _ in range(args.clients)]
        elif phase == "bodies":
            load = [asyncio.create_task(slow_body(args.port, stop)) for _ in range(args.clients)]
        await asyncio.sleep(1.0 if load else 0)
        timings = {"search": [], "category page": []}
        print(f"{phase}...", file=sys.stderr, flush=True)
        await probe(args.port, args.seconds, timings)
        stop.set()
        if load:
            await asyncio.wait(load, timeout=30)
        results[phase] = timings
    for phase, timings in results.items():
        for name, values in timings.items():
            print(line(phase, name, values, results["quiet"][name]))


if __name__ == "__main__":
    asyncio.run(main())
