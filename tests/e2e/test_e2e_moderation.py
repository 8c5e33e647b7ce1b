"""A report, from the buyer's window to the seller's, through the real stack: the real `tolvana`
window against the real `tolvana-server`, with the staff console in headless Chromium.

    run-e2e.sh test_e2e_moderation.py PATH/TO/tolvana PATH/TO/tolvana-server

A buyer finds a published listing through the search field, opens it and reports it with
"Report listing" (a reason and details typed with the keyboard); a moderator sees the report on
the console's Reports page and takes the listing down with a reason; the seller, signed in in
the same window, finds it "Rejected" on My Products and reads the moderator's reason there.

Exit 77 (skipped) without Chromium, its driver or Selenium.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "console"))
import test_console as console  # noqa: E402  (exits 77 without Selenium)
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

import pyatspi  # noqa: E402
from e2e_person import Shots, on_dashboard, settled_on_login, sign_in, tappable, title_is  # noqa: E402
from e2e_stack import Backend  # noqa: E402
from tolvana_e2e import (artefacts_dir, check, click, describe, find, find_all, is_focused, press, run,  # noqa: E402
                         start_tolvana, type_text, wait_until, wait_until_present)

APP_BINARY, SERVER_BINARY = sys.argv[1], sys.argv[2]
PASSWORD = "Pass of the walk 1"
SELLER = {"name": "Sven Berg", "username": "sven_b", "phone": "4791234567", "email": "sven@example.com"}
BUYER = {"name": "Ola Nordmann", "username": "ola_n", "phone": "4799876543", "email": "ola@example.com"}
MODERATOR = {"name": "Mia Vakt", "username": "mia_v", "phone": "4791112223", "email": "mia@example.com"}
LISTING = {"name": "Tungsten carbide inserts", "currency": "EUR", "price": "40", "unit": "box", "selling": "Sell",
           "market": "Europe", "origin": "Sweden", "body": "Unused inserts, pay by wire before shipping."}
DETAILS = "Asks for payment outside the marketplace."
NOTE = "Payment outside the marketplace."
REASON = "Suspected scam: " + NOTE  # the console's reason, then the moderator's words


def register(server: Backend, person: dict) -> str:
    server.api("POST", "auth/register", form={**person, "password": PASSWORD, "password_confirmation": PASSWORD})
    return server.sign_in(person["email"], PASSWORD)


def report_in_the_window(server: Backend, root, window: str, shot: Shots, slug: str) -> None:
    """The buyer's part: search, open the listing, report it."""
    field = find(root, "text", "Search listings")
    click(field, window)
    type_text("Tungsten", window)
    wait_until(lambda: title_is(root, "Search"), "the search results", visible=lambda: describe(root))
    click(tappable(root, LISTING["name"]), window)
    wait_until(lambda: title_is(root, LISTING["name"]), "the listing", visible=lambda: describe(root))
    click(wait_until_present(root, "push button", "Report listing"), window)
    wait_until_present(root, "label", "What is wrong with it?")
    # The first reason has the keyboard once the dialog is up: three Downs move to "Contact
    # details wrong or misused", Space chooses it.
    first = wait_until_present(root, "radio button", "Spam or a scam")
    wait_until(lambda: is_focused(first), "the first reason focused", visible=lambda: describe(root))
    press("Down", "Down", "Down", window_id=window)
    contact = find(root, "radio button", "Contact details wrong or misused")
    wait_until(lambda: is_focused(contact), "the fourth reason focused", visible=lambda: describe(root))
    press("space", window_id=window)
    wait_until(lambda: contact.getState().contains(pyatspi.STATE_CHECKED), "the reason chosen",
               visible=lambda: describe(root))
    click(find(root, "text", "Details (optional)"), window)
    type_text(DETAILS, window)
    shot("report-dialog", window)
    click(find(root, "push button", "Send"), window)
    wait_until_present(root, "label", "Thank you. Our moderators will look at it.")
    wait_until(lambda: not find_all(root, "label", "What is wrong with it?"), "the dialog closed",
               visible=lambda: describe(root))
    shot("reported", window)


