"""The App as a desktop program: the real `tolvana` window at 1440x900 against the real
`tolvana-server`, seeded with the demo data and enough generated listings for one category of
more than 2,000 listings, driven through the accessibility tree and the keyboard.

    run-e2e.sh test_e2e_desktop.py PATH/TO/tolvana PATH/TO/tolvana-server

1. the largest category's grid shows at least fifteen whole tiles at once;
2. Page_Down moves the grid on by a screenful (the tiles that show are read against the order
   the service gives), Home goes back to the first listing;
3. a listing opened after a few screenfuls, and back: the same tiles show where they were, and
   they stay there once the category has been asked for again;
4. every main screen photographed at 1440x900 and at 800x600, in the light theme and in the dark
   one (`--theme dark`), as artefacts: <theme>-<nn>-<screen>-<size>.png;
5. the window opens again where the run before left it (1440x900), Ctrl+Q quits, and a frame
   saved off every screen is not used (the window opens at its default size).
"""

from __future__ import annotations

import os
import re
import sys
import tempfile
import urllib.parse
from pathlib import Path

from e2e_person import (Shots, on_dashboard, settled_on_login, sign_in, tappable, tappables, title_is,
                        window_extents)
from e2e_stack import Backend, close_window
from tolvana_e2e import (App, E2EError, _safe, _xdotool, check, click, describe, find, find_all, focus_window, press,
                         run, type_text, wait_steady, wait_until)

DEMO_EMAIL, DEMO_PASSWORD = "demo@tolvana.local", "tolvana-demo"
# Six demo categories: about 2,300 listings each, more than 2,000 in the largest for certain.
GENERATED = "14000"
WIDE, SMALL = (1440, 900), (800, 600)
# The window's size when nothing was saved (the host's window settings file).
DEFAULT = (1000, 700)
SEARCH_FIELD = "Search listings"


# ---------------------------------------------------------------------------------------------
# The window


def resize(app: App, root, window: str, size: tuple[int, int]) -> None:
    """Gives the window this size (Xvfb has no window manager: the X window itself) and waits
    until the App has laid itself out for it."""
    _xdotool("windowsize", window, str(size[0]), str(size[1]))

    def sized():
        extents = _safe(lambda: window_extents(root))
        return extents is not None and (extents.width, extents.height) == size
    wait_until(sized, f"the window at {size[0]}x{size[1]}", visible=lambda: str(_safe(lambda: window_extents(root))))
    # Laid out once the tree stops changing for a moment.
    shape = lambda: [(_safe(lambda n=n: n.name), _safe(lambda n=n: n.queryComponent().getExtents(0).y))
                     for n in find_all(root, "push button")]
    last = {"shape": None}

    def steady():
        now = shape()
        same, last["shape"] = now == last["shape"], now
        return same
    wait_steady(app, steady, "the layout to settle", seconds=0.4)


def start(app_binary: str, server: Backend, theme: str):
    app = App([app_binary, "--theme", theme], env=server.app_environment(), name=f"tolvana-{theme}").start()
    return app, app.accessible("Tolvana"), app.window_id()


def window_size(root) -> tuple[int, int]:
    extents = _safe(lambda: window_extents(root))
    return (extents.width, extents.height) if extents is not None else (0, 0)


def saved_settings() -> Path:
    """The App's preferences file, where the host keeps the window's frame too."""
    config = Path(os.environ.get("XDG_CONFIG_HOME") or Path.home() / ".config")
    return config / "Tolvana" / "Tolvana.conf"


def to_dashboard(root, window: str) -> None:
    """Back (Escape, which first empties a search field) until the dashboard shows; one screen
    at a time, each press once the screen before has slid away."""
    def one_screen():
        bars = find_all(root, "tool bar")
        return bars[0] if len(bars) == 1 else None
    for _ in range(8):
        bar = wait_until(one_screen, "one screen", visible=lambda: describe(root))
        if title_is(root, "Tolvana"):
            return
        before = [n.name for n in find_all(bar, "label")]
        press("Escape", window_id=window)
        try:
            wait_until(lambda: one_screen() is not None and [n.name for n in find_all(one_screen(), "label")] != before,
                       "the screen before", timeout=3)
        except E2EError:
            pass  # Escape emptied a field, or the screen is still on its way
    check(title_is(root, "Tolvana"), f"the dashboard again:\n{describe(root)}")


# ---------------------------------------------------------------------------------------------
# The grid, read through the tree


