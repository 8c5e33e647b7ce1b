"""Listing search through the real stack: the real `tolvana` window against the real
`tolvana-server` seeded with generated listings (more than one page for the words searched),
driven through the accessibility tree, the keyboard and the mouse.

    run-e2e.sh test_e2e_search.py PATH/TO/tolvana PATH/TO/tolvana-server

Signed in as the demo account: a category of more than one page opens, and the arrow keys walk
down its grid until a listing of its second page shows. Then words typed in the dashboard's
"Search listings" field open the results; "Sell" narrows them to offers; the mouse wheel scrolls
them; the arrow keys walk down the rows until a listing of the next page shows; that listing
opens.
"""

import sys
import tempfile
import urllib.parse
from pathlib import Path

from e2e_person import (Shots, back, on_dashboard, settled_on_login, sign_in, tappable, tappables, title_is,
                        window_extents)
from e2e_stack import Backend, close_window
from tolvana_e2e import (_safe, _xdotool, centre_of, check, click, describe, find, find_all, focus_window, is_focused, press,
                         run, start_tolvana, text_of, type_text, wait_until)

APP_BINARY, SERVER_BINARY = sys.argv[1], sys.argv[2]
DEMO_EMAIL, DEMO_PASSWORD = "demo@tolvana.local", "tolvana-demo"
WORDS = "tin"
# Enough for every category to hold more than one page (500) of listings.
GENERATED = "4000"
FIELD = "Search listings"


def search(server: Backend, **params) -> dict:
    return server.api("GET", "search?" + urllib.parse.urlencode({"q": WORDS, **params}))


def tile_names(root) -> set:
    """The names of the result tiles that show (the chips and fields of the screen left out)."""
    controls = {FIELD, "Sell", "Buy", "USD", "EUR", "GBP", "CHF", "Price", "Sort", "Back", "Save search"}
    return {n.name for n in find_all(root) if n.getRoleName() in ("push button", "list item")
            and n.name and n.name not in controls}


def in_view(root, node) -> bool:
    frame = window_extents(root)
    return frame.y + 60 <= centre_of(node)[1] <= frame.y + frame.height - 30


