"""A first-time user signs in, sees the service's categories on the dashboard, and signs out:
the real `tolvana` window against the scripted service as its own process.

    run-e2e.sh test_foundation_login.py PATH/TO/tolvana PATH/TO/tolvana-scripted-server
"""

import json
import struct
import subprocess
import sys
import zlib

from e2e_person import settled_on_login, type_secret
from e2e_stack import free_port
from tolvana_e2e import (App, E2EError, ScriptedService, artefacts_dir, check, click, describe, find, find_all, press, run,
                         screenshot, type_into, wait_until, wait_until_absent, wait_until_present)

APP_BINARY = sys.argv[1]
SERVER_BINARY = sys.argv[2]

EMAIL = "jo.ann+qa@example.com"
PASSWORD = "s3cret! pass&x=1"
# The form encoding of the two fields, in their order: "+", "@", "!", "&" and "=" are escaped, a
# space becomes "+".
LOGIN_BODY = "email=jo.ann%2Bqa%40example.com&password=s3cret%21+pass%26x%3D1"
TOKEN = "tok-e2e-1"

CATEGORY_NAMES = ["Pumps", "Valves", "Conveyor Belts"]
# The picture of "Pumps" is a flat colour that appears nowhere else on the dashboard, so that the
# screenshot shows whether it was drawn.
PICTURE_RGB = (255, 0, 255)
DASHBOARD_TEXTS = ["Categories", "Profile", "My Profile", "My Products", "My Orders", "Legal", "Terms & Condition",
                   "FAQs"]


def png(width: int, height: int, rgb: tuple) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def script(port: int) -> dict:
    return {"routes": [
        {"method": "POST", "path": "/api/auth/login",
         "body": {"data": {"id": 7, "name": "Jo Ann", "email": EMAIL}, "token": TOKEN}},
        {"method": "GET", "path": "/api/categories", "body": {"data": [
            {"id": 1, "name": "Pumps", "slug": "pumps", "photo": f"http://127.0.0.1:{port}/media/pumps.png"},
            {"id": 2, "name": "Valves", "slug": "valves", "photo": None},
            {"id": 3, "name": "Conveyor Belts", "slug": "conveyor-belts", "photo": None},
        ]}},
        {"method": "GET", "path": "/media/pumps.png", "contentType": "image/png", "bodyFile": "pumps.png"},
        {"method": "GET", "path": "/api/auth/logout", "body": {"data": None}},
    ]}


def start_service() -> ScriptedService:
    """The picture's URL names the service's own port, so the port is chosen before the service
    starts; if another process takes it in between, try another."""
    (artefacts_dir() / "pumps.png").write_bytes(png(48, 48, PICTURE_RGB))
    script_path = artefacts_dir() / "login-script.json"
    last_error = None
    for _ in range(5):
        port = free_port()
        script_path.write_text(json.dumps(script(port), indent=1))
        service = ScriptedService(SERVER_BINARY, str(script_path))
        service.argv += ["--port", str(port)]
        try:
            return service.start()
        except E2EError as error:
            last_error = error
    raise E2EError(f"the scripted service did not start: {last_error}")


def header(request: dict, name: str):
    values = [value for key, value in request["headers"] if key.lower() == name]
    return values[0] if len(values) == 1 else values or None


def index_of(requests: list, method: str, target: str, after: int = -1) -> int:
    return next((i for i, r in enumerate(requests) if i > after and r["method"] == method and r["target"] == target), -1)


def picture_pixels(path) -> int:
    colour = "#%02X%02X%02X" % PICTURE_RGB
    counted = subprocess.run(["convert", str(path), "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque",
                              colour, "-format", "%[fx:round(mean*w*h)]", "info:"],
                             capture_output=True, text=True, check=True).stdout
    return int(counted.strip())


def first_sign_in_and_out():
    with start_service() as service, \
            App([APP_BINARY], env={"TOLVANA_API_BASE_URL": service.api_base_url}) as app:
        root = app.accessible("Tolvana")
        window = app.window_id()

        # Fresh installation: the start check forwards to the dashboard, which finds no token,
        # asks for the categories anyway and sends the user back to a new login screen.
        service.wait_for_request("GET", "/api/categories")
        settled_on_login(app, root, "the login screen after the start-up bounce")
        check(not any(r["target"] == "/api/auth/login" for r in service.requests()), "nothing signed in by itself")
        screenshot("01-login", window)

        # The back guard holds the user on the login screen.
        press("Escape", window_id=window)
        wait_until_present(root, "label", "You must login.")
        check(len(find_all(root, "text", "Email Address")) == 1, f"still on the login screen:\n{describe(root)}")
        screenshot("02-back-refused", window)
        wait_until_absent(root, "label", "You must login.")

        type_into(find(root, "text", "Email Address"), EMAIL, window)
        # The field shows only its mask to the accessibility tree.
        type_secret(find(root, "password text"), PASSWORD, window)
        requests_before = len(service.requests())
        click(find(root, "push button", "Sign In"), window)

        for text in DASHBOARD_TEXTS + CATEGORY_NAMES:
            wait_until_present(root, "label", text)
        for button in ("New", "Logout"):
            wait_until_present(root, "push button", button)
        check(not find_all(root, "text", "Email Address"), f"the login screen is covered:\n{describe(root)}")

        login = service.wait_for_request("POST", "/api/auth/login")
        requests = service.requests()
        login_at = index_of(requests, "POST", "/api/auth/login")
        check(login_at >= requests_before, "the sign-in request follows the press")
        check(login["body"] == LOGIN_BODY, f"the form body is {LOGIN_BODY!r}, got {login['body']!r}")
        check(header(login, "content-type") == "application/x-www-form-urlencoded; charset=utf-8",
              f"form content type: {login['headers']}")
        check(header(login, "accept") == "application/json" and header(login, "authorization") is None,
              f"the sign-in is not authenticated: {login['headers']}")
        check(sum(r["target"] == "/api/auth/login" for r in requests) == 1, "one press, one sign-in request")
        wait_until(lambda: index_of(service.requests(), "GET", "/api/categories", after=login_at) >= 0,
                   "the dashboard's categories request after the sign-in")
        categories = service.requests()[index_of(service.requests(), "GET", "/api/categories", after=login_at)]
        check(header(categories, "accept") == "application/json" and header(categories, "authorization") is None,
              f"the categories request carries only accept: {categories['headers']}")
        service.wait_for_request("GET", "/media/pumps.png")

        def dashboard_with_picture():
            shot = screenshot("03-dashboard", window)
            return picture_pixels(shot) >= 200
        wait_until(dashboard_with_picture, "the picture of 'Pumps' to show on the dashboard")

        logout_from = len(service.requests())
        click(find(root, "push button", "Logout"), window)
        logout = service.wait_for_request("GET", "/api/auth/logout")
        check(index_of(service.requests(), "GET", "/api/auth/logout") >= logout_from, "the logout follows the press")
        # The token kept from the sign-in authenticates the logout, unchanged, before accept.
        names = [key.lower() for key, _ in logout["headers"] if key.lower() in ("authorization", "accept")]
        check(header(logout, "authorization") == TOKEN and names == ["authorization", "accept"],
              f"logout headers: {logout['headers']}")
        settled_on_login(app, root, "the login screen after the logout")
        screenshot("04-signed-out", window)
        app.check_alive()


run(first_sign_in_and_out)
