"""Builds the Debian packages from the build tree and checks what an administrator gets from them:

- cpack makes tolvana_VERSION_ARCH.deb and tolvana-server_VERSION_ARCH.deb;
- desktop-file-validate, appstreamcli validate --no-net and lintian find no error, and lintian no
  warning (the packages' lintian overrides say why each one they keep stays);
- `apt-get install ./tolvana_*.deb ./tolvana-server_*.deb` installs both (their dependencies are
  already there: scripts/install-deps installs them), the installed `tolvana --version` answers,
  the packaged system user exists, and as that user the installed server migrates a database,
  seeds the demo data and serves it on a free loopback port;
- `apt-get purge` removes both again, and nothing `dpkg -L` listed is left.

Installs into the real system, so it runs only as root, and never touches a tolvana that was
installed before it (it stops with a message instead). Exit code 77: skipped.

    check_packages.py CPACK BUILD_DIR VERSION
"""

import fcntl
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

CPACK, BUILD_DIR, VERSION = sys.argv[1:4]
SKIP = 77
PACKAGES = ("tolvana", "tolvana-server")
APP_ID = "com.tolvana.Tolvana"
DEADLINE = 60.0
# Held while this test owns the installed packages: two runs on one machine (two build trees) would
# otherwise install and purge under each other.
MACHINE_LOCK = "/run/lock/tolvana-package-check.lock"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", file=sys.stderr)
    return condition


def run(command, timeout=DEADLINE, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL,
                          **kwargs)


def apt_get(*arguments):
    # Another apt on this machine may hold the dpkg lock for a moment: wait for it, up to a minute.
    env = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}
    return run(["apt-get", "-o", "DPkg::Lock::Timeout=60", "-y", "-q", *arguments], timeout=240, env=env)


def installed(package):
    state = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package]).stdout.strip()
    return state not in ("", "not-installed")


def build_packages(out: Path) -> dict:
    made = run([CPACK, "-G", "DEB", "--config", str(Path(BUILD_DIR) / "CPackConfig.cmake"), "-B", str(out)],
               timeout=240)
    if not check(made.returncode == 0, f"cpack builds the packages:\n{made.stdout}{made.stderr}"):
        return {}
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    debs = {p: out / f"{p}_{VERSION}_{arch}.deb" for p in PACKAGES}
    for package, deb in debs.items():
        check(deb.is_file(), f"{deb.name} is made: {sorted(x.name for x in out.iterdir())}")
    return debs if all(d.is_file() for d in debs.values()) else {}


def validate(debs: dict, work: Path) -> None:
    tree = work / "tolvana-tree"
    run(["dpkg-deb", "-x", str(debs["tolvana"]), str(tree)])
    desktop = tree / "usr/share/applications" / f"{APP_ID}.desktop"
    metainfo = tree / "usr/share/metainfo" / f"{APP_ID}.metainfo.xml"
    if check(desktop.is_file(), "the package holds the launcher entry"):
        result = run(["desktop-file-validate", str(desktop)])
        check(result.returncode == 0 and "error" not in result.stdout,
              f"desktop-file-validate passes:\n{result.stdout}{result.stderr}")
    if check(metainfo.is_file(), "the package holds the software centre metadata"):
        result = run(["appstreamcli", "validate", "--no-net", str(metainfo)])
        check(result.returncode == 0, f"appstreamcli validate passes:\n{result.stdout}{result.stderr}")

    # lintian refuses nothing as root, but unpacks into TMPDIR: keep it in this test's folder.
    result = run(["lintian", "--no-tag-display-limit", *map(str, debs.values())], timeout=240,
                 env={**os.environ, "TMPDIR": str(work)})
    tags = re.findall(r"^([EW]): \S+: (\S+)", result.stdout, re.M)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    warnings = [line for line in result.stdout.splitlines() if line.startswith("W:")]
    check(result.returncode in (0, 1) and "E" not in {kind for kind, _ in tags} and not errors,
          "lintian finds no error:\n" + "\n".join(errors) + result.stderr)
    check(not warnings, "lintian gives no warning:\n" + "\n".join(warnings))


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            return reply.status, reply.read()
    except OSError:
        return None, b""


def packaged_user() -> str:
    text = Path("/usr/lib/sysusers.d/tolvana-server.conf").read_text()
    found = re.search(r"^u\s+(\S+)", text, re.M)
    return found.group(1) if found else ""


