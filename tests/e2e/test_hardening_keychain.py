"""Keychain faults: the real `tolvana` when the credential storage (Secret Service) cannot keep the
sign-in token. In each case the application starts, the user signs in, the token authenticates
the user's requests for the rest of the run, one warning without the token is logged, and the
token is never written to a plain file.

1. No Secret Service on the session bus at all.
2. A locked keyring that cannot be unlocked (no prompt can be shown).
3. The service goes away between a sign-in and the next start: the token stored in the keyring
   cannot be read back, so the user signs in again.

Each case runs the application on a session bus of its own (with or without a keyring of its
own), on which a stand-in announces the sealed session's accessibility bus, so the window is
driven as usual.

    run-e2e.sh test_hardening_keychain.py PATH/TO/tolvana PATH/TO/tolvana-scripted-server
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from tolvana_e2e import (App, E2EError, ScriptedService, artefacts_dir, check, click, describe, find, find_all, press,
                         run, screenshot, type_into, wait_steady, wait_until, wait_until_present)
from test_hardening_support import files_under, find_secret, read_all, test_directories, type_masked

APP_BINARY = sys.argv[1]
SCRIPTED_SERVER = sys.argv[2]

EMAIL = "kim.keys@example.com"
PASSWORD = "keychain-e2e-pass"
TOKEN = "41|keychain-e2e-token-7f3a9c"
WARNING = "credential storage unavailable"


def dbus_send(address: str, *args: str) -> str:
    result = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", *args], capture_output=True, text=True,
                            timeout=20)
    if result.returncode != 0:
        raise E2EError(f"dbus-send {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


class PrivateBus:
    """A session bus of our own that starts no service by itself (no service directories)."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="tolvana-e2e-bus-"))
        config = self.dir / "bus.conf"
        config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
""")
        self.process = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        import selectors
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        if not selector.select(20):
            self.stop()
            raise E2EError("the private session bus printed no address")
        self.address = self.process.stdout.readline().strip()
        selector.close()
        self.stand_in = None
        self.announce_accessibility_bus()

    def announce_accessibility_bus(self):
        self.stand_in = subprocess.Popen([sys.executable, "-c", ACCESSIBILITY_BUS_STAND_IN, self.address,
                                          accessibility_bus()], stdin=subprocess.DEVNULL)
        wait_until(lambda: self.has("org.a11y.Bus"), "the accessibility bus to be announced on the private bus")

    def has(self, name: str) -> bool:
        return "boolean true" in dbus_send(self.address, "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.NameHasOwner", f"string:{name}")

    def stop(self):
        for process in (self.stand_in, self.process):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# Answers on a private bus where the accessibility bus is, as at-spi-bus-launcher does on the
# session's bus: the application looks for it there.
ACCESSIBILITY_BUS_STAND_IN = r"""
import sys
from gi.repository import Gio, GLib
bus_address, a11y_address = sys.argv[1], sys.argv[2]
XML = ("<node>"
       "<interface name='org.a11y.Bus'><method name='GetAddress'><arg type='s' direction='out'/></method></interface>"
       "<interface name='org.a11y.Status'><property name='IsEnabled' type='b' access='read'/>"
       "<property name='ScreenReaderEnabled' type='b' access='read'/></interface>"
       "</node>")
def call(conn, sender, path, iface, method, params, invocation):
    invocation.return_value(GLib.Variant("(s)", (a11y_address,)))
def get(conn, sender, path, iface, prop):
    return GLib.Variant("b", True)
