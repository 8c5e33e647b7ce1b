"""Helpers for Tolvana's end-to-end tests: drive a real window as a person would.

The tests run inside run-e2e.sh, which provides the display (Xvfb), the session bus, the
accessibility bus, the keyring and the launcher stand-ins. This module starts and stops the
application, finds controls in the accessibility tree (AT-SPI) by role and accessible name,
reads text fields, clicks and types with xdotool, and keeps screenshots as artefacts.

Every wait has a deadline; when it runs out it raises E2EError with what was visible.

Facts about Qt 6.4 Qt Quick under AT-SPI that these helpers are built around:
- Roles are AT-SPI role names: "push button", "text", "password text", "label", "frame".
- A Label's text is its accessible name. A text field's content is only in the Text interface.
- A TextField with echoMode Password has role "password text" and NO accessible name, whatever
  Accessible.name says; its placeholder text is its description. Find it by role (and
  description), not by name.
- The AT-SPI "Press" action on a Controls Button reports success and does nothing: click.
- Xvfb has no window manager: the window is given X focus before typing or clicking.
"""

from __future__ import annotations

import atexit
import json
import os
import signal
import subprocess
import sys
import time
import traceback
from pathlib import Path
from typing import Callable, Iterable, Optional

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

DEFAULT_TIMEOUT = float(os.environ.get("TOLVANA_E2E_TIMEOUT", "20"))
POLL_INTERVAL = 0.1


class E2EError(AssertionError):
    """A step of an end-to-end test did not happen in time, or happened wrongly."""


# ---------------------------------------------------------------------------------------------
# Artefacts and waiting


def artefacts_dir() -> Path:
    """Where screenshots and logs go: $TOLVANA_E2E_ARTEFACTS, else ./e2e-artefacts."""
    path = Path(os.environ.get("TOLVANA_E2E_ARTEFACTS") or Path.cwd() / "e2e-artefacts")
    path.mkdir(parents=True, exist_ok=True)
    return path


def _pump_events() -> None:
    # libatspi learns of changes (names, children, states) through events on the GLib main
    # context; without iterating it, cached values go stale.
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_until(condition: Callable[[], object], what: str, timeout: float = DEFAULT_TIMEOUT,
               visible: Optional[Callable[[], str]] = None):
    """Polls condition() until it returns something truthy, and returns that.

    On the deadline raises E2EError naming `what` and, if given, what `visible()` describes.
    """
    deadline = time.monotonic() + timeout
    last_error: Optional[BaseException] = None
    while True:
        _pump_events()
        try:
            result = condition()
            if result:
                return result
        except (GLib.Error, RuntimeError, LookupError, NotImplementedError) as error:
            # A node can vanish between two calls while the window changes; try again.
            last_error = error
        if time.monotonic() >= deadline:
            message = f"timed out after {timeout:g} s waiting for {what}"
            if last_error is not None:
                message += f"\nlast error: {last_error!r}"
            if visible is not None:
                try:
                    message += "\nvisible now:\n" + visible()
                except Exception as error:  # the description is a courtesy, never the failure
                    message += f"\n(could not describe what is visible: {error!r})"
            raise E2EError(message)
        time.sleep(POLL_INTERVAL)


def check(condition, message: str) -> None:
    """Fails the step with `message` unless `condition` holds."""
    if not condition:
        raise E2EError(message)


def wait_steady(app: "App", condition: Callable[[], object], what: str, seconds: float = 1.0,
                visible: Optional[Callable[[], str]] = None, timeout: float = DEFAULT_TIMEOUT) -> None:
    """Waits until condition() holds and keeps holding for `seconds` (the start check and any
    forwarding have run their course). A crash of `app` says so at once, instead of an empty tree
    at the deadline."""
    since = [None]

    def steady():
        app.check_alive()
        if not condition():
            since[0] = None
            return False
        since[0] = since[0] or time.monotonic()
        return time.monotonic() - since[0] >= seconds
    wait_until(steady, what, timeout=timeout, visible=visible)


