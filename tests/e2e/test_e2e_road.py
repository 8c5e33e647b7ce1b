"""A new user's road through the whole product: the real `tolvana` window against the real
`tolvana-server` (seeded demo data and a few thousand generated listings, so that every category
holds more than one page), driven only through the accessibility tree, the keyboard and
the mouse, with a screenshot of every screen.

    run-e2e.sh test_e2e_road.py PATH/TO/tolvana PATH/TO/tolvana-server sqlite|postgresql

1. fresh installation: the login screen; "Sign Up" → register → the dashboard with the seeded
   categories;
2. a category → a "Sell" listing → "Seller Info": too few tokens, so "EUR", 10, "Purchase" → the
   checkout page is handed to the browser; the payment is confirmed on the server's checkout page
   as the browser would;
3. close and raise the sheet → "Purchase" → the thanks text; close and raise → the owner's contact;
   "Call" and "Send Email" hand tel: and mailto: URLs to the desktop;
4. "My Orders" lists the contact with its expiry and opens the listing;
5. "New" → a listing posted → "My Products" shows it "Waiting approval"; `tolvana-server approve`
   → a new "My Products" shows it "Published" and opens it;
6. the profile edited, and the change there when it is opened again;
7. "Logout" → the login screen; the app restarted → still the login screen; signed in again →
   the dashboard.

With "postgresql" the server stores everything in a throwaway PostgreSQL cluster that this script
starts and stops; without PostgreSQL binaries that run is skipped (exit status 77).
"""

import html
import re
import sys
import tempfile
import urllib.parse
from pathlib import Path

from e2e_person import (Shots, back, bring_into_view, check, click_in_view, close_sheet, on_dashboard, scroll_to, settled_on_login,
                        sign_in, sign_up, tappable, title_is, wait_for_launch_matching)
from e2e_stack import Backend, PostgresCluster, close_window
from tolvana_e2e import (E2EError, artefacts_dir, click, describe, find, find_all, launched_urls, run, start_tolvana, text_of,
                         type_into, wait_for_text, wait_until, wait_until_absent, wait_until_present)

SKIPPED = 77

PERSON = {
    "name": "Mira Kovac",
    "username": "mira_k",
    "phone": "4930123456",
    "email": "mira.kovac+road@example.com",
    "password": "Road-test pass 7",
}
TOP_UP = {"currency": "EUR", "tokens": "10"}
# Generated listings beside the demo data: every category holds more than one page (500).
GENERATED = 3500
LISTING = {"name": "Copper cathodes 99.99%", "market": "Central Europe", "price": "8450", "unit": "Tons",
           "body": "Grade A copper cathodes, LME registered brands, monthly lots."}
ABOUT = "Buyer of non-ferrous metals for a foundry."
COUNTRY = "Slovenia"
SUBJECT = "Contact%20from%20Tolvana%20App"