conn = Gio.DBusConnection.new_for_address_sync(
    bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
    conn.register_object("/org/a11y/bus", interface, call, get, None)
Gio.bus_own_name_on_connection(conn, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
"""


class Keyring:
    """gnome-keyring's Secret Service on a private bus, its login keyring unlocked with a throwaway
    password and kept (encrypted) under `data_home`."""

    def __init__(self, bus: PrivateBus, data_home: Path):
        self.bus = bus
        self.runtime = Path(tempfile.mkdtemp(prefix="tolvana-e2e-keyring-"))
        os.chmod(self.runtime, 0o700)
        self.log = open(artefacts_dir() / "keyring.log", "ab")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, XDG_RUNTIME_DIR=str(self.runtime),
                   XDG_DATA_HOME=str(data_home))
        self.process = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                        stdin=subprocess.PIPE, stdout=self.log, stderr=self.log, env=env)
        self.process.stdin.write(b"keychain-e2e-keyring")
        self.process.stdin.close()
        wait_until(lambda: bus.has("org.freedesktop.secrets"), "the keyring on the private bus")

    def env(self) -> dict:
        return dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address)

    def lock(self):
        dbus_send(self.bus.address, "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                  "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login")

    def stored_token(self) -> str:
        result = subprocess.run(["secret-tool", "lookup", "server", "Tolvana", "user", "token"], env=self.env(),
                                capture_output=True, text=True, timeout=20)
        return result.stdout.strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def accessibility_bus() -> str:
    """The sealed session's accessibility bus, for an application on another session bus."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], capture_output=True, text=True, timeout=20).stdout
    found = re.search(r'string "([^"]+)"', reply)
    if not found:
        raise E2EError(f"no accessibility bus address: {reply!r}")
    return found.group(1)


def service(name: str) -> ScriptedService:
    script = {"routes": [
        {"method": "POST", "path": "/api/auth/login",
         "body": {"data": {"id": 4, "name": "Kim Keys", "email": EMAIL}, "token": TOKEN}},
        {"method": "GET", "path": "/api/categories", "body": {"data": [{"id": 1, "name": "Pumps", "slug": "pumps",
                                                                        "photo": None}]}},
        {"method": "GET", "path": "/api/purchases", "body": {"data": []}},
        {"method": "GET", "path": "/api/auth/logout", "body": {"data": None}},
    ]}
    path = artefacts_dir() / f"{name}-script.json"
    path.write_text(json.dumps(script))
    return ScriptedService(SCRIPTED_SERVER, str(path), name=name)


def start_app(name: str, bus: PrivateBus, config_home: Path, svc: ScriptedService) -> App:
    env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_CONFIG_HOME": str(config_home), "TOLVANA_API_BASE_URL": svc.api_base_url}
    return App([APP_BINARY], env=env, name=name).start()


def on_login_screen(root) -> bool:
    return len(find_all(root, "text", "Email Address")) == 1 and not find_all(root, "push button", "Logout")


def sign_in_and_use(app: App, svc: ScriptedService, shot: str):
    """Signs in from the login screen and opens "My Orders", whose request needs the token."""
    root = app.accessible("Tolvana")
    window = app.window_id()
    wait_steady(app, lambda: on_login_screen(root), "the login screen", visible=lambda: describe(root))
    type_into(find(root, "text", "Email Address"), EMAIL, window)
    type_masked(find(root, "password text"), PASSWORD, window)
    click(find(root, "push button", "Sign In"), window)
    wait_until_present(root, "push button", "Logout")
    before = len(svc.requests())
    click(find(root, "label", "My Orders"), window)
    wait_until_present(root, "label", "You have no previous order.")
    orders = [r for r in svc.requests()[before:] if r["target"] == "/api/purchases"]
    check(orders, "the orders were asked for")
    auth = [v for k, v in orders[-1]["headers"] if k.lower() == "authorization"]
    check(auth == [TOKEN], f"the token of this run authenticates the request: {orders[-1]['headers']}")
    screenshot(shot, window)
    press("Escape", window_id=window)
    wait_until_present(root, "push button", "Logout")


def check_warning_and_files(app: App, warnings: int, where: str):
    output = app.output()
    lines = [line for line in output.splitlines() if WARNING in line]
    check(len(lines) == warnings, f"{where}: {warnings} warning(s) about the credential storage, got {lines}")
    hits = find_secret({"token": TOKEN}, {f"{where}: output": output.encode(),
                                          **read_all(files_under(test_directories()))})
    check(not hits, f"{where}: the token was found:\n" + "\n".join(hits))


def no_secret_service(home: Path):
    with PrivateBus() as bus, service("no-service") as svc:
        app = start_app("no-service", bus, home / "no-service", svc)
        try:
            sign_in_and_use(app, svc, "no-service-orders")
            app.check_alive()
        finally:
            app.stop()
        check_warning_and_files(app, 1, "no Secret Service")


def locked_keyring(home: Path):
    with PrivateBus() as bus, service("locked") as svc:
        keyring = Keyring(bus, home / "locked-keyring")
        try:
            keyring.lock()
            app = start_app("locked", bus, home / "locked", svc)
            try:
                sign_in_and_use(app, svc, "locked-orders")
                app.check_alive()
            finally:
                app.stop()
            check_warning_and_files(app, 1, "locked keyring")
            check(keyring.stored_token() == "", "nothing was stored in the locked keyring")
        finally:
            keyring.stop()


def service_gone_before_next_start(home: Path):
    with PrivateBus() as bus, service("gone") as svc:
        config = home / "gone"
        keyring = Keyring(bus, home / "gone-keyring")
        try:
            first = start_app("gone-first-run", bus, config, svc)
            try:
                sign_in_and_use(app=first, svc=svc, shot="gone-first-run")
            finally:
                first.stop()
            check(keyring.stored_token() == TOKEN, "the first run kept the token in the keyring")
            check_warning_and_files(first, 0, "with the keyring")
        finally:
            keyring.stop()
        wait_until(lambda: not bus.has("org.freedesktop.secrets"), "the keyring to leave the bus")

        # Next start: "logged" is still true, the token cannot be read; the user lands on the login
        # screen and signs in again.
        second = start_app("gone-second-run", bus, config, svc)
        try:
            sign_in_and_use(second, svc, "gone-second-run")
            second.check_alive()
        finally:
            second.stop()
        check_warning_and_files(second, 1, "keyring gone")


def keychain_faults():
    home = Path(os.environ["HOME"])
    no_secret_service(home)
    locked_keyring(home)
    service_gone_before_next_start(home)
    print("no Secret Service, locked keyring, keyring gone before the next start: signed in, worked, one warning, "
          "no token in any file")


run(keychain_faults)