# ---------------------------------------------------------------------------------------------
# Processes

_running: list["App"] = []


def _stop_all() -> None:
    for app in list(_running):
        app.stop()


def _on_terminate(signum, _frame):
    # Turn SIGTERM into an ordinary exit so that finally blocks and atexit stop what we started.
    raise SystemExit(128 + signum)


atexit.register(_stop_all)
signal.signal(signal.SIGTERM, _on_terminate)


class App:
    """An application process. Its output goes to <artefacts>/<name>.log.

    Use as a context manager, or call stop(); anything still running is stopped at exit.
    """

    def __init__(self, argv: list[str], env: Optional[dict[str, str]] = None, name: Optional[str] = None,
                 cwd: Optional[str] = None):
        self.argv = [str(a) for a in argv]
        self.name = name or Path(self.argv[0]).name
        self.env = dict(os.environ)
        if env:
            self.env.update(env)
        self.cwd = cwd
        self.log_path = artefacts_dir() / f"{self.name}.log"
        self.process: Optional[subprocess.Popen] = None
        self._window_id: Optional[str] = None

    def start(self) -> "App":
        log = open(self.log_path, "wb")
        try:
            self.process = subprocess.Popen(self.argv, env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT)
        finally:
            log.close()
        _running.append(self)
        return self

    @property
    def pid(self) -> int:
        if self.process is None:
            raise E2EError(f"{self.name} was not started")
        return self.process.pid

    def running(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def output(self) -> str:
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stop(self, timeout: float = 10) -> Optional[int]:
        """Stops the process (SIGTERM, then SIGKILL after `timeout`) and returns its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self in _running:
            _running.remove(self)
        return self.process.returncode

    def wait_for_exit(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        """Waits for the process to end by itself (e.g. after its window was closed)."""
        wait_until(lambda: self.process.poll() is not None, f"{self.name} to exit", timeout)
        if self in _running:
            _running.remove(self)
        return self.process.returncode

    def check_alive(self) -> None:
        if not self.running():
            code = self.process.returncode if self.process else None
            tail = "\n".join(self.output().splitlines()[-30:])
            raise E2EError(f"{self.name} is not running (exit status {code}); last output:\n{tail}")

    def accessible(self, app_name: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT):
        """The application's node in the accessibility tree (waits for it)."""
        return wait_for_application(app_name or self.name, timeout=timeout, app=self)

    def window_id(self, timeout: float = DEFAULT_TIMEOUT) -> str:
        """The X window id of the application's visible top-level window."""
        if self._window_id is None:
            def search():
                self.check_alive()
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                                       capture_output=True, text=True).stdout.split()
                return found[0] if found else None
            self._window_id = wait_until(search, f"a visible window of {self.name} (pid {self.pid})", timeout)
        return self._window_id

    def __enter__(self) -> "App":
        if self.process is None:
            self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()


