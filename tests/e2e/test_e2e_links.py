"""One window per session, tolvana:// links and the way back from the checkout: the real `tolvana`
window against the real `tolvana-server`, both programs of the test on a private session bus.

    run-e2e.sh test_e2e_links.py PATH/TO/tolvana PATH/TO/tolvana-server

1. the first window owns the application id's name on the bus; a second `tolvana
   tolvana://listing/SLUG` hands the link over and exits at once, and the window, still on the
   login screen, opens the listing once the user has signed in;
2. the checkout walk: "Seller Info" with too few tokens, a top-up opens the checkout page (the
   browser); the user goes to the browser, pays on the server's local checkout page, whose answer
   leads back with "Back to Tolvana", and comes back to the window: the open sheet shows the new
   balance and "Purchase", which buys the contact in the same sheet;
3. the page's "Back to Tolvana" link as the desktop opens it (`tolvana tolvana://payment/ID`):
   the running window says "12 tokens added." in its message bar;
4. with no window running, the launcher's way (D-Bus activation): Open on the application id's
   name starts the program its service file names, which answers once its window is up.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

import pyatspi

from e2e_person import Shots, check, click_in_view, settled_on_login, sign_in, tappable, title_is, wait_for_launch_matching
from e2e_stack import Backend
from tolvana_e2e import (App, SessionBus, click, describe, find, find_all, focus_window, launched_urls, run,
                         type_into, wait_until, wait_until_present)

APP_BINARY, SERVER_BINARY = sys.argv[1:3]
APP_ID = "com.tolvana.Tolvana"
PERSON = {"name": "Lena Brandt", "username": "lena_b", "phone": "4930555111", "email": "lena.links@example.com",
          "password": "Links-test pass 3"}
TOKENS = "12"


def browser_window() -> str:
    """The stand-in browser's window (xmessage sets no process id on its window: found by class)."""
    def search():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage"], capture_output=True,
                               text=True).stdout.split()
        return found[0] if found else None
    return wait_until(search, "the stand-in browser's window")


def window_active(root) -> bool:
    """Whether the application's window is the active one, as the accessibility tree says."""
    frames = find_all(root, "frame")
    return bool(frames) and frames[0].getState().contains(pyatspi.STATE_ACTIVE)


def root_of_pid(pid: int):
    """The accessibility tree of the program with this process id (waits for it)."""
    def find_app():
        for node in pyatspi.Registry.getDesktop(0):
            if node is not None and node.get_process_id() == pid and node.childCount > 0:
                return node
        return None
    return wait_until(find_app, f"the window of process {pid} in the accessibility tree")


