"""The recent searches under the dashboard's search field, through the real stack: the real
`tolvana` window against the real `tolvana-server`, driven through the accessibility tree and
the keyboard as a screen-reader user would.

    run-e2e.sh test_e2e_search_history.py PATH/TO/tolvana PATH/TO/tolvana-server

Signed in as the demo account: a search made with Enter on the results is offered under the
dashboard's field once it is entered empty, read as its words ("&" and all); Down and Enter
search it again; "Clear history" forgets it, and then nothing is offered.
"""

import sys
import tempfile
from pathlib import Path

from e2e_person import Shots, on_dashboard, settled_on_login, sign_in, title_is
from e2e_stack import Backend, close_window
from tolvana_e2e import (check, click, describe, find, find_all, is_focused, press, run, start_tolvana, text_of, type_text,
                         wait_until)

APP_BINARY, SERVER_BINARY = sys.argv[1], sys.argv[2]
DEMO_EMAIL, DEMO_PASSWORD = "demo@tolvana.local", "tolvana-demo"
WORDS = "tin & zinc"
FIELD = "Search listings"
CLEAR = "Clear history"


def offered(root) -> list:
    return [n.name for n in find_all(root) if n.getRoleName() == "menu item"]


def back_to_dashboard(root, window: str, categories: list) -> None:
    # Escape empties the results' words; the next one goes back.
    press("Escape", window_id=window)
    press("Escape", window_id=window)
    on_dashboard(root, categories)


def enter_field(root, window: str) -> None:
    # Ctrl+F, as a keyboard user would (and no mouse move onto the spot it already is).
    field = wait_until(lambda: find(root, "text", FIELD), "the dashboard's search field")
    press("ctrl+f", window_id=window)
    wait_until(lambda: is_focused(field), "the search field to take focus")


def results_with(root, words: str):
    wait_until(lambda: title_is(root, "Search"), "the search results", visible=lambda: describe(root))
    field = find(root, "text", FIELD)
    wait_until(lambda: text_of(field) == words, f"{words!r} in the results' field", visible=lambda: repr(text_of(field)))
    return field


def history_walk(server: Backend) -> None:
    shot = Shots()
    categories = [c["name"] for c in server.api("GET", "categories")["data"]]
    app, root, window = start_tolvana(APP_BINARY, env=server.app_environment(), name="tolvana-search-history")
    settled_on_login(app, root, "the login screen")
    sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
    on_dashboard(root, categories)

    # Nothing searched yet: nothing offered, to a click as to the keyboard.
    click(find(root, "text", FIELD), window)
    check(not offered(root), f"no recent searches before any search:\n{describe(root)}")
    enter_field(root, window)
    check(not offered(root), f"no recent searches before any search:\n{describe(root)}")

    # Typed, then Enter on the results: the words are remembered.
    type_text(WORDS, window)
    results_with(root, WORDS)
    press("Return", window_id=window)
    back_to_dashboard(root, window, categories)

    # Entered empty: the words are offered as written, then "Clear history".
    enter_field(root, window)
    wait_until(lambda: offered(root) == [WORDS, CLEAR], "the recent searches under the field",
               visible=lambda: f"{offered(root)}\n{describe(root)}")
    shot("recent-searches", window)

    # Down and Enter search them again.
    press("Down", window_id=window)
    press("Return", window_id=window)
    results_with(root, WORDS)
    back_to_dashboard(root, window, categories)

    # "Clear history" forgets them; entered again, the field offers nothing.
    enter_field(root, window)
    wait_until(lambda: offered(root) == [WORDS, CLEAR], "the recent searches again", visible=lambda: describe(root))
    press("Down", window_id=window)
    press("Down", window_id=window)
    press("Return", window_id=window)
    wait_until(lambda: not offered(root), "the recent searches to go", visible=lambda: describe(root))
    press("Tab", window_id=window)
    enter_field(root, window)
    check(not offered(root), f"nothing offered once the history is cleared:\n{describe(root)}")
    check(title_is(root, "Tolvana"), "still on the dashboard")

    close_window(window)
    status = app.wait_for_exit()
    check(status == 0, f"closing the window ends the app normally, got status {status}")


def history_on_sqlite():
    with tempfile.TemporaryDirectory(prefix="tolvana-search-history-") as tmp, \
            Backend(SERVER_BINARY, Path(tmp) / "data") as server:
        server.command("migrate")
        server.command("seed", "--password-cost", "min", "--allow-test-settings")
        server.start()
        history_walk(server)


if __name__ == "__main__":
    run(history_on_sqlite)