class SessionBus(App):
    """A private D-Bus session bus of the test's own (`dbus-daemon --session`), stopped with the
    test: programs given `environment` (DBUS_SESSION_BUS_ADDRESS) meet on it and on nothing else, so a test
    sees exactly the names they own and the calls between them.

    The accessibility bus stays the desktop session's: a relay on this bus answers for org.a11y.Bus
    with its address (a11y_bus_relay.py), so the windows on this bus remain in the accessibility
    tree the test reads. `service_dirs` are searched for D-Bus activation files (by
    default none: nothing is started by name unless the test asks for it).

        with SessionBus() as bus:
            app = App([tolvana], env={**bus.environment, ...}).start()
            bus.wait_for_name("com.tolvana.Tolvana")
    """

    def __init__(self, name: str = "session-bus", service_dirs: Iterable[str] = ()):
        self.config_path = artefacts_dir() / f"{name}.conf"
        self.address: Optional[str] = None
        self.relay: Optional[App] = None
        self.service_dirs = [str(d) for d in service_dirs]
        super().__init__(["dbus-daemon", "--nofork", "--print-address=1", f"--config-file={self.config_path}"],
                         name=name)

    def _write_config(self) -> None:
        dirs = "".join(f"<servicedir>{d}</servicedir>" for d in self.service_dirs)
        self.config_path.write_text(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
            "<auth>EXTERNAL</auth>" + dirs +
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
            '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')

    def start(self) -> "SessionBus":
        self._write_config()
        super().start()

        def address():
            self.check_alive()
            lines = self.output().split("\n")
            return lines[0].strip() if len(lines) > 1 and lines[0].startswith("unix:") else None
        self.address = wait_until(address, "the private session bus to give its address", DEFAULT_TIMEOUT,
                                  self.output)
        a11y = accessibility_bus_address()
        if a11y:
            self.relay = App([sys.executable, str(Path(__file__).with_name("a11y_bus_relay.py")), self.address, a11y],
                             name=f"{self.name}-a11y-relay").start()
            wait_until(lambda: self.relay.check_alive() or "ready" in self.relay.output(),
                       "the accessibility bus relay on the private session bus", DEFAULT_TIMEOUT, self.relay.output)
        return self

    def stop(self, timeout: float = 10) -> Optional[int]:
        if self.relay is not None:
            self.relay.stop(timeout)
            self.relay = None
        return super().stop(timeout)

    @property
    def environment(self) -> dict[str, str]:
        """The environment of a program that should use this bus (and the desktop's a11y bus)."""
        if self.address is None:
            raise E2EError("the private session bus was not started")
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def call(self, *args: str, timeout: float = DEFAULT_TIMEOUT) -> subprocess.CompletedProcess:
        """`gdbus call` on this bus: call("--dest", NAME, "--object-path", PATH, "--method", M, ARGS…)."""
        return subprocess.run(["gdbus", "call", "--address", self.address, *args], capture_output=True, text=True,
                              timeout=timeout)

    def has_name(self, name: str) -> bool:
        reply = self.call("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.NameHasOwner", name)
        return reply.returncode == 0 and "true" in reply.stdout

    def wait_for_name(self, name: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        wait_until(lambda: self.has_name(name), f"{name} on the private session bus", timeout)

    def __enter__(self) -> "SessionBus":
        if self.process is None:
            self.start()
        return self


def accessibility_bus_address() -> Optional[str]:
    """The accessibility bus of the desktop session run-e2e.sh started (org.a11y.Bus)."""
    reply = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                            "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                           capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    if reply.returncode != 0:
        return None
    # ('unix:path=/tmp/...,guid=...',)
    text = reply.stdout.strip()
    start, end = text.find("'"), text.rfind("'")
    return text[start + 1:end] if 0 <= start < end else None


def start_tolvana(binary: str, env: Optional[dict[str, str]] = None, name: Optional[str] = None):
    """Starts the Tolvana window; returns the process, its node in the accessibility tree and its
    X window id, once both are there."""
    app = App([binary], env=env, name=name).start()
    return app, app.accessible("Tolvana"), app.window_id()


class ScriptedService(App):
    """tolvana-scripted-server as a process: answers from a JSON script, logs every request."""

    def __init__(self, binary: str, script: str, name: str = "scripted-server"):
        self.request_log = artefacts_dir() / f"{name}-requests.jsonl"
        super().__init__([binary, "--script", script, "--log", str(self.request_log)], name=name)
        self.port: Optional[int] = None

    def start(self) -> "ScriptedService":
        if self.request_log.exists():
            self.request_log.unlink()
        self.process = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=open(self.log_path, "wb"), text=True)
        _running.append(self)
        # The first line of its output is "PORT <n>"; read it with a deadline.
        import selectors
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        if not selector.select(DEFAULT_TIMEOUT):
            self.stop()
            raise E2EError(f"{self.name} printed no port within {DEFAULT_TIMEOUT:g} s: {self.output()}")
        line = self.process.stdout.readline().strip()
        selector.close()
        if not line.startswith("PORT "):
            self.stop()
            raise E2EError(f"{self.name} did not start: {line!r} {self.output()}")
        self.port = int(line.split()[1])
        return self

    @property
    def api_base_url(self) -> str:
        return f"http://127.0.0.1:{self.port}/api/"

    def requests(self) -> list[dict]:
        """Requests received so far: dicts with method, target, headers [[name, value]], body."""
        if not self.request_log.exists():
            return []
        return [json.loads(line) for line in self.request_log.read_text().splitlines() if line.strip()]

    def wait_for_request(self, method: str, target: str, timeout: float = DEFAULT_TIMEOUT) -> dict:
        def find_request():
            for request in self.requests():
                if request["method"] == method and request["target"] == target:
                    return request
            return None
        return wait_until(find_request, f"a {method} {target} request", timeout,
                          lambda: "\n".join(f"{r['method']} {r['target']}" for r in self.requests()) or "(none)")


