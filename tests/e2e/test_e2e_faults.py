"""Faults through the real stack: the real `tolvana` window against the real `tolvana-server`.

    run-e2e.sh test_e2e_faults.py PATH/TO/tolvana PATH/TO/tolvana-server CASE

CASE is one of:
- server-down: the server is down while the dashboard loads its categories → the spinner stays,
  the rest of the app works, and once the server is back a reopened dashboard shows the
  categories;
- revoked-token: another client signs the app's token out (the same token, read from the
  keyring) → the next protected request sends the user to the login screen, which holds;
- no-secret-service: no Secret Service on the app's session bus → signing in still works (the
  token lives in memory for the run), a warning says so without the token, nothing on disk holds
  the token, and after a restart the user signs in again.
"""

import os
import re
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

from e2e_person import (Shots, back, check, on_dashboard, settled_on_login, sign_in, tappable, tappables, title_is)
from e2e_stack import Backend, close_window
from tolvana_e2e import (App, E2EError, artefacts_dir, click, describe, find, find_all, run, start_tolvana,
                         wait_for_text, wait_steady, wait_until, wait_until_present)

APP_BINARY, SERVER_BINARY, CASE = sys.argv[1], sys.argv[2], sys.argv[3]

DEMO_EMAIL, DEMO_PASSWORD = "demo@tolvana.local", "tolvana-demo"
# Tokens of the reference backend are 256 random bits written as 64 hexadecimal digits.
TOKEN_SHAPE = re.compile(r"(?<![0-9a-fA-F])[0-9a-f]{64}(?![0-9a-fA-F])")


def keyring_token() -> str:
    """The token the app keeps in the desktop's credential storage (Secret Service)."""
    found = subprocess.run(["secret-tool", "lookup", "server", "Tolvana", "user", "token"], capture_output=True,
                           text=True, timeout=20)
    return found.stdout.strip() if found.returncode == 0 else ""


def start_app(server: Backend, name: str, env: dict = None):
    return start_tolvana(APP_BINARY, env={**server.app_environment(), **(env or {})}, name=name)


def close(app, window: str) -> None:
    close_window(window)
    status = app.wait_for_exit()
    check(status == 0, f"closing the window ends the app normally, got status {status}")


def spinner(root) -> list:
    """The dashboard's spinner in place of the categories (Qt 6.4 gives an animation no AT-SPI
    role of its own, so it is found by its name)."""
    return find_all(root, name="Loading categories")


def steady(app, root, condition, what: str, seconds: float = 2.0) -> None:
    """Waits until the condition holds and keeps holding for a while."""
    wait_steady(app, condition, what, seconds=seconds, visible=lambda: describe(root))


def server_down(server: Backend) -> None:
    shot = Shots()
    categories = [c["name"] for c in server.api("GET", "categories")["data"]]
    app, root, window = start_app(server, "tolvana-1")
    settled_on_login(app, root, "the login screen")
    sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
    on_dashboard(root, categories)
    close(app, window)

    # Signed in, the next start goes straight to the dashboard, which finds the server gone.
    server.stop()
    app, root, window = start_app(server, "tolvana-2")
    wait_until_present(root, "push button", "Logout")
    steady(app, root, lambda: (find_all(root, "label", "Categories") and find_all(root, "push button", "Logout")
                               and spinner(root)
                               and not any(tappables(root, name) for name in categories)
                               and not find_all(root, "label", "Something went't wrong with fetching data.")
                               and not find_all(root, "text", "Email Address")),
           "the dashboard to keep its spinner in place of the categories", seconds=3.0)
    shot("dashboard-server-down", window)

    # The rest of the dashboard works meanwhile.
    click(tappable(root, "Terms & Condition"), window)
    wait_until(lambda: title_is(root, "Terms & Conditions"), "the terms page", visible=lambda: describe(root))
    shot("terms-server-down", window)
    back(root, window, lambda: title_is(root, "Tolvana"), "the dashboard again")
    check(not any(tappables(root, name) for name in categories) and spinner(root),
          f"the spinner stays and no categories appear by themselves:\n{describe(root)}")

    # The server is back where the app expects it; a dashboard opened anew shows the categories.
    server.start()
    click(tappable(root, "My Profile"), window)
    wait_for_text(wait_until_present(root, "text", "Email Address"), DEMO_EMAIL)
    back(root, window, lambda: title_is(root, "Tolvana"), "a new dashboard over the profile")
    on_dashboard(root, categories)
    check(not spinner(root), "the spinner gives way to the categories")
    shot("dashboard-server-back", window)
    app.check_alive()
    app.stop()


def revoked_token(server: Backend) -> None:
    shot = Shots()
    categories = server.api("GET", "categories")["data"]
    category = categories[0]
    listing = server.api("GET", "categories/" + category["slug"])["data"]["products"][0]
    app, root, window = start_app(server, "tolvana")
    settled_on_login(app, root, "the login screen")
    sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
    on_dashboard(root, [c["name"] for c in categories])

    token = wait_until(keyring_token, "the app's token in the keyring")
    check(server.http("POST", "/api/auth/user", token).status == 200, "the keyring holds the app's live token")
    # Another client with the same token signs it out.
    check(server.http("GET", "/api/auth/logout", token).status == 200, "the token is revoked")
    check(server.http("POST", "/api/auth/user", token).status == 401, "the revoked token is refused")

    # Browsing needs no token; the listing does, and its refusal signs the user out.
    click(tappable(root, category["name"]), window)
    wait_until(lambda: title_is(root, category["name"]), "the category screen", visible=lambda: describe(root))
    click(tappable(root, listing["name"]), window)
    settled_on_login(app, root, "the login screen after the refused token", steady_for=2.0)
    shot("login-after-revoked-token", window)
    check(keyring_token() == "", "the revoked token is no longer kept")

    sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
    on_dashboard(root, [c["name"] for c in categories])
    check(keyring_token() not in ("", token), "a new token is kept after signing in again")
    shot("signed-in-again", window)
    app.check_alive()
    app.stop()