def take_down_in_the_console(server: Backend, artefacts: Path) -> None:
    """The moderator's part, in a browser: the report on Reports, taken down with a reason."""
    with tempfile.TemporaryDirectory(prefix="tolvana-moderation-browser-") as profile:
        driver = console.browser(Path(profile))
        try:
            driver.get(server.origin + "/admin/login")
            driver.find_element(By.ID, "email").send_keys(MODERATOR["email"])
            console.press(driver, Keys.TAB)
            console.press(driver, PASSWORD)
            console.press(driver, Keys.ENTER)
            console.wait_for(driver, lambda d: "/admin/queue" in d.current_url, "the queue after signing in")
            driver.get(server.origin + "/admin/reports")
            console.wait_for(driver, lambda d: LISTING["name"] in d.page_source, "the report on Reports")
            check(DETAILS in driver.page_source, "the buyer's details on Reports")
            console.screenshot(driver, artefacts, "moderation-reports")
            reason = driver.find_element(By.CSS_SELECTOR, "form input[value=take_down] ~ label select[name=reason]")
            reason.send_keys("Suspected")
            console.press(driver, Keys.TAB)
            console.press(driver, NOTE)
            console.press(driver, Keys.ENTER)
            console.wait_for(driver, lambda d: f"Took down {LISTING['name']}." in console.status_text(d),
                             "the take-down")
            console.screenshot(driver, artefacts, "moderation-taken-down")
        finally:
            driver.quit()


def moderation_walk(server: Backend) -> None:
    shot = Shots()
    seller = register(server, SELLER)
    buyer = register(server, BUYER)
    register(server, MODERATOR)
    server.command("grant-role", MODERATOR["email"], "moderator")
    categories = server.api("GET", "categories")["data"]
    slug = server.api("POST", "products/new", seller,
                      form={**LISTING, "category": str(categories[0]["id"])})["data"]["slug"]
    server.command("approve", slug)
    category_names = [c["name"] for c in categories]

    app, root, window = start_tolvana(APP_BINARY, env=server.app_environment(), name="tolvana-moderation")
    settled_on_login(app, root, "the login screen")
    sign_in(root, window, BUYER["email"], PASSWORD)
    on_dashboard(root, category_names)
    report_in_the_window(server, root, window, shot, slug)

    take_down_in_the_console(server, artefacts_dir())
    check(server.http("GET", f"/api/products/{slug}", buyer).status == 404, "a taken-down listing is still shown")

    # The seller, in the same window: the listing reads "Rejected", and its entry tells why.
    press("Escape", window_id=window)
    wait_until(lambda: title_is(root, "Search"), "the results again", visible=lambda: describe(root))
    press("Escape", window_id=window)
    on_dashboard(root, category_names)
    click(find(root, "push button", "Logout"), window)
    settled_on_login(app, root, "the login screen after the buyer's logout")
    sign_in(root, window, SELLER["email"], PASSWORD)
    on_dashboard(root, category_names)
    click(tappable(root, "My Products"), window)
    wait_until(lambda: title_is(root, "My Products"), "the My Products screen", visible=lambda: describe(root))
    entry = wait_until_present(root, "list item", LISTING["name"])
    wait_until_present(root, "label", "Rejected")
    check(not find_all(root, "label", "Published") and not find_all(root, "label", "Waiting approval"),
          f"the taken-down listing reads neither published nor waiting:\n{describe(root)}")
    click(find(entry, "push button", "Why it was rejected"), window)
    wait_until_present(root, "label", REASON)
    shot("my-products-rejected", window)


if __name__ == "__main__":
    def main():
        with tempfile.TemporaryDirectory(prefix="tolvana-e2e-moderation-") as tmp, \
                Backend(SERVER_BINARY, Path(tmp) / "server") as server:
            server.seed()
            server.start()
            moderation_walk(server)
    run(main)