# ---------------------------------------------------------------------------------------------
# The accessibility tree


def _safe(getter, default=None):
    try:
        return getter()
    except Exception:
        return default


def applications() -> list:
    desktop = pyatspi.Registry.getDesktop(0)
    return [a for a in (_safe(lambda i=i: desktop.getChildAtIndex(i)) for i in range(desktop.childCount)) if a]


def wait_for_application(name: str, timeout: float = DEFAULT_TIMEOUT, app: Optional[App] = None):
    """Waits until an application with this accessible name shows a window in the tree."""
    def find_app():
        if app is not None:
            app.check_alive()
        for node in applications():
            if _safe(lambda: node.name) == name and _safe(lambda: node.childCount, 0) > 0:
                return node
        return None
    return wait_until(find_app, f"application {name!r} in the accessibility tree", timeout,
                      lambda: "\n".join(repr(_safe(lambda a=a: a.name)) for a in applications()) or "(no applications)")


def is_showing(node) -> bool:
    state = _safe(node.getState)
    return bool(state and state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_VISIBLE))


def walk(root, showing_only: bool = True) -> Iterable:
    """Every node below root (depth first); with showing_only, hidden subtrees are skipped."""
    stack = [root]
    while stack:
        node = stack.pop()
        if node is not root:
            if showing_only and not is_showing(node):
                continue
            yield node
        count = _safe(lambda: node.childCount, 0)
        children = [_safe(lambda i=i: node.getChildAtIndex(i)) for i in range(count)]
        stack.extend(c for c in reversed(children) if c is not None)


def role_of(node) -> str:
    return _safe(node.getRoleName, "?")


def describe(root, showing_only: bool = True, limit: int = 200) -> str:
    """One line per node: indentation, role, 'name', and the description or text when present."""
    lines = []

    def visit(node, depth):
        if len(lines) >= limit:
            return
        if showing_only and depth > 0 and not is_showing(node):
            return
        extra = ""
        description = _safe(lambda: node.description, "")
        if description:
            extra += f" description={description!r}"
        if role_of(node) in ("text", "password text", "entry"):
            extra += f" text={_safe(lambda: text_of(node), '?')!r}"
        lines.append(f"{'  ' * depth}{role_of(node)} {_safe(lambda: node.name, '?')!r}{extra}")
        for i in range(_safe(lambda: node.childCount, 0)):
            child = _safe(lambda: node.getChildAtIndex(i))
            if child is not None:
                visit(child, depth + 1)

    visit(root, 0)
    if len(lines) >= limit:
        lines.append(f"... (cut at {limit} nodes)")
    return "\n".join(lines)