class BareSessionBus(App):
    """A session bus of its own with no Secret Service on it, and none it could start. It offers
    the harness's accessibility bus (org.a11y.Bus, answered by this script), so that the app on
    it still shows in the accessibility tree."""

    INTERFACES = """<node>
      <interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method></interface>
      <interface name="org.a11y.Status">
        <property name="IsEnabled" type="b" access="read"/>
        <property name="ScreenReaderEnabled" type="b" access="read"/>
      </interface>
    </node>"""

    def __init__(self, work: Path):
        self.config = work / "bare-session.conf"
        self.config.write_text(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            f"<busconfig><type>session</type><listen>unix:dir={work}</listen>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
        super().__init__(["dbus-daemon", "--nofork", f"--config-file={self.config}", "--print-address=1"],
                         name="bare-session-bus")
        self.address = None
        self.connection = None

    def start(self) -> "BareSessionBus":
        super().start()

        def address():
            self.check_alive()
            lines = self.output().strip().splitlines()
            return lines[0] if lines else None
        self.address = wait_until(address, "the bare session bus's address")
        self.offer_accessibility(accessibility_bus())
        return self

    def offer_accessibility(self, a11y_address: str) -> None:
        from gi.repository import Gio, GLib
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        node = Gio.DBusNodeInfo.new_for_xml(self.INTERFACES)

        def get_address(_connection, _sender, _path, _interface, _method, _parameters, invocation):
            invocation.return_value(GLib.Variant("(s)", (a11y_address,)))

        def enabled(_connection, _sender, _path, _interface, _property):
            return GLib.Variant("b", True)
        self.connection.register_object("/org/a11y/bus", node.interfaces[0], get_address, None, None)
        self.connection.register_object("/org/a11y/bus", node.interfaces[1], None, enabled, None)
        owned = []
        Gio.bus_own_name_on_connection(self.connection, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: owned.append(True), None)
        wait_until(lambda: owned, "org.a11y.Bus on the bare session bus")

    def stop(self, timeout: float = 10):
        if self.connection is not None:
            self.connection.close_sync(None)
            self.connection = None
        return super().stop(timeout)


def accessibility_bus() -> str:
    """The harness's accessibility bus."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], capture_output=True, text=True, timeout=20)
    check(reply.returncode == 0 and reply.stdout.strip(), f"the accessibility bus has an address: {reply.stderr}")
    return reply.stdout.strip()


def no_secret_service(server: Backend, work: Path) -> None:
    shot = Shots()
    categories = [c["name"] for c in server.api("GET", "categories")["data"]]
    with BareSessionBus(work) as bus:
        env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "QT_LOGGING_RULES": "tolvana.*.debug=true"}
        app, root, window = start_app(server, "tolvana-1", env)
        settled_on_login(app, root, "the login screen")
        sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
        on_dashboard(root, categories)
        # The token kept in memory authenticates the run's protected requests.
        click(tappable(root, "My Profile"), window)
        wait_for_text(wait_until_present(root, "text", "Email Address"), DEMO_EMAIL)
        shot("profile-token-in-memory", window)
        back(root, window, lambda: title_is(root, "Tolvana"), "a new dashboard over the profile")
        close(app, window)

        log = app.output()
        check("credential storage unavailable" in log and "kept in memory for this run only" in log,
              f"a warning says where the token is kept:\n{log}")
        check(not TOKEN_SHAPE.search(log), f"no token in the log:\n{log}")
        check(DEMO_PASSWORD not in log, "no password in the log")

        # Nothing the app wrote to disk holds a token.
        for variable in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            for path in Path(os.environ[variable]).rglob("*"):
                if path.is_file():
                    check(not TOKEN_SHAPE.search(path.read_bytes().decode("latin-1")),
                          f"{path} holds no token")

        # The next run has no token: the user signs in again.
        app, root, window = start_app(server, "tolvana-2", env)
        settled_on_login(app, root, "the login screen on the next run", steady_for=2.0)
        shot("login-next-run", window)
        sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
        on_dashboard(root, categories)
        app.check_alive()
        app.stop()


def fault_case():
    with tempfile.TemporaryDirectory(prefix="tolvana-faults-") as tmp, \
            Backend(SERVER_BINARY, Path(tmp) / "data") as server:
        server.seed()
        server.start()
        if CASE == "server-down":
            server_down(server)
        elif CASE == "revoked-token":
            revoked_token(server)
        elif CASE == "no-secret-service":
            no_secret_service(server, Path(tmp))
        else:
            raise E2EError(f"unknown case {CASE!r}")


fault_case.__name__ = CASE.replace("-", "_")
run(fault_case)
