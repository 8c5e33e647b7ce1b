"""Proves the end-to-end harness on its practice window: find, type, click, read, wait for a
node to appear and disappear, press keys, take a screenshot, capture a launched URL.

    run-e2e.sh harness_selftest.py PATH/TO/tolvana-e2e-selftest-app PATH/TO/tolvana-scripted-server
"""

import http.client
import json
import subprocess
import sys
import time
import urllib.error
import urllib.request

from tolvana_e2e import (App, E2EError, ScriptedService, artefacts_dir, click, describe, find, find_all, launched_urls, press,
                         run, screenshot, text_of, type_into, wait_for_launch, wait_for_text, wait_until_absent,
                         wait_until_present)

APP_BINARY = sys.argv[1]
SERVER_BINARY = sys.argv[2]
EMAIL = "jo.ann+qa@example.com"
PASSWORD = "s3cret! pass"


def check(condition, message):
    if not condition:
        raise E2EError(message)


def harness_selftest():
    with App([APP_BINARY], name="tolvana-e2e-selftest") as app:
        root = app.accessible()
        window = app.window_id()
        find(root, "frame", "Tolvana E2E Self-Test")

        email = find(root, "text", "Email Address")
        check(email.description == "you@example.com", f"placeholder is the description, got {email.description!r}")
        check(text_of(email) == "", "the field starts empty")
        type_into(email, EMAIL, window)

        sign_in = find(root, "push button", "Sign In")
        check(not find_all(root, "label", f"Signed in as {EMAIL}"), "nothing is shown before the click")
        click(sign_in, window)
        wait_until_present(root, "label", f"Signed in as {EMAIL}")
        shot = screenshot("signed-in", window)
        check_picture(shot, "480x360")

        # Keys go to the focused field: select all and delete, then sign in again with nothing.
        click(email, window)
        press("ctrl+a", "BackSpace", window_id=window)
        wait_for_text(email, "")
        click(sign_in, window)
        wait_until_absent(root, "label", f"Signed in as {EMAIL}")
        wait_until_present(root, "label", "Signed in as ")

        # Password fields: found by role; the name set in QML is not exposed.
        passwords = find_all(root, "password text")
        check(len(passwords) == 2, f"two password fields expected:\n{describe(root)}")
        check(all(p.name == "" for p in passwords), "a password field's accessible name is empty in Qt 6.4")
        check(not find_all(root, name="Password"), "no node is named 'Password'")
        for field in passwords:
            type_into(field, PASSWORD, window)
        record_password_finding(passwords)

        # A wait that cannot succeed ends at its deadline and says what was visible.
        started = time.monotonic()
        try:
            find(root, "push button", "Register", timeout=1)
        except E2EError as error:
            check("push button 'Sign In'" in str(error), f"the failure lists what is visible: {error}")
            check(time.monotonic() - started < 10, "the failure comes at the deadline")
        else:
            raise E2EError("finding a button that does not exist succeeded")

        screenshot("screen")
    check(not app.running(), "the application is stopped when the block ends")

    # The launcher stand-ins record instead of opening.
    check(launched_urls() == [], "nothing launched yet")
    subprocess.run(["xdg-open", "mailto:sales@example.com"], check=True)
    subprocess.run(["sh", "-c", '"$BROWSER" "https://www.example.com/checkoutnow?token=T1"'], check=True)
    wait_for_launch("mailto:sales@example.com")
    check(launched_urls() == ["mailto:sales@example.com", "https://www.example.com/checkoutnow?token=T1"],
          f"launched in order: {launched_urls()}")


def scripted_service():
    """The fake service as its own process: scripted answers, and the requests it received."""
    script = artefacts_dir() / "selftest-script.json"
    script.write_text(json.dumps({"routes": [
        {"method": "GET", "path": "/api/categories", "body": {"data": [{"id": 1, "name": "Pumps", "slug": "pumps"}]}},
    ]}))
    with ScriptedService(SERVER_BINARY, str(script)) as service:
        # http.client sends header names as given (urllib would capitalise them).
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
        connection.request("GET", "/api/categories", headers={"accept": "application/json"})
        reply = connection.getresponse()
        check(reply.status == 200 and json.load(reply)["data"][0]["slug"] == "pumps", "the scripted body comes back")
        connection.close()
        try:
            urllib.request.urlopen(service.api_base_url + "auth/login", data=b"email=a", timeout=10)
        except urllib.error.HTTPError as error:
            check(error.code == 404, f"an unscripted path is answered 404, got {error.code}")
        else:
            raise E2EError("an unscripted path was answered with success")
        login = service.wait_for_request("POST", "/api/auth/login")
        check(login["body"] == "email=a", f"the logged body: {login}")
        categories = service.requests()[0]
        check(categories["target"] == "/api/categories", f"first logged request: {categories}")
        check(["accept", "application/json"] in categories["headers"], f"header case kept: {categories['headers']}")
    check(service.process.returncode == 0, f"the service stops cleanly on SIGTERM: {service.process.returncode}")


def all_tests():
    harness_selftest()
    scripted_service()


def check_picture(path, size):
    """The screenshot is a PNG of the window's size with more than a flat colour in it."""
    info = subprocess.run(["identify", "-format", "%m %wx%h %k", str(path)], capture_output=True, text=True,
                          check=True).stdout.split()
    check(info[0] == "PNG" and info[1] == size, f"{path} is {info}, expected PNG {size}")
    check(int(info[2]) > 16, f"{path} has only {info[2]} colours: the window did not render")


def record_password_finding(passwords):
    """Whether Accessible.passwordEdit hides a password field's content from the Text interface."""
    flagged, unflagged = (text_of(p) for p in passwords)
    note = (f"password field with Accessible.passwordEdit: true -> Text interface reads {flagged!r}\n"
            f"password field without it                       -> Text interface reads {unflagged!r}\n")
    hidden = flagged != PASSWORD
    note += ("passwordEdit HIDES the content\n" if hidden else
             "passwordEdit does NOT hide the content: it is readable in clear through AT-SPI\n")
    (artefacts_dir() / "password-field-finding.txt").write_text(note)
    print(note, end="")


if __name__ == "__main__":
    run(all_tests)
