"""A forgotten password, through the real stack: the real `tolvana` window against the real
`tolvana-server` writing its e-mail to a folder, driven through the accessibility tree and the
keyboard as a person would.

    run-e2e.sh test_e2e_recovery.py PATH/TO/tolvana PATH/TO/tolvana-server

An account made through the service; on the login screen "Forgot password?" → its address →
"Send code"; the code read from the message in the mail folder; the code and a new password
twice → "Set password" → the dashboard, signed in. The new password then signs in; the old one
no longer does.
"""

import email
import email.policy
import re
import sys
import tempfile
from pathlib import Path

from e2e_person import Shots, on_dashboard, settled_on_login, title_is, type_secret
from e2e_stack import Backend, close_window
from tolvana_e2e import (check, click, describe, find, find_all, is_focused, run, start_tolvana, text_of, type_into, type_text,
                         wait_until, wait_until_present)

APP_BINARY, SERVER_BINARY = sys.argv[1], sys.argv[2]
PERSON = {"name": "Ana Ruiz", "username": "ana_r", "phone": "3491234567", "email": "ana.ruiz+reset@example.com",
          "password": "Old pass of Ana 1"}
NEW_PASSWORD = "New pass of Ana 2"


def codes_in(mail_dir: Path, address: str, seen: set) -> list[str]:
    """The 8-digit codes of the messages to `address` not in `seen` (file names), oldest first."""
    codes = []
    for path in sorted(mail_dir.glob("*.eml")):
        if path.name in seen:
            continue
        message = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
        if address not in str(message["To"]):
            continue
        body = message.get_body(preferencelist=("plain",))
        found = re.findall(r"\b(\d{8})\b", body.get_content() if body else "")
        if found:
            codes.append(found[0])
    return codes


def recovery_walk(server: Backend, mail_dir: Path) -> None:
    shot = Shots()
    server.api("POST", "auth/register", form={**{k: PERSON[k] for k in ("name", "username", "phone", "email")},
                                              "password": PERSON["password"],
                                              "password_confirmation": PERSON["password"]})
    categories = [c["name"] for c in server.api("GET", "categories")["data"]]
    # The registration's own message (a confirmation code) is not the one this walk waits for.
    wait_until(lambda: codes_in(mail_dir, PERSON["email"], set()), "the registration's message", 30)
    seen = {p.name for p in mail_dir.glob("*.eml")}

    app, root, window = start_tolvana(APP_BINARY, env=server.app_environment(), name="tolvana-recovery")
    settled_on_login(app, root, "the login screen of a fresh installation")
    click(find(root, "push button", "Forgot password?"), window)
    # Once the login screen has gone: its own address field shows until then.
    wait_until(lambda: title_is(root, "Reset password") and not find_all(root, "push button", "Sign In"),
               "the screen for a new password", visible=lambda: describe(root))
    field = wait_until_present(root, "text", "Email Address")
    wait_until_present(root, "push button", "Send code")
    shot("forgot-password", window)
    # The address field has the keyboard from the start: typed without a click.
    wait_until(lambda: is_focused(field), "the address field to have the focus", visible=lambda: describe(root))
    type_text(PERSON["email"], window)
    wait_until(lambda: text_of(field) == PERSON["email"], "the address typed into its field",
               visible=lambda: repr(text_of(field)))
    click(find(root, "push button", "Send code"), window)

    code_field = wait_until_present(root, "text", "Code")
    codes = wait_until(lambda: codes_in(mail_dir, PERSON["email"], seen), "the message with the reset code", 30)
    shot("code-sent", window)
    type_into(code_field, codes[-1], window)
    passwords = find_all(root, "password text")
    names = sorted(p.name for p in passwords)
    check(names == ["Confirm New Password", "New Password"],
          f"the new password and its confirmation, named by their labels: {names}\n{describe(root)}")
    for p in passwords:
        type_secret(p, NEW_PASSWORD, window)
    click(find(root, "push button", "Set password"), window)

    on_dashboard(root, categories)
    check(find_all(root, "push button", "Logout"), "signed in on the dashboard")
    shot("dashboard", window)
    # The new password is the account's; the old one is not.
    server.sign_in(PERSON["email"], NEW_PASSWORD)
    old = server.http("POST", "/api/auth/login", form={"email": PERSON["email"], "password": PERSON["password"]})
    check(old.status == 401, f"the old password no longer signs in: {old.status}")

    close_window(window)
    status = app.wait_for_exit()
    check(status == 0, f"closing the window ends the app normally, got status {status}")


def recovery_on_sqlite():
    with tempfile.TemporaryDirectory(prefix="tolvana-recovery-") as tmp:
        mail_dir = Path(tmp) / "mail"
        mail_dir.mkdir()
        with Backend(SERVER_BINARY, Path(tmp) / "data", extra=["--mail-dir", str(mail_dir), "--mail-from", "Tolvana <no-reply@example.com>"]) as server:
            server.command("migrate")
            server.command("seed", "--password-cost", "min", "--allow-test-settings")
            server.start()
            recovery_walk(server, mail_dir)


if __name__ == "__main__":
    run(recovery_on_sqlite)