def road(server: Backend, app_binary: str, listings: int = 0) -> None:
    """The whole road. `server` is a backend not started yet, or anything with the same calls
    (seed, start, api, http, sign_in, command, origin, app_environment); `listings` generated
    listings are added to the demo data."""
    shot = Shots()
    seeded = server.seed()
    check("demo account:" in seeded, f"the seed names the demo account:\n{seeded}")
    if listings:
        server.command("seed", "--listings", str(listings), "--password-cost", "min", "--allow-test-settings")
    server.start()
    categories = server.api("GET", "categories")["data"]
    category_names = [c["name"] for c in categories]
    check(len(category_names) >= 3, f"the seed adds categories: {category_names}")
    env = server.app_environment()

    app, root, window = start_tolvana(app_binary, env=env, name="tolvana-1")

    # 1. A fresh installation opens on the login screen, and "Sign Up" leads to the registration.
    settled_on_login(app, root, "the login screen of a fresh installation")
    shot("login", window)
    click(find(root, "push button", "Sign Up"), window)
    wait_until_present(root, "text", "Full Name")
    shot("register", window)
    sign_up(root, window, **PERSON)
    on_dashboard(root, category_names)
    wait_until_absent(root, "text", "Full Name")
    shot("dashboard", window)
    # Another client of the same account: it reads what the service holds, never the app's token.
    observer = server.sign_in(PERSON["email"], PERSON["password"])
    check(server.api("POST", "auth/user", observer)["data"]["username"] == PERSON["username"],
          "the registration reached the service")

    # 2. A category, one of its offers to sell, and the contact sheet with too few tokens.
    # One the screen shows at once (the first rows) and names no other listing of the page does.
    category, listing = next((c, p) for c in categories
                             for page in [server.api("GET", "categories/" + c["slug"])["data"]["products"]]
                             for p in page[:4]
                             if p["selling"] == 1 and [q["name"] for q in page].count(p["name"]) == 1)
    required = listing["required_tokens"]
    check(0 < required <= int(TOP_UP["tokens"]), f"the seeded listing costs at most the top-up: {listing}")
    click(tappable(root, category["name"]), window)
    wait_until(lambda: title_is(root, category["name"]), f"the category screen titled {category['name']!r}",
               visible=lambda: describe(root))
    tile = tappable(root, listing["name"])
    shot("category", window)
    click(tile, window)
    wait_until(lambda: title_is(root, listing["name"]), "the listing's screen", visible=lambda: describe(root))
    info = wait_until_present(root, "push button", "Seller Info")
    check(not find_all(root, "push button", "Contact actions"), "no contact menu before the contact is bought")
    shot("listing", window)

    click_in_view(root, info, window)
    wait_until_present(root, "label", f"Required Tokens: {required}")
    wait_until_present(root, "label", "You have: 0")
    wait_until_present(root, "label", "Buy Tokens:")
    shot("sheet-top-up", window)
    choose(root, window, find(root, "combo box", "Currency"), TOP_UP["currency"])
    amount = find(root, "text", "Amount of tokens")
    type_into(amount, TOP_UP["tokens"], window)
    launched_before = len(launched_urls())
    click(find(root, "push button", "Purchase"), window)
    checkout_url = wait_for_launch_matching(re.escape(server.origin) + r"/checkoutnow\?token=[A-Za-z0-9._~%+-]+",
                                            after=launched_before)
    shot("sheet-checkout-opened", window)
    check(find_all(root, "label", "Buy Tokens:"), "the sheet stays open after the checkout page is opened")
    checkout_token = urllib.parse.parse_qs(urllib.parse.urlsplit(checkout_url).query)["token"][0]

    # The browser shows the server's checkout page for this payment; "Pay" confirms it.
    page = server.http("GET", "/checkoutnow?token=" + urllib.parse.quote(checkout_token, safe=""))
    page_text = html.unescape(page.text())
    check(page.status == 200, f"the checkout page opens: {page.status}")
    for expected in (listing["name"], f"{TOP_UP['tokens']} tokens", f"{TOP_UP['tokens']}.00 {TOP_UP['currency']}"):
        check(expected in page_text, f"the checkout page shows {expected!r}:\n{page_text}")
    paid = server.http("POST", "/checkoutnow/pay", form={"token": checkout_token})
    check(paid.status == 200 and "Payment complete" in paid.text(), f"the payment is confirmed: {paid.text()}")
    check(server.api("POST", "auth/user", observer)["unusedTokens"] == int(TOP_UP["tokens"]),
          "the payment credited the tokens")

    # 3. Closing and raising the sheet asks the service again: the new balance buys the contact.
    close_sheet(root, window)
    click_in_view(root, find(root, "push button", "Seller Info"), window)
    wait_until_present(root, "label", f"You have: {TOP_UP['tokens']}")
    check(not find_all(root, "label", "Buy Tokens:"), "no top-up once the balance covers the contact")
    purchase = wait_until_present(root, "push button", "Purchase")
    shot("sheet-purchase", window)
    click(purchase, window)
    thanks = "Thanks for your purchase.\n\nReopen this modal to see your info."
    wait_until_present(root, "push button", thanks)
    shot("sheet-thanks", window)
    owner = server.api("GET", "products/" + urllib.parse.quote(listing["slug"], safe=""), observer)
    check(owner["userHasPurchasedAlready"] is True, f"the service records the purchase: {owner}")
    check(owner["unusedTokens"] == int(TOP_UP["tokens"]) - required, f"the contact cost {required} tokens: {owner}")
    user = owner["data"]["user"]
    close_sheet(root, window)
    wait_until_present(root, "push button", "Contact actions")
    click_in_view(root, find(root, "push button", "Seller Info"), window)
    contact_lines = [f"Name: {user['name']}", f"Email: {user['email']}", f"Phone: {user['phone'] or ''}",
                     f"Country: {user['country'] if user['country'] is not None else '-'}",
                     f"About: {user['about'] if user['about'] is not None else '-'}"]
    for line in contact_lines:
        wait_until_present(root, "label", line)
    check(not find_all(root, "label", f"You have: {owner['unusedTokens']}"), "no balance line over the contact")
    shot("sheet-contact", window)
    close_sheet(root, window)

    check(user["phone"] and user["email"], f"the seeded owner has a phone and an e-mail address: {user}")
    launched_before = len(launched_urls())
    menu_entry(root, window, "Call")
    wait_for_launch_matching(re.escape("tel:" + urllib.parse.quote(user["phone"], safe="+")), after=launched_before)
    launched_before = len(launched_urls())
    menu_entry(root, window, "Send Email")
    wait_for_launch_matching(re.escape(f"mailto:{urllib.parse.quote(user['email'], safe='@+')}?subject={SUBJECT}"),
                             after=launched_before)
    shot("listing-contact-held", window)

    # 4. "My Orders" lists the contact with its expiry and opens the listing.
    back(root, window, lambda: title_is(root, category["name"]), "the category screen again")
    back(root, window, lambda: title_is(root, "Tolvana"), "the dashboard again")
    purchases = server.api("GET", "purchases", observer)["data"]
    check(len(purchases) == 1 and purchases[0]["product"]["slug"] == listing["slug"], f"one purchase: {purchases}")
    click(tappable(root, "My Orders"), window)
    wait_until(lambda: title_is(root, "My Orders"), "the My Orders screen", visible=lambda: describe(root))
    entry = wait_until_present(root, "list item", listing["name"])
    wait_until_present(root, "label", "Expire On: " + purchases[0]["expire_date"])
    shot("my-orders", window)
    click(find(entry, "push button", "View product"), window)
    wait_until(lambda: title_is(root, listing["name"]), "the listing opened from My Orders",
               visible=lambda: describe(root))
    wait_until_present(root, "push button", "Contact actions")
    shot("listing-from-orders", window)
    back(root, window, lambda: title_is(root, "My Orders"), "My Orders again")
    back(root, window, lambda: title_is(root, "Tolvana"), "the dashboard again")

    # 5. A new listing waits for approval; once approved a new "My Products" shows it published.
    click(find(root, "push button", "New"), window)
    wait_until(lambda: title_is(root, "New Product"), "the new listing's form", visible=lambda: describe(root))
    wait_until_present(root, "label", "Add New Product")
    for label, key in (("Product Name", "name"), ("Market (Your primary market)", "market"), ("Price", "price"),
                       ("Unit", "unit")):
        type_into(find(root, "text", label), LISTING[key], window)
    description = find(root, "text", "Description")
    bring_into_view(root, description, window)
    type_into(description, LISTING["body"], window)
    first_category = wait_until_present(root, "combo box", "Category")
    shot("new-product", window)
    click(scroll_to(root, window, "push button", "Save"), window)
    wait_until_present(root, "alert", "Your product stored successfully.")
    shot("new-product-stored", window)
    on_dashboard(root, category_names)
    mine = server.api("GET", "products/my-products", observer)["data"]
    check(len(mine) == 1 and mine[0]["name"] == LISTING["name"] and mine[0]["active"] is False,
          f"the listing waits for approval: {mine}")
    check(mine[0]["category_id"] == categories[0]["id"] and mine[0]["selling"] == 1 and
          mine[0]["currency"] == "USD" and mine[0]["market"] == LISTING["market"],
          f"the form's defaults and texts were stored: {mine[0]} ({first_category.name})")

    click(tappable(root, "My Products"), window)
    wait_until(lambda: title_is(root, "My Products"), "the My Products screen", visible=lambda: describe(root))
    entry = wait_until_present(root, "list item", LISTING["name"])
    wait_until_present(root, "label", "Waiting approval")
    check(not find_all(root, "label", "Published"), "nothing is published yet")
    shot("my-products-waiting", window)
    server.command("approve", mine[0]["slug"])
    back(root, window, lambda: title_is(root, "Tolvana"), "the dashboard again")
    click(tappable(root, "My Products"), window)
    wait_until(lambda: title_is(root, "My Products"), "the My Products screen", visible=lambda: describe(root))
    entry = wait_until_present(root, "list item", LISTING["name"])
    wait_until_present(root, "label", "Published")
    shot("my-products-published", window)
    click(find(entry, "push button", "View product"), window)
    wait_until(lambda: title_is(root, LISTING["name"]), "the approved listing opened from My Products",
               visible=lambda: describe(root))
    wait_until_present(root, "push button", "Contact actions")  # the owner holds their own contact
    shot("own-listing", window)
    back(root, window, lambda: title_is(root, "My Products"), "My Products again")
    back(root, window, lambda: title_is(root, "Tolvana"), "the dashboard again")

    # 6. The profile: edited, saved, and still so when opened again.
    click(tappable(root, "My Profile"), window)
    wait_until(lambda: title_is(root, "Profile"), "the profile", visible=lambda: describe(root))
    name_field = wait_until_present(root, "text", "Name")
    wait_for_text(name_field, PERSON["name"])
    wait_for_text(find(root, "text", "Email Address"), PERSON["email"])
    about = find(root, "text", "About Me")
    check(text_of(about) == "", "no 'about' text yet")
    type_into(about, ABOUT, window)
    country = find(root, "text", "Country")
    bring_into_view(root, country, window)
    type_into(country, COUNTRY, window)
    shot("profile-edited", window)
    click(scroll_to(root, window, "push button", "Update"), window)
    wait_until(lambda: server.api("POST", "auth/user", observer)["data"]["about"] == ABOUT,
               "the profile change to reach the service")
    stored = server.api("POST", "auth/user", observer)["data"]
    check(stored["country"] == COUNTRY and stored["name"] == PERSON["name"] and stored["phone"] == PERSON["phone"],
          f"the untouched fields stay as they were: {stored}")
    # The profile's back action opens a new dashboard over it.
    back(root, window, lambda: title_is(root, "Tolvana"), "a dashboard over the profile")
    click(tappable(root, "My Profile"), window)
    wait_for_text(wait_until_present(root, "text", "About Me"), ABOUT)
    wait_for_text(find(root, "text", "Country"), COUNTRY)
    shot("profile-reopened", window)
    back(root, window, lambda: title_is(root, "Tolvana"), "a dashboard over the profile")

    # 7. Logout → login; a restart stays there; signing in again opens the dashboard.
    on_dashboard(root, category_names)
    click(find(root, "push button", "Logout"), window)
    settled_on_login(app, root, "the login screen after the logout")
    shot("signed-out", window)
    close_window(window)
    status = app.wait_for_exit()
    check(status == 0, f"closing the window ends the app normally, got status {status}")

    app, root, window = start_tolvana(app_binary, env=env, name="tolvana-2")
    settled_on_login(app, root, "the login screen after a restart", steady_for=2.0)
    shot("restarted", window)
    sign_in(root, window, PERSON["email"], PERSON["password"])
    on_dashboard(root, category_names)
    shot("signed-in-again", window)
    app.check_alive()
    app.stop()