def find_all(root, role: Optional[str] = None, name: Optional[str] = None, description: Optional[str] = None,
             showing_only: bool = True) -> list:
    """Nodes below root whose role, accessible name and description are exactly the ones given."""
    return [n for n in walk(root, showing_only)
            if (role is None or role_of(n) == role)
            and (name is None or _safe(lambda n=n: n.name) == name)
            and (description is None or _safe(lambda n=n: n.description) == description)]


def _what(role, name, description) -> str:
    parts = [f"role {role!r}" if role else "any role"]
    if name is not None:
        parts.append(f"name {name!r}")
    if description is not None:
        parts.append(f"description {description!r}")
    return "a node with " + ", ".join(parts)


def find(root, role: Optional[str] = None, name: Optional[str] = None, description: Optional[str] = None,
         timeout: float = DEFAULT_TIMEOUT, showing_only: bool = True):
    """Waits for exactly one showing node with this role/name/description and returns it."""
    def one():
        found = find_all(root, role, name, description, showing_only)
        if len(found) > 1:
            raise E2EError(f"{len(found)} nodes match {_what(role, name, description)}:\n{describe(root)}")
        return found[0] if found else None
    return wait_until(one, _what(role, name, description), timeout, lambda: describe(root))


def wait_until_present(root, role: Optional[str] = None, name: Optional[str] = None,
                       description: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT):
    """Waits until at least one such node shows; returns the first."""
    return wait_until(lambda: next(iter(find_all(root, role, name, description)), None),
                      _what(role, name, description) + " to appear", timeout, lambda: describe(root))


def wait_until_absent(root, role: Optional[str] = None, name: Optional[str] = None,
                      description: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT) -> None:
    """Waits until no such node shows any more."""
    wait_until(lambda: not find_all(root, role, name, description),
               _what(role, name, description) + " to disappear", timeout, lambda: describe(root))


def text_of(node) -> str:
    """The content of a text field, through the Text interface."""
    text = node.queryText()
    return text.getText(0, -1)


def wait_for_text(node, expected: str, timeout: float = DEFAULT_TIMEOUT) -> None:
    wait_until(lambda: text_of(node) == expected, f"the field to hold {expected!r}", timeout,
               lambda: f"it holds {_safe(lambda: text_of(node), '?')!r}")


def centre_of(node) -> tuple[int, int]:
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        raise E2EError(f"{role_of(node)} {_safe(lambda: node.name)!r} has no area on screen: {extents}")
    return extents.x + extents.width // 2, extents.y + extents.height // 2


# ---------------------------------------------------------------------------------------------
# Input (xdotool) and screenshots


def _xdotool(*args: str) -> str:
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    if result.returncode != 0:
        raise E2EError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def focus_window(window_id: str) -> None:
    """Gives the window X focus (Xvfb has no window manager to do it)."""
    _xdotool("windowfocus", "--sync", window_id)


def _window_extents(node):
    """The extents of the top-level frame that holds the node, or None."""
    frame = node
    while frame is not None and _safe(lambda: frame.getRole()) != pyatspi.ROLE_FRAME:
        frame = _safe(lambda: frame.parent)
    return _safe(lambda: frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)) if frame is not None else None


def visible_centre_of(node) -> tuple[int, int]:
    """The centre of the part of the node that lies inside its window: a tall tile half scrolled
    out of view is clicked where it shows, not below the window's edge."""
    x, y = centre_of(node)
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    window = _window_extents(node)
    if window is None or window.width <= 0 or window.height <= 0:
        return x, y
    left, top = max(extents.x, window.x), max(extents.y, window.y)
    right = min(extents.x + extents.width, window.x + window.width)
    bottom = min(extents.y + extents.height, window.y + window.height)
    if right <= left or bottom <= top:
        raise E2EError(f"{role_of(node)} {_safe(lambda: node.name)!r} lies outside its window: {extents}")
    return (left + right) // 2, (top + bottom) // 2