def wheel_down(root, window: str, notches: int) -> None:
    frame = window_extents(root)
    focus_window(window)
    _xdotool("mousemove", "--sync", str(frame.x + frame.width // 2), str(frame.y + frame.height * 2 // 3))
    _xdotool("click", "--repeat", str(notches), "--delay", "20", "5")


def walk_down_to(root, window: str, name: str):
    """Moves down the results a row at a time with the arrow key until a tile of this name shows
    inside the window; the next page comes as the walk nears the end of the rows there are."""
    def shown():
        for tile in tappables(root, name):
            if in_view(root, tile):
                return tile
        press("Down", window_id=window)
        return None
    return wait_until(shown, f"{name!r} to come into view", timeout=90, visible=lambda: describe(root))


def category_walk(server: Backend, root, window: str, shot: Shots) -> None:
    """From the dashboard: a category's grid, walked down with the arrow key until a listing of
    its second page shows; the second page is asked for as the walk nears the end of the first."""
    categories = server.api("GET", "categories")["data"]
    category = categories[0]
    first = server.api("GET", "categories/" + category["slug"])["data"]
    check(len(first["products"]) == 500 and first["next"], f"more than a page in {category['name']!r}")
    second = server.api("GET", f"categories/{category['slug']}?cursor={urllib.parse.quote(first['next'])}")["data"]
    first_names = {p["name"] for p in first["products"]}
    second_names = [p["name"] for p in second["products"]]
    # A listing well into the second page whose name shows nowhere else on both pages.
    target = next((n for n in second_names[20:] if n not in first_names and second_names.count(n) == 1), None)
    check(target, "the second page holds a listing of a name of its own")

    click(tappable(root, category["name"]), window)
    wait_until(lambda: title_is(root, category["name"]), f"the category screen titled {category['name']!r}",
               visible=lambda: describe(root))
    wait_until(lambda: tappables(root, first["products"][0]["name"]), "the category's newest listing",
               visible=lambda: describe(root))
    # Down moves a row (two listings at a phone's width, as many as fit on a wider window): most
    # of the first page at once, then a row at a time.
    columns = len({centre_of(t)[0] // 10 for t in find_all(root) if t.getRoleName() in ("push button", "list item")
                   and _safe(lambda t=t: t.name) in first_names and in_view(root, t)})
    check(columns >= 2, f"a grid of two or more columns, got {columns}")
    focus_window(window)
    _xdotool("key", "--delay", "4", *(["Down"] * (470 // columns)))

    def shown():
        for tile in tappables(root, target):
            if in_view(root, tile):
                return tile
        press("Down", window_id=window)
        return None
    wait_until(shown, f"{target!r} of the second page to come into view", timeout=90, visible=lambda: describe(root))
    shot("category-second-page", window)
    back(root, window, lambda: title_is(root, "Tolvana"), "the dashboard again")


def search_walk(server: Backend) -> None:
    shot = Shots()
    everything = search(server)
    offers = search(server, selling="1")
    check(len(offers["data"]) == 30 and offers["next"], f"more than one page of offers for {WORDS!r}")
    first_page = {l["name"] for l in offers["data"]}
    second_page = search(server, selling="1", cursor=offers["next"])
    names = [l["name"] for l in offers["data"] + second_page["data"]]
    later = [l["name"] for l in second_page["data"] if names.count(l["name"]) == 1]
    check(later, "the second page holds a listing whose name no other listing of both pages has")
    target = later[-1]

    categories = [c["name"] for c in server.api("GET", "categories")["data"]]
    app, root, window = start_tolvana(APP_BINARY, env=server.app_environment(), name="tolvana-search")
    settled_on_login(app, root, "the login screen")
    sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
    on_dashboard(root, categories)
    category_walk(server, root, window, shot)
    on_dashboard(root, categories)

    # Type: the words go into the title bar's field, and the results open with them.
    field = find(root, "text", FIELD)
    click(field, window)
    wait_until(lambda: find_all(root, "text", FIELD), "the search field")
    type_text(WORDS, window)
    wait_until(lambda: title_is(root, "Search"), "the search results", visible=lambda: describe(root))
    results_field = find(root, "text", FIELD)
    wait_until(lambda: text_of(results_field) == WORDS, "the words in the results' field",
               visible=lambda: repr(text_of(results_field)))
    best = everything["data"][0]["name"]
    wait_until(lambda: tappables(root, best), f"the best match {best!r}", visible=lambda: describe(root))
    shot("results", window)

    # Filter: only offers remain.
    sell = wait_until(lambda: next((n for n in find_all(root, name="Sell") if n.getRoleName() != "label"), None),
                      "the Sell chip", visible=lambda: describe(root))
    click(sell, window)
    first_offer = offers["data"][0]["name"]
    wait_until(lambda: tappables(root, first_offer) and tile_names(root) <= first_page,
               "only offers among the results", visible=lambda: f"{sorted(tile_names(root))}\n{describe(root)}")
    shot("offers", window)

    # Scroll: the wheel moves the results (the first offer leaves the window).
    def scrolled():
        wheel_down(root, window, 3)
        return not any(in_view(root, t) for t in tappables(root, first_offer))
    wait_until(scrolled, "the wheel to scroll the results", visible=lambda: describe(root))
    # More: from the words, Down enters the results and walks them row by row; the next page
    # comes as the walk nears the end of the first.
    click(results_field, window)
    wait_until(lambda: is_focused(results_field), "the words to take focus")
    tile = walk_down_to(root, window, target)
    shot("next-page", window)

    # Open a listing.
    click(tile, window)
    wait_until(lambda: title_is(root, target), f"the listing {target!r}", visible=lambda: describe(root))
    shot("listing", window)

    close_window(window)
    status = app.wait_for_exit()
    check(status == 0, f"closing the window ends the app normally, got status {status}")


def search_on_sqlite():
    with tempfile.TemporaryDirectory(prefix="tolvana-search-") as tmp, \
            Backend(SERVER_BINARY, Path(tmp) / "data") as server:
        server.command("migrate")
        server.command("seed", "--listings", GENERATED, "--password-cost", "min", "--allow-test-settings")
        server.start()
        search_walk(server)


if __name__ == "__main__":
    run(search_on_sqlite)