def exercise_installed(work: Path) -> None:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_", "DBUS_", "TOLVANA_"))}
    env.update({"QT_QPA_PLATFORM": "offscreen", "HOME": str(work), "XDG_RUNTIME_DIR": str(work)})
    shown = run(["/usr/bin/tolvana", "--version"], env=env)
    check(shown.returncode == 0 and re.fullmatch(rf"Tolvana {re.escape(VERSION)}\s*", shown.stdout) is not None,
          f"the installed tolvana --version prints 'Tolvana {VERSION}': {shown.returncode} {shown.stdout!r}"
          f" {shown.stderr!r}")

    user = packaged_user()
    if not check(user and run(["getent", "passwd", user]).returncode == 0,
                 f"the package creates its system user {user!r}"):
        return
    data = work / "server"
    data.mkdir()
    shutil.chown(data, user, user)
    storage = ["--data-dir", str(data), "--database", f"sqlite:{data}/tolvana.db"]
    as_user = ["runuser", "-u", user, "--", "/usr/bin/tolvana-server"]
    for command in (["migrate"], ["seed", "--demo"]):
        result = run(as_user + command + storage, timeout=120)
        check(result.returncode == 0, f"the installed server's {command[0]} succeeds as {user}:\n"
                                      f"{result.stdout}{result.stderr}")

    port = free_port()
    server = subprocess.Popen(as_user + ["serve", "--listen", f"127.0.0.1:{port}"] + storage,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + DEADLINE
        status = None
        while time.monotonic() < deadline and server.poll() is None:
            status, _ = get(f"http://127.0.0.1:{port}/healthz")
            if status == 200:
                break
            time.sleep(0.1)
        check(status == 200, f"the installed server answers /healthz on port {port}: {status}")
        status, body = get(f"http://127.0.0.1:{port}/api/categories")
        try:
            categories = json.loads(body).get("data", [])
        except ValueError:
            categories = []
        check(status == 200 and len(categories) > 0, f"it serves the seeded categories: {status} {body[:200]!r}")
        owner = run(["ps", "-o", "user=", "--ppid", str(server.pid)]).stdout.split()
        check(owner[:1] == [user], f"it runs as {user}: {owner}")
    finally:
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGTERM)
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(server.pid, signal.SIGKILL)
                server.wait()
        err = server.stderr.read()
        server.stderr.close()
    if failures:
        print(err[-3000:], file=sys.stderr)


def install_and_remove(debs: dict, work: Path) -> None:
    user_before = run(["getent", "passwd", "tolvana-server"]).returncode == 0
    result = apt_get("install", *[str(d) for d in debs.values()])
    try:
        if not check(result.returncode == 0 and all(installed(p) for p in PACKAGES),
                     f"apt-get installs both packages:\n{result.stdout[-3000:]}{result.stderr}"):
            return
        listed = {p: run(["dpkg-query", "-L", p]).stdout.splitlines() for p in PACKAGES}
        files = [f for p in PACKAGES for f in listed[p] if f and not os.path.isdir(f)]
        check(len(files) > 10, f"dpkg lists the installed files: {files}")
        check("/usr/lib/systemd/system/tolvana-server@.service" in files, "the unit is installed")
        if shutil.which("systemctl"):
            enabled = run(["systemctl", "is-enabled", "tolvana-server@8081.service"])
            check(enabled.stdout.strip() in ("disabled", "not-found"),
                  f"the package enables no instance: {enabled.stdout}{enabled.stderr}")
        exercise_installed(work)
    finally:
        purged = apt_get("purge", *PACKAGES)
        if not user_before and run(["getent", "passwd", "tolvana-server"]).returncode == 0:
            # The package leaves its system user, as Debian packages do (files may still belong to
            # it); the test takes away the one it made.
            run(["userdel", "tolvana-server"])
    if not check(purged.returncode == 0, f"apt-get purge removes both:\n{purged.stdout[-3000:]}{purged.stderr}"):
        return
    check(not any(installed(p) for p in PACKAGES), "neither package is left installed")
    left = [f for f in files if os.path.lexists(f)]
    left += [d for d in ("/usr/lib/tolvana", "/usr/share/doc/tolvana", "/usr/share/doc/tolvana-server")
             if os.path.lexists(d)]
    check(not left, f"nothing of the packages is left behind: {left}")


def main() -> int:
    if os.geteuid() != 0:
        print("SKIP: package_install installs into the system and runs only as root")
        return SKIP
    missing = [t for t in ("dpkg-shlibdeps", "fakeroot", "desktop-file-validate", "appstreamcli", "lintian")
               if shutil.which(t) is None]
    if missing:
        print(f"FAIL: package_install needs {', '.join(missing)}: run scripts/install-deps", file=sys.stderr)
        return 1
    with open(MACHINE_LOCK, "w") as lock:
        deadline = time.monotonic() + 240
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    print("FAIL: another package check holds the machine for over 4 minutes", file=sys.stderr)
                    return 1
                time.sleep(0.5)
        already = [p for p in PACKAGES if installed(p)]
        if already:
            print(f"SKIP: {', '.join(already)} is installed on this machine and is left alone; "
                  f"'apt-get purge {' '.join(already)}' lets this test run")
            return SKIP
        with tempfile.TemporaryDirectory(prefix="tolvana-packages-") as tmp:
            work = Path(tmp)
            # The packaged user reaches its data folder inside.
            os.chmod(work, 0o755)
            debs = build_packages(work / "out")
            if debs:
                validate(debs, work)
                install_and_remove(debs, work)
    print("FAIL: package_install" if failures else "PASS: package_install")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