def tiles_in_view(root, names: set) -> list:
    """The listing tiles that show whole inside the window's body, top to bottom, left to right."""
    frame = window_extents(root)
    shown = []
    for node in find_all(root):
        if _safe(lambda: node.getRoleName()) not in ("push button", "list item") or node.name not in names:
            continue
        e = _safe(lambda: node.queryComponent().getExtents(0))
        if e is None or e.width <= 0:
            continue
        if e.y >= frame.y + 56 and e.y + e.height <= frame.y + frame.height and e.x >= frame.x \
                and e.x + e.width <= frame.x + frame.width:
            shown.append((e.y, e.x, node.name, e))
    shown.sort(key=lambda t: (t[0] // 8, t[1]))
    return shown


def first_shown(order: list[str], shown: list) -> int:
    """Where the tiles that show start in the service's order: the one index at which their
    names follow each other there (names repeat among generated listings; a run of many does not)."""
    names = [t[2] for t in shown]
    check(len(names) >= 6, f"enough tiles show to place them: {names}")
    starts = [i for i in range(len(order) - len(names) + 1) if order[i:i + len(names)] == names]
    check(len(starts) == 1, f"the tiles that show are a run of the category's listings, found at {starts}: {names}")
    return starts[0]


def category_order(server: Backend, slug: str) -> tuple[str, list[str]]:
    first = server.api("GET", "categories/" + slug)["data"]
    names, cursor = [p["name"] for p in first["products"]], first.get("next")
    while cursor:
        page = server.api("GET", f"categories/{slug}?cursor={urllib.parse.quote(cursor)}")["data"]
        names += [p["name"] for p in page["products"]]
        cursor = page.get("next")
    return first["name"], names


def grid_walk(app: App, server: Backend, root, window: str, slug: str) -> None:
    name, order = category_order(server, slug)
    check(len(order) >= 2000, f"{name!r} holds 2,000 listings or more: {len(order)}")
    names = set(order)
    click(tappable(root, name), window)
    wait_until(lambda: title_is(root, name), f"the category screen titled {name!r}", visible=lambda: describe(root))
    wait_until(lambda: len(tiles_in_view(root, names)) >= 15, "fifteen whole tiles at once",
               visible=lambda: f"{[t[2] for t in tiles_in_view(root, names)]}\n{describe(root)}")
    shown = tiles_in_view(root, names)
    check(first_shown(order, shown) == 0, "the grid opens on the category's first listings")
    columns = len({t[1] for t in shown})
    rows = len({t[0] for t in shown})
    check(columns >= 5 and rows >= 3, f"three rows of five or more at 1440x900: {rows} rows of {columns}")

    # Page_Down: the next screenful (the grid holds the keyboard focus once its tiles show).
    focus_window(window)
    at = 0
    for presses in range(1, 4):
        press("Next", window_id=window)
        previous = at
        wait_until(lambda: first_shown(order, tiles_in_view(root, names)) > previous, "Page_Down to move the grid",
                   visible=lambda: f"{[t[2] for t in tiles_in_view(root, names)]}")
        wait_steady(app, lambda: first_shown(order, tiles_in_view(root, names)), "the grid to stop", seconds=0.5)
        at = first_shown(order, tiles_in_view(root, names))
        moved = at - previous
        # A screenful: the rows that showed whole, give or take the row cut at the window's foot.
        check(columns * (rows - 1) <= moved <= columns * (rows + 1),
              f"Page_Down moves by a screenful ({rows} rows of {columns}): moved {moved} listings")
    press("Home", window_id=window)
    wait_until(lambda: first_shown(order, tiles_in_view(root, names)) == 0, "Home to show the first listings",
               visible=lambda: f"{[t[2] for t in tiles_in_view(root, names)]}")

    # Back from a listing keeps the place.
    for _ in range(3):
        press("Next", window_id=window)
    wait_steady(app, lambda: first_shown(order, tiles_in_view(root, names)), "the grid to stop", seconds=0.5)
    place = first_shown(order, tiles_in_view(root, names))
    check(place > 0, "the grid moved on before the listing is opened")
    before = [(t[2], t[3].y) for t in tiles_in_view(root, names)]
    # The tile that holds the keyboard's place opens.
    press("Return", window_id=window)
    wait_until(lambda: not title_is(root, name) and len(find_all(root, "tool bar")) == 1, "a listing to open",
               visible=lambda: describe(root))
    press("Escape", window_id=window)
    wait_until(lambda: title_is(root, name), "the category again", visible=lambda: describe(root))
    # The category is asked for again on return: the place holds once that reply is in.
    wait_steady(app, lambda: [(t[2], t[3].y) for t in tiles_in_view(root, names)] == before,
                "the same tiles in the same places", seconds=1.5,
                visible=lambda: f"before {before}\nnow {[(t[2], t[3].y) for t in tiles_in_view(root, names)]}")
    to_dashboard(root, window)


# ---------------------------------------------------------------------------------------------
# Every screen, at both sizes


def shoot_screens(app: App, root, window: str, theme: str, category: str, listing: str, words: str) -> None:
    shot = Shots(prefix=f"{theme}-")

    def both(name: str) -> None:
        for size in (WIDE, SMALL):
            resize(app, root, window, size)
            shot(f"{name}-{size[0]}x{size[1]}", window)
        resize(app, root, window, WIDE)

    def opened(title: str) -> None:
        wait_until(lambda: title_is(root, title), f"the screen titled {title!r}", visible=lambda: describe(root))

    settled_on_login(app, root, "the login screen")
    both("login")
    sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
    wait_until(lambda: title_is(root, "Tolvana"), "the dashboard", visible=lambda: describe(root))
    tappable(root, category)
    both("dashboard")

    click(find(root, "push button", "Categories"), window)
    opened("Categories")
    tappable(root, category)
    both("categories")
    click(tappable(root, category), window)
    opened(category)
    wait_until(lambda: tappables(root, listing), "the category's listings", visible=lambda: describe(root))
    both("category")
    click(tappables(root, listing)[0], window)
    opened(listing)
    both("listing")
    to_dashboard(root, window)

    click(find(root, "text", SEARCH_FIELD), window)
    type_text(words, window)
    opened("Search")
    wait_until(lambda: len(find_all(root, "list item")) >= 2, "the results", visible=lambda: describe(root))
    both("search")
    to_dashboard(root, window)

    for card, title, name in (("My Profile", "Profile", "profile"), ("My Products", "My Products", "my-products"),
                              ("My Orders", "My Orders", "my-orders"), ("New", "New Product", "new-product"),
                              ("Terms & Condition", "Terms & Conditions", "terms"), ("FAQs", "FAQ", "faq")):
        found = tappables(root, card) or find_all(root, "push button", card)
        check(found, f"{card!r} on the dashboard:\n{describe(root)}")
        click(found[0], window)
        opened(title)
        both(name)
        to_dashboard(root, window)

    click(find(root, "push button", "Logout"), window)
    settled_on_login(app, root, "the login screen after signing out")


# ---------------------------------------------------------------------------------------------


def desktop_walk(app_binary: str, server_binary: str, checks: bool = True, shots: bool = True) -> None:
    with tempfile.TemporaryDirectory(prefix="tolvana-desktop-") as tmp, \
            Backend(server_binary, Path(tmp) / "data") as server:
        server.seed()
        server.command("seed", "--listings", GENERATED, "--password-cost", "min", "--allow-test-settings")
        server.start()
        categories = server.api("GET", "categories")["data"]
        sizes = {}
        for c in categories:
            _, order = category_order(server, c["slug"])
            sizes[c["slug"]] = order
        largest = max(categories, key=lambda c: len(sizes[c["slug"]]))
        listing = sizes[largest["slug"]][0]
        words = listing.split()[-1].lower()

        for theme in ("light", "dark"):
            app, root, window = start(app_binary, server, theme)
            if theme == "dark":
                # Where the light run left the window.
                wait_until(lambda: window_size(root) == WIDE, "the window at the size it was left at",
                           visible=lambda: str(window_size(root)))
            resize(app, root, window, WIDE)
            if checks and theme == "light":
                settled_on_login(app, root, "the login screen")
                sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
                on_dashboard(root, [c["name"] for c in categories])
                grid_walk(app, server, root, window, largest["slug"])
                click(find(root, "push button", "Logout"), window)
            if shots:
                shoot_screens(app, root, window, theme, largest["name"], listing, words)
            if theme == "light":
                close_window(window)
            else:
                press("ctrl+q", window_id=window)
            status = app.wait_for_exit()
            check(status == 0, f"{'Ctrl+Q' if theme == 'dark' else 'closing the window'} ends the app normally, "
                               f"got status {status}")

        # A frame saved on a screen that is no longer there is not used.
        settings = saved_settings()
        text = settings.read_text()
        check(re.search(r"^frame=@Rect\(", text, re.M), f"the window's frame is kept:\n{text}")
        settings.write_text(re.sub(r"^frame=@Rect\([^)]*\)", "frame=@Rect(5000 5000 1440 900)", text, flags=re.M))
        app, root, window = start(app_binary, server, "light")
        wait_until(lambda: window_size(root) == DEFAULT, "the window at its default size",
                   visible=lambda: str(window_size(root)))
        close_window(window)
        check(app.wait_for_exit() == 0, "closing the window ends the app normally")


if __name__ == "__main__":
    run(lambda: desktop_walk(sys.argv[1], sys.argv[2]))
