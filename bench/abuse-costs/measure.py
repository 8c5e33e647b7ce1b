#!/usr/bin/env python3
"""What costly searches, registration floods and a raised password cost do to a server, beside a
baseline binary, in one run on one machine.

Usage: measure.py SERVER [--baseline OTHER] [--listings N] [--seconds S] [--work DIR]

Each binary in turn serves the same data (seeded once with SERVER's `seed --listings N`, the
hashes at the interactive cost) on a free loopback port, and three things are measured:

- search: one word ("a"), the same word typed 100 times, and then S seconds of 64 connections
  (wrk) asking for the 100 times, while another client (from 127.0.0.2, another address to the
  server) asks for a cheap search over and over: CPU-seconds the server used (until it is idle
  again), requests answered, and the other client's median and worst latency;
- registration: S seconds of 32 connections registering with a taken address, then with new
  ones, from one address; the answers by status, the accounts made, and the latency of a sign-in
  from another address meanwhile; then the same with the sign-in limit lifted (--login-attempts),
  as a flood from many addresses would be;
- password cost: served with --password-cost moderate over hashes made at interactive: a wrong
  sign-in of an unknown and of a known address, the right one, and a wrong one after it.

Nothing here is a pass or fail: it prints the figures, with the load average before each part.
"""
import argparse
import http.client
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse

WRK_REGISTER = r'''
local threads = {}
function setup(thread) thread:set("id", #threads + 1); table.insert(threads, thread) end
function init(args) statuses = {}; counter = 0; mode = args[1] end
request = function()
  counter = counter + 1
  local name = "t" .. id .. "n" .. counter .. "r" .. math.random(1000000)
  local email = name .. "%40example.com"
  if mode == "taken" then email = "demo%40example.com" end
  local body = "name=N&username=" .. name .. "&email=" .. email ..
    "&password=long+enough+pw&password_confirmation=long+enough+pw"
  return wrk.format("POST", "/api/auth/register", {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
function response(status, headers, body) statuses[status] = (statuses[status] or 0) + 1 end
function done(summary, latency, requests)
  local total = {}
  for _, t in ipairs(threads) do
    for k, v in pairs(t:get("statuses")) do total[k] = (total[k] or 0) + v end
  end
  for k, v in pairs(total) do io.write(string.format("status %d: %d\n", k, v)) end
end
'''


def load():
    return os.getloadavg()[0]