def settled_centre_of(node, timeout: float = 5.0) -> tuple[int, int]:
    """The centre of the node's visible part once it has stopped moving: while a screen slides in
    or a list lays itself out, a click at the first position read lands on whatever is there a
    moment later."""
    last = [visible_centre_of(node)]

    def still():
        time.sleep(0.05)
        now = visible_centre_of(node)
        same = now == last[0]
        last[0] = now
        return same
    wait_until(lambda: still() and still(), f"{role_of(node)} {_safe(lambda: node.name)!r} to stop moving",
               timeout=timeout)
    return last[0]


def click(node, window_id: str, button: int = 1) -> None:
    """Clicks at the centre of the node, once it stays put, after giving its window X focus."""
    x, y = settled_centre_of(node)
    focus_window(window_id)
    _xdotool("mousemove", "--sync", str(x), str(y))
    _xdotool("click", str(button))


def type_text(text: str, window_id: str, delay_ms: int = 12) -> None:
    """Types into whatever has keyboard focus in the window."""
    focus_window(window_id)
    _xdotool("type", "--delay", str(delay_ms), "--", text)


def type_into(node, text: str, window_id: str) -> None:
    """Clicks into a text field, types the text, and waits until the field holds it."""
    before = _safe(lambda: text_of(node), "")
    click(node, window_id)
    wait_until(lambda: is_focused(node), f"{role_of(node)} {_safe(lambda: node.name)!r} to take focus",
               visible=lambda: describe(node))
    type_text(text, window_id)
    wait_for_text(node, before + text)


def is_focused(node) -> bool:
    state = _safe(node.getState)
    return bool(state and state.contains(pyatspi.STATE_FOCUSED))


def press(*keys: str, window_id: str) -> None:
    """Presses keys by X keysym name, e.g. press("Return"), press("alt+Left"), press("Escape")."""
    focus_window(window_id)
    _xdotool("key", "--clearmodifiers", *keys)


def screenshot(name: str, window_id: Optional[str] = None) -> Path:
    """Saves a PNG of the window (or the whole screen) as <artefacts>/<name>.png."""
    path = artefacts_dir() / f"{name}.png"
    result = subprocess.run(["import", "-window", window_id or "root", str(path)], capture_output=True, text=True,
                            timeout=DEFAULT_TIMEOUT)
    if result.returncode != 0 or not path.exists() or path.stat().st_size == 0:
        raise E2EError(f"screenshot {path} failed: {result.stderr.strip()}")
    return path


# ---------------------------------------------------------------------------------------------
# What the application asked the desktop to open


def launched_urls() -> list[str]:
    """URLs handed to xdg-open or $BROWSER so far, in order."""
    path = os.environ.get("TOLVANA_E2E_LAUNCHED")
    if not path:
        raise E2EError("TOLVANA_E2E_LAUNCHED is not set: run the test through run-e2e.sh")
    try:
        return [line for line in Path(path).read_text().splitlines() if line]
    except FileNotFoundError:
        return []


def wait_for_launch(url: str, timeout: float = DEFAULT_TIMEOUT) -> None:
    wait_until(lambda: url in launched_urls(), f"{url!r} to be launched", timeout,
               lambda: "\n".join(launched_urls()) or "(nothing launched)")


# ---------------------------------------------------------------------------------------------
# Running a test


def run(test: Callable[[], None]) -> None:
    """Runs one test function: prints PASS or the failure, saves a screenshot of the screen on
    failure, stops every process started, and exits with 0 or 1."""
    name = getattr(test, "__name__", "test")
    try:
        test()
    except BaseException as error:
        if isinstance(error, SystemExit) and error.code in (0, None):
            raise
        traceback.print_exc()
        try:
            print(f"screenshot: {screenshot(name + '-failure')}", file=sys.stderr)
        except Exception as shot_error:
            print(f"(no failure screenshot: {shot_error})", file=sys.stderr)
        _stop_all()
        print(f"FAIL: {name}")
        sys.exit(1)
    _stop_all()
    print(f"PASS: {name}")