def stop_pid(pid: int) -> None:
    """Ends a program the test had started through the bus (not a child of the test)."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    wait_until(lambda: not Path(f"/proc/{pid}").exists() or "Z" in Path(f"/proc/{pid}/stat").read_text().split()[2],
               f"process {pid} to end")


def second_start(bus: SessionBus, env: dict, link: str, name: str) -> None:
    """`tolvana LINK` while the window runs: it hands the link over and ends by itself."""
    second = App([APP_BINARY, link], env=env, name=name).start()
    status = second.wait_for_exit()
    check(status == 0, f"the second start ends normally, got status {status}:\n{second.output()}")
    check(bus.has_name(APP_ID), "the first window still owns the application id")


def links_and_the_way_back() -> None:
    shot = Shots()
    with tempfile.TemporaryDirectory() as services:
        # The service file as the package installs it, naming the program under test.
        (Path(services) / f"{APP_ID}.service").write_text(f"[D-BUS Service]\nName={APP_ID}\nExec={APP_BINARY}\n")
        walk(shot, services)


def walk(shot: Shots, services: str) -> None:
    with tempfile.TemporaryDirectory() as data, Backend(SERVER_BINARY, Path(data)) as server, \
            SessionBus(service_dirs=[services]) as bus:
        server.seed()
        server.start()
        server.api("POST", "auth/register", form={**PERSON, "password_confirmation": PERSON["password"]})
        # An offer to sell whose contact costs tokens the new user does not have.
        listing = next(p for c in server.api("GET", "categories")["data"]
                       for p in server.api("GET", "categories/" + c["slug"])["data"]["products"]
                       if p["selling"] == 1 and 0 < p["required_tokens"] <= int(TOKENS))
        env = {**server.app_environment(), **bus.environment}

        # 1. The first window owns the name; a link handed over before the sign-in waits for it.
        app = App([APP_BINARY], env=env, name="tolvana-first").start()
        root, window = app.accessible("Tolvana"), app.window_id()
        bus.wait_for_name(APP_ID)
        settled_on_login(app, root, "the login screen")
        second_start(bus, env, "tolvana://listing/" + listing["slug"], "tolvana-second-listing")
        settled_on_login(app, root, "the login screen, the link waiting for the sign-in")
        sign_in(root, window, PERSON["email"], PERSON["password"])
        wait_until(lambda: title_is(root, listing["name"]), "the listing the link named, after the sign-in",
                   visible=lambda: describe(root))
        wait_until_present(root, "push button", "Copy link")
        shot("listing-from-link", window)

        # 2. Too few tokens: the top-up hands the checkout page to the browser.
        click_in_view(root, find(root, "push button", "Seller Info"), window)
        wait_until_present(root, "label", "You have: 0")
        type_into(find(root, "text", "Amount of tokens"), TOKENS, window)
        launched_before = len(launched_urls())
        click(find(root, "push button", "Purchase"), window)
        checkout_url = wait_for_launch_matching(re.escape(server.origin) + r"/checkoutnow\?token=[A-Za-z0-9._~%+-]+",
                                                after=launched_before)
        checkout_token = urllib.parse.parse_qs(urllib.parse.urlsplit(checkout_url).query)["token"][0]

        # The user is in the browser (another window has the focus) and pays there.
        with App(["xmessage", "-geometry", "+0+0", "The checkout page"], name="browser"):
            focus_window(browser_window())
            wait_until(lambda: not window_active(root), "the window to give up the focus",
                       visible=lambda: describe(root))
            paid = server.http("POST", "/checkoutnow/pay", form={"token": checkout_token})
            check(paid.status == 200 and "Payment complete" in paid.text(), f"the payment is confirmed: {paid.text()}")
            back = re.search(r'href="(tolvana://payment/\d+)">Back to Tolvana<', paid.text())
            check(back is not None, f"the page leads back to Tolvana:\n{paid.text()}")
            # Back in the window: the same sheet shows the new balance and buys the contact.
            focus_window(window)
            wait_until_present(root, "label", f"You have: {TOKENS}")
            check(find_all(root, "label", f"Required Tokens: {listing['required_tokens']}"),
                  f"the same sheet is still up:\n{describe(root)}")
            shot("sheet-after-checkout", window)
            click(wait_until_present(root, "push button", "Purchase"), window)
            wait_until_present(root, "push button", "Thanks for your purchase.\n\nReopen this modal to see your info.")
            shot("sheet-thanks", window)

            # 3. The page's link, as the desktop opens it: the window tells what came of the payment.
            focus_window(browser_window())
            second_start(bus, env, back.group(1), "tolvana-second-payment")
            wait_until_present(root, "label", f"{TOKENS} tokens added.")
            shot("payment-link", window)
        app.stop()

        # 4. Nothing runs: the launcher's Open starts the program by its service file.
        wait_until(lambda: not bus.has_name(APP_ID), "the application id's name to be free")
        settings = ", ".join(f"'{k}': '{v}'" for k, v in server.app_environment().items())
        bus.call("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                 "org.freedesktop.DBus.UpdateActivationEnvironment", "{" + settings + "}")
        opened = bus.call("--dest", APP_ID, "--object-path", "/com/tolvana/Tolvana", "--method",
                          "org.freedesktop.Application.Open", f"['tolvana://listing/{listing['slug']}']", "{}")
        owner = bus.call("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID)
        started = re.search(r"\(uint32 (\d+),\)", owner.stdout)
        try:
            check(opened.returncode == 0, f"the activated program takes the link: {opened.stdout}{opened.stderr}")
            check(started is not None, f"the activated program owns the name: {owner.stdout}{owner.stderr}")
            activated = wait_until_present(root_of_pid(int(started.group(1))), "push button")
            check(activated is not None, "the activated program shows its window")
        finally:
            if started:
                stop_pid(int(started.group(1)))


run(links_and_the_way_back)