def choose(root, window: str, box, entry: str) -> None:
    """Opens a drop-down list and picks an entry by its text."""
    click(box, window)
    option = wait_until(lambda: next((n for n in find_all(root, name=entry)
                                      if n.getRoleName() in ("menu item", "list item", "push button",
                                                             "radio menu item", "check menu item")), None),
                        f"the entry {entry!r} of the list", visible=lambda: describe(root))
    click(option, window)


def menu_entry(root, window: str, entry: str) -> None:
    """The listing screen's title bar menu: opens it and picks an entry."""
    click(find(root, "push button", "Contact actions"), window)
    item = wait_until(lambda: next((n for n in find_all(root, name=entry)
                                    if n.getRoleName() in ("menu item", "push button")), None),
                      f"the menu entry {entry!r}", visible=lambda: describe(root))
    click(item, window)
    wait_until(lambda: not [n for n in find_all(root, name=entry) if n.getRoleName() == "menu item"],
               "the menu to close", visible=lambda: describe(root))


def road_on_sqlite():
    with tempfile.TemporaryDirectory(prefix="tolvana-road-") as tmp, \
            Backend(SERVER_BINARY, Path(tmp) / "data") as server:
        road(server, APP_BINARY, listings=GENERATED)


def road_on_postgresql():
    with tempfile.TemporaryDirectory(prefix="tolvana-road-pg-") as tmp, \
            PostgresCluster() as cluster, \
            Backend(SERVER_BINARY, Path(tmp) / "data", database=cluster.url) as server:
        road(server, APP_BINARY, listings=GENERATED)


if __name__ == "__main__":
    APP_BINARY, SERVER_BINARY, DATABASE = sys.argv[1], sys.argv[2], sys.argv[3]
    if DATABASE == "sqlite":
        run(road_on_sqlite)
    elif DATABASE == "postgresql":
        if PostgresCluster.find_binaries() is None:
            print("SKIP: PostgreSQL binaries not found")
            sys.exit(SKIPPED)
        run(road_on_postgresql)
    else:
        print(f"unknown database {DATABASE!r}: sqlite or postgresql", file=sys.stderr)
        sys.exit(2)
