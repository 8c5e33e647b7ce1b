"""A seller edits a listing and adds pictures through the real window and the real server.

    run-e2e.sh test_e2e_pictures.py PATH/TO/tolvana PATH/TO/tolvana-server

The seller opens My Products, edits the listing's price with "Edit", saves it, adds two pictures
from the Pictures folder through the file dialog, sees them in the strip,
and then in the listing screen's gallery, where Right moves to the second picture.
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

from e2e_person import Shots, on_dashboard, settled_on_login, sign_in, tappable, title_is
from e2e_stack import Backend
from tolvana_e2e import (_xdotool, check, click, describe, find, find_all, focus_window, press, run, settled_centre_of,
                         start_tolvana, type_text, wait_until, wait_until_present)

APP_BINARY, SERVER_BINARY = sys.argv[1], sys.argv[2]
SOURCE = Path(__file__).resolve().parents[2]
PASSWORD = "Pass of the walk 1"
SELLER = {"name": "Sven Berg", "username": "sven_b", "phone": "4791234567", "email": "sven@example.com"}
LISTING = {"name": "Hot rolled coils", "currency": "EUR", "price": "610", "unit": "t", "selling": "Sell",
           "market": "Europe", "origin": "", "body": "S235JR, 2 mm."}


def scroll_down(over, window: str, notches: int) -> None:
    """Turns the mouse wheel over a node: the editor is longer than the window."""
    x, y = settled_centre_of(over)
    focus_window(window)
    _xdotool("mousemove", "--sync", str(x), str(y))
    _xdotool("click", "--repeat", str(notches), "--delay", "30", "5")


def pictures_walk(server: Backend) -> None:
    shot = Shots()
    server.api("POST", "auth/register", form={**SELLER, "password": PASSWORD, "password_confirmation": PASSWORD})
    seller = server.sign_in(SELLER["email"], PASSWORD)
    categories = server.api("GET", "categories")["data"]
    slug = server.api("POST", "products/new", seller,
                      form={**LISTING, "category": str(categories[0]["id"])})["data"]["slug"]
    server.command("approve", slug)
    # Two pictures where the file dialog opens.
    folder = Path(os.environ["HOME"]) / "Pictures"
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("coil-1.jpg", "coil-2.jpg"):
        shutil.copy(SOURCE / "app" / "assets" / "images" / "cover.jpg", folder / name)

    app, root, window = start_tolvana(APP_BINARY, env=server.app_environment(), name="tolvana-pictures")
    settled_on_login(app, root, "the login screen")
    sign_in(root, window, SELLER["email"], PASSWORD)
    on_dashboard(root, [c["name"] for c in categories])
    click(tappable(root, "My Products"), window)
    wait_until(lambda: title_is(root, "My Products"), "My Products", visible=lambda: describe(root))
    click(wait_until_present(root, "push button", "Edit " + LISTING["name"]), window)
    wait_until(lambda: title_is(root, "Edit Product"), "the editor", visible=lambda: describe(root))

    price = wait_until_present(root, "text", "Price")
    click(price, window)
    press("ctrl+a", window_id=window)
    type_text("595", window)
    scroll_down(find(root, "text", "Price"), window, 5)
    click(find(root, "push button", "Save"), window)
    wait_until_present(root, "label", "Saved. It is shown again once approved.")
    check(server.api("GET", f"products/{slug}", seller)["data"]["price"] in (595, "595"), "the price saved")

    scroll_down(find(root, "push button", "Save"), window, 5)
    # The file dialog of the desktop takes several files at once; the toolkit's own one, which
    # shows where no desktop offers one (as here), one at a time.
    for number, name in enumerate(("coil-1.jpg", "coil-2.jpg"), start=1):
        click(find(root, "push button", "Add pictures"), window)
        click(wait_until_present(root, name=name), window)
        if number == 1:
            shot("file-dialog", window)
        click(find(root, "push button", "Open"), window)
        wait_until_present(root, "list item", f"Picture {number} of {number}")
    wait_until_present(root, "list item", "Picture 2 of 2")
    shot("editor-pictures", window)
    pictures = server.api("GET", f"products/{slug}", seller)["data"]["pictures"]
    check(len(pictures) == 2, f"two pictures stored: {pictures}")

    # Approved meanwhile by the moderators: My Products, opened again, offers to view it.
    server.command("approve", slug)
    press("Escape", window_id=window)
    wait_until(lambda: title_is(root, "My Products"), "My Products again", visible=lambda: describe(root))
    press("Escape", window_id=window)
    on_dashboard(root, [c["name"] for c in categories])
    click(tappable(root, "My Products"), window)
    click(wait_until_present(root, "push button", "View product"), window)
    wait_until(lambda: title_is(root, LISTING["name"]), "the listing", visible=lambda: describe(root))
    gallery = wait_until_present(root, "image", "Picture 1 of 2")
    shot("gallery", window)
    # A click shows it over the whole window; Right goes on to the second; Escape closes.
    click(gallery, window)
    press("Right", window_id=window)
    wait_until(lambda: any(n.getRoleName() == "image" for n in find_all(root, name="Picture 2 of 2")),
               "the second picture", visible=lambda: describe(root))
    shot("viewer", window)
    press("Escape", window_id=window)
    wait_until(lambda: title_is(root, LISTING["name"]), "the listing again", visible=lambda: describe(root))


if __name__ == "__main__":
    def main():
        with tempfile.TemporaryDirectory(prefix="tolvana-e2e-pictures-") as tmp, \
                Backend(SERVER_BINARY, Path(tmp) / "server") as server:
            server.seed()
            server.start()
            pictures_walk(server)
    run(main)