def start(binary, data, extra=()):
    p = subprocess.Popen([binary, "serve", "--data-dir", data, "--listen", "127.0.0.1:0", "--no-access-log", *extra],
                         stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 60
    while time.time() < deadline:
        line = p.stderr.readline()
        m = re.search(r'"address":"127\.0\.0\.1:(\d+)"', line)
        if m:
            threading.Thread(target=lambda: [None for _ in p.stderr], daemon=True).start()
            return p, int(m.group(1))
        if not line and p.poll() is not None:
            break
    p.kill()
    raise RuntimeError(f"{binary} did not start")


def stop(p):
    p.terminate()
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def cpu_seconds(p):
    fields = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def request(port, method, path, form=None, source=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120, source_address=(source, 0) if source else None)
    body = urllib.parse.urlencode(form) if form is not None else None
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if form is not None else {}
    t = time.perf_counter()
    c.request(method, path, body, headers)
    r = c.getresponse()
    r.read()
    c.close()
    return r.status, (time.perf_counter() - t) * 1000


def median(values):
    return statistics.median(values) if values else float("nan")


def probe_while(proc, fn):
    """Calls fn() every 50 ms while proc runs; returns the (status, ms) pairs."""
    time.sleep(0.5)
    out = []
    while proc.poll() is None:
        out.append(fn())
        time.sleep(0.05)
    return out


def search(name, binary, data, seconds):
    many = "/api/search?q=" + "%20".join(["a"] * 100)
    one, other = "/api/search?q=a", "/api/search?q=copper%20wire&currency=EUR"
    p, port = start(binary, data)
    try:
        for _ in range(2):
            request(port, "GET", one), request(port, "GET", many), request(port, "GET", other)
        t_one = median([request(port, "GET", one)[1] for _ in range(5)])
        t_many = [request(port, "GET", many) for _ in range(5)]
        before = cpu_seconds(p)
        wrk = subprocess.Popen(["wrk", "-t8", "-c64", f"-d{seconds}s", "--timeout", "60s",
                                f"http://127.0.0.1:{port}{many}"], stdout=subprocess.PIPE, text=True)
        loaded = probe_while(wrk, lambda: request(port, "GET", other, source="127.0.0.2"))
        out = wrk.stdout.read()
        used = cpu_seconds(p)
        while True:  # what was accepted is still worked on after wrk stops
            time.sleep(0.5)
            now = cpu_seconds(p)
            if now - used < 0.05:
                break
            used = now
        answered = re.search(r"(\d+) requests in", out).group(1)
        print(f"  search, {name}: q=a {t_one:.0f} ms; q=a typed 100 times {median([x[1] for x in t_many]):.0f} ms "
              f"({t_many[0][0]}); 64 connections x {seconds} s of the latter: {used - before:.1f} CPU-s, "
              f"{answered} answered in time; another client's search meanwhile: median "
              f"{median([x[1] for x in loaded]):.1f} ms, worst {max(x[1] for x in loaded):.0f} ms ({len(loaded)} asked)")
    finally:
        stop(p)


def registration(name, binary, seed_binary, work, seconds, lua):
    for extra in ([], ["--login-attempts", "1000000"]):
        data = os.path.join(work, f"reg-{name}-{len(extra)}")
        shutil.rmtree(data, ignore_errors=True)
        subprocess.run([seed_binary, "seed", "--data-dir", data, "--demo", "--demo-email", "demo@example.com",
                        "--demo-password", "demo password"], check=True, capture_output=True)
        p, port = start(binary, data, extra)
        sign_in = lambda: request(port, "POST", "/api/auth/login",
                                  {"email": "demo@example.com", "password": "demo password"}, source="127.0.0.2")
        users = lambda: sqlite3.connect(os.path.join(data, "tolvana.db")).execute("SELECT count(*) FROM users").fetchone()[0]
        try:
            idle = median([sign_in()[1] for _ in range(5)])
            for mode in ("taken", "new"):
                made = users()
                wrk = subprocess.Popen(["wrk", "-t4", "-c32", f"-d{seconds}s", "--timeout", "60s", "-s", lua,
                                        f"http://127.0.0.1:{port}", "--", mode], stdout=subprocess.PIPE, text=True)
                loaded = probe_while(wrk, sign_in)
                statuses = dict(re.findall(r"status (\d+): (\d+)", wrk.stdout.read()))
                label = " (sign-in limit lifted)" if extra else ""
                print(f"  registration, {name}{label}: {mode} addresses, 32 connections x {seconds} s: {statuses}, "
                      f"{users() - made} accounts made; a sign-in from another address: {idle:.0f} ms idle, "
                      f"meanwhile median {median([x[1] for x in loaded]):.0f} ms, worst "
                      f"{max(x[1] for x in loaded):.0f} ms, {sorted(set(x[0] for x in loaded))}")
        finally:
            stop(p)


def password_cost(name, binary, seed_binary, work):
    data = os.path.join(work, f"cost-{name}")
    shutil.rmtree(data, ignore_errors=True)
    subprocess.run([seed_binary, "seed", "--data-dir", data, "--demo", "--demo-email", "demo@example.com",
                    "--demo-password", "demo password"], check=True, capture_output=True)
    p, port = start(binary, data, ["--password-cost", "moderate", "--login-attempts", "1000"])
    login = lambda email, pw: request(port, "POST", "/api/auth/login", {"email": email, "password": pw})
    try:
        login("warm@example.com", "guess")
        unknown = median([login(f"nobody{i}@example.com", "guess")[1] for i in range(5)])
        known = median([login("demo@example.com", "guess")[1] for _ in range(5)])
        right = login("demo@example.com", "demo password")
        after = median([login("demo@example.com", "guess")[1] for _ in range(5)])
        print(f"  password cost, {name}: wrong sign-in of an unknown address {unknown:.0f} ms, of a known one "
              f"{known:.0f} ms; the right password {right[1]:.0f} ms ({right[0]}); a wrong one after it {after:.0f} ms")
    finally:
        stop(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--baseline")
    ap.add_argument("--listings", type=int, default=200000)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--work")
    a = ap.parse_args()
    binaries = [("server", a.server)] + ([("baseline", a.baseline)] if a.baseline else [])
    work = a.work or tempfile.mkdtemp(prefix="tolvana-abuse-costs-")
    lua = os.path.join(work, "register.lua")
    open(lua, "w").write(WRK_REGISTER)
    data = os.path.join(work, "listings")
    if not os.path.exists(os.path.join(data, "tolvana.db")):
        subprocess.run([a.server, "seed", "--data-dir", data, "--demo", "--listings", str(a.listings)], check=True,
                       capture_output=True)
    print(f"{os.cpu_count()} cores; {a.listings} listings")
    for part in ("search", "registration", "password cost"):
        print(f"{part} (load average {load():.1f}):")
        for name, binary in binaries:
            if part == "search":
                search(name, binary, data, a.seconds)
            elif part == "registration":
                registration(name, binary, a.server, work, a.seconds * 2, lua)
            else:
                password_cost(name, binary, a.server, work)
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
