"""The desktop host at start-up, without a display (offscreen):

- `--help` and `--version` print what they promise and end with status 0;
- the four native services are registered once each, in the fixed order (analytics, Firebase
  core, preferences, URL launcher), all before the App's first call to any of them.

    host_startup.py PATH/TO/tolvana VERSION

The program runs with private HOME and XDG directories and no session bus, so it touches neither
the developer's settings nor their keyring; its API base URL points at a loopback port that
refuses connections.
"""

import os
import re
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BINARY = sys.argv[1]
VERSION = sys.argv[2]
DEADLINE = float(os.environ.get("TOLVANA_HOST_TEST_TIMEOUT", "30"))

# Plug-in keys in the order the host must register them.
EXPECTED_ORDER = ["tolvana.firebase_analytics", "tolvana.firebase_core", "tolvana.preferences",
                  "tolvana.url_launcher"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", file=sys.stderr)
    return condition


def private_environment(work: Path, port: int) -> dict:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "XDG_", "DBUS_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for name in ("home", "config", "data", "cache", "state", "runtime"):
        (work / name).mkdir(mode=0o700)
    env.update({
        "HOME": str(work / "home"),
        "XDG_CONFIG_HOME": str(work / "config"),
        "XDG_DATA_HOME": str(work / "data"),
        "XDG_CACHE_HOME": str(work / "cache"),
        "XDG_STATE_HOME": str(work / "state"),
        "XDG_RUNTIME_DIR": str(work / "runtime"),
        # No session bus: the credential storage is unreachable and the token stays in memory.
        "DBUS_SESSION_BUS_ADDRESS": f"unix:path={work / 'no-session-bus'}",
        "QT_QPA_PLATFORM": "offscreen",
        "QT_LOGGING_RULES": "tolvana.platform.debug=true",
        "QT_MESSAGE_PATTERN": "%{category}: %{message}",
        "TOLVANA_API_BASE_URL": f"http://127.0.0.1:{port}/api/",
    })
    return env


def run_option(env: dict, option: str) -> subprocess.CompletedProcess:
    try:
        return subprocess.run([BINARY, option], env=env, capture_output=True, text=True, timeout=DEADLINE,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as error:
        raise AssertionError(f"tolvana {option} did not end within {DEADLINE:g} s") from error


def options(env: dict) -> None:
    shown = run_option(env, "--help")
    check(shown.returncode == 0, f"--help ends with status 0, got {shown.returncode}: {shown.stderr}")
    for expected in ("Usage:", "--help", "--version", "--theme"):
        check(expected in shown.stdout, f"--help mentions {expected!r}:\n{shown.stdout}")

    version = run_option(env, "--version")
    check(version.returncode == 0, f"--version ends with status 0, got {version.returncode}: {version.stderr}")
    check(re.fullmatch(rf"Tolvana {re.escape(VERSION)}\s*", version.stdout) is not None,
          f"--version prints 'Tolvana {VERSION}', got {version.stdout!r}")

    # An option the host does not know is refused, not ignored.
    unknown = run_option(env, "--no-such-option")
    check(unknown.returncode != 0, "an unknown option ends with a failure status")


def registration(env: dict) -> None:
    process = subprocess.Popen([BINARY], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    lines = []
    try:
        # The App's start check reads the sign-in state through the preferences service: once its
        # first call shows, start-up has gone past every registration and the first calls.
        selector = selectors.DefaultSelector()
        selector.register(process.stderr, selectors.EVENT_READ)
        deadline = time.monotonic() + DEADLINE
        while not any(line == "tolvana.platform: first call tolvana.preferences" for line in lines):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                break
            line = process.stderr.readline()
            if not line:
                break  # the process ended
            lines.append(line.rstrip("\n"))
        selector.close()
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        process.stderr.close()

    output = "\n".join(lines)
    if not check(process.returncode is not None, "the process was stopped"):
        return
    registered = [m.group(1) for m in (re.fullmatch(r"tolvana\.platform: registered (\S+)", l) for l in lines) if m]
    check(registered == EXPECTED_ORDER,
          f"services registered once each in order {EXPECTED_ORDER}, got {registered}:\n{output}")
    check(not any("registered twice" in line for line in lines), f"no plug-in is registered twice:\n{output}")

    first_calls = [i for i, l in enumerate(lines) if l.startswith("tolvana.platform: first call ")]
    if not check(first_calls, f"the App made its first service calls within {DEADLINE:g} s:\n{output}"):
        return
    last_registration = max((i for i, l in enumerate(lines) if " registered " in l), default=len(lines))
    check(last_registration < first_calls[0],
          f"every service is registered before the App's first call:\n{output}")
    # Start-up initialises Firebase before the root exists; the preferences follow.
    called = [lines[i].rsplit(" ", 1)[1] for i in first_calls]
    check(called[:2] == ["tolvana.firebase_core", "tolvana.preferences"],
          f"the App's first calls go to Firebase core, then the preferences, got {called}:\n{output}")


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="tolvana-host-") as tmp, \
            socket.socket(socket.AF_INET, socket.SOCK_STREAM) as closed:
        # Bound but never listening: connections to it are refused, and nobody else can take it.
        closed.bind(("127.0.0.1", 0))
        env = private_environment(Path(tmp), closed.getsockname()[1])
        try:
            options(env)
            registration(env)
        except AssertionError as error:
            check(False, str(error))
    print("FAIL: host_startup" if failures else "PASS: host_startup")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
