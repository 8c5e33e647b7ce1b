"""Secrets never show: a user signs in, updates the profile and signs out in the real `tolvana`
against the real `tolvana-server`, with every diagnostic of the application turned on. Afterwards
neither the sign-in token nor the password is found, in any form it could take, in the
application's output, the server's log, or any file under the session's HOME and XDG
directories. Along the way, the password fields are read through the accessibility tree (AT-SPI)
as a screen reader would: their content and their text-changed events hold only the mask.

    run-e2e.sh test_hardening_secrets.py PATH/TO/tolvana PATH/TO/tolvana-server
"""

import subprocess
import sys

import pyatspi

from tolvana_e2e import (App, check, click, find, find_all, is_focused, press, run, screenshot, text_of,
                         type_into, type_text, wait_steady, wait_until, wait_until_present)
from test_hardening_support import (Backend, characters_in, files_under, find_secret, read_all, role_of,
                                    test_directories, type_masked)

APP_BINARY = sys.argv[1]
SERVER_BINARY = sys.argv[2]

NAME = "Ines Quarry"
USERNAME = "ines.quarry"
EMAIL = "ines.quarry@example.com"
# Distinctive, with characters that the form encoding escapes.
PASSWORD = "Vq9#kept&secret=Zx+1"
ABOUT = "Quarry stone, 20 t lots"


class TextEvents:
    """Every object:text-changed event on the accessibility bus: source role and the text it carries."""

    def __init__(self):
        self.seen = []
        pyatspi.Registry.registerEventListener(self.on_event, "object:text-changed")

    def on_event(self, event):
        try:
            self.seen.append((role_of(event.source), str(event.type), str(event.any_data)))
        except Exception:  # an event whose source has gone: nothing to read
            pass

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.on_event, "object:text-changed")


def check_masked(field, typed: str, where: str):
    """A password field's content, as the accessibility tree gives it, is one mask character per
    character typed; none of the typed characters shows."""
    content = text_of(field)
    check(len(content) == len(typed) and characters_in(field) == len(typed),
          f"{where}: the password field holds {characters_in(field)} characters, reads {len(content)}")
    check(len(set(content)) == 1 and content[0] not in typed,
          f"{where}: the password field reads {content!r} through the accessibility tree")


def stored_token() -> str:
    """The token as the keyring holds it (the one place it may be)."""
    result = subprocess.run(["secret-tool", "lookup", "server", "Tolvana", "user", "token"],
                            capture_output=True, text=True, timeout=20)
    return result.stdout.strip()


def secrets_never_show():
    events = TextEvents()
    backend = Backend(SERVER_BINARY)
    backend.create_user(NAME, USERNAME, EMAIL, PASSWORD)
    with backend:
        env = {"TOLVANA_API_BASE_URL": backend.api_base_url, "TOLVANA_CHECKOUT_ORIGIN": backend.origin,
               "QT_LOGGING_RULES": "*.debug=true"}
        with App([APP_BINARY], env=env) as app:
            root = app.accessible("Tolvana")
            window = app.window_id()
            wait_steady(app, lambda: len(find_all(root, "text", "Email Address")) == 1
                        and not find_all(root, "push button", "Logout"), "the login screen")

            # Sign in.
            type_into(find(root, "text", "Email Address"), EMAIL, window)
            password = find(root, "password text")
            type_masked(password, PASSWORD, window)
            check_masked(password, PASSWORD, "login")
            screenshot("01-login-filled", window)
            click(find(root, "push button", "Sign In"), window)
            wait_until_present(root, "push button", "Logout")
            token = wait_until(stored_token, "the token in the keyring")
            check(len(token) >= 8, f"a real token was issued: {len(token)} characters")

            # Update the profile: the form fills from the service; About Me, both password fields
            # and the current password are filled in, and the update goes out.
            click(find(root, "label", "My Profile"), window)
            name_field = find(root, "text", "Name")
            wait_until(lambda: text_of(name_field) == NAME, "the profile form to fill in")
            type_into(find(root, "text", "About Me"), ABOUT, window)
            # The password fields and "Update" lie below the fold: they are reached with Tab from
            # the last field in view, as a keyboard user would.
            page = find(root, "page tab", "Profile")
            passwords = [find(page, "password text", label, showing_only=False)
                         for label in ("Password", "Confirm Password")]
            click(find(root, "text", "Email Address"), window)
            for field in passwords:
                press("Tab", window_id=window)
                wait_until(lambda: is_focused(field), "the next password field to take focus")
                type_text(PASSWORD, window)
                wait_until(lambda: characters_in(field) == len(PASSWORD), "the password typed")
                check_masked(field, PASSWORD, "profile")
            # A new password takes the current one: its field shows now, next in the tab order.
            current = find(page, "password text", "Current password", showing_only=False)
            press("Tab", window_id=window)
            wait_until(lambda: is_focused(current), "the current password field to take focus")
            type_text(PASSWORD, window)
            wait_until(lambda: characters_in(current) == len(PASSWORD), "the current password typed")
            check_masked(current, PASSWORD, "profile")
            screenshot("02-profile-filled", window)
            press("Tab", window_id=window)
            update = find(page, "push button", "Update", showing_only=False)
            wait_until(lambda: is_focused(update), "Update to take focus")
            press("space", window_id=window)
            wait_until(lambda: '"/api/auth/update"' in backend.output(), "the profile update to reach the service",
                       visible=backend.output)
            wait_until(lambda: "data success:" in app.output(), "the update's reply in the diagnostics")

            # Back to the dashboard (the profile's back opens it) and sign out.
            press("Escape", window_id=window)
            wait_until_present(root, "push button", "Logout")
            click(find(root, "push button", "Logout"), window)
            wait_until(lambda: '"/api/auth/logout"' in backend.output(), "the logout to reach the service")
            wait_steady(app, lambda: len(find_all(root, "text", "Email Address")) == 1, "the login screen after logout")
            screenshot("03-signed-out", window)
            app.check_alive()
        app_output = app.output()
    server_log = backend.output()
    events.close()

    # The diagnostics were on and said things: the search below is not over empty logs.
    check("tolvana.api" in app_output or "POST" in app_output, "the application's diagnostics are on")
    check(app_output.count("\n") > 20, f"the application wrote its diagnostics ({app_output.count(chr(10))} lines)")
    check('"/api/auth/login"' in server_log and '"/api/auth/update"' in server_log, "the server logged the requests")

    secrets = {"token": token, "password": PASSWORD}
    texts = {"the application's output": app_output.encode(), "the server's log": server_log.encode()}
    files = files_under(test_directories())
    texts.update(read_all(files))
    hits = find_secret(secrets, texts)
    check(not hits, "secrets found:\n" + "\n".join(hits))

    # Text-changed events reach the listener (the profile form filling in sends them, through the
    # application's accessibility layer), and none carries the password. Qt 6.4 sends none for
    # typing; a password field's own events, were its text set by the application, carry the mask
    # (tst_hardening_accessibility).
    check(any(e[0] == "text" and e[2] == NAME for e in events.seen),
          f"the profile's filling was announced on the accessibility bus: {events.seen[:10]}")
    leaked = [e for e in events.seen if PASSWORD in e[2] or (e[0] == "password text" and set(e[2]) & set(PASSWORD))]
    check(not leaked, f"the password in text-changed events: {leaked[:5]}")
    print(f"searched {len(files)} files and 2 logs for {len(secrets)} secrets in 5 forms each; "
          f"{len(events.seen)} text-changed events, none with the password")


run(secrets_never_show)
