"""What a person does with the Tolvana window, step by step, through the accessibility tree and
the keyboard and mouse: used by the end-to-end road and the fault cases.

Every step waits for what it needs with a deadline and fails with what was visible.
"""

from __future__ import annotations

import re
from typing import Callable, Iterable, Optional

from tolvana_e2e import (E2EError, _safe, centre_of, check, click, describe, find, find_all, focus_window, is_focused, is_showing,
                         launched_urls, press, screenshot, text_of, type_into, type_text, wait_until, wait_until_absent,
                         wait_until_present, wait_steady, _xdotool)

LOGIN_FIELD = "Email Address"


class Shots:
    """Numbered screenshots of every screen, kept as artefacts: 01-login.png, 02-register.png, …"""

    def __init__(self, prefix: str = ""):
        self.count = 0
        self.prefix = prefix

    def __call__(self, name: str, window: str):
        self.count += 1
        return screenshot(f"{self.prefix}{self.count:02d}-{name}", window)


# ---------------------------------------------------------------------------------------------
# Finding things

# Tiles and cards (categories, listings, the dashboard's menu) stand in views: the tree shows them
# as list items, or as buttons.
TAPPABLE = ("push button", "list item")


def tappables(root, name: str) -> list:
    return [n for n in find_all(root, name=name) if n.getRoleName() in TAPPABLE]


def tappable(root, name: str, timeout: Optional[float] = None):
    """The one tile, card or button that shows with this name."""
    def one():
        found = tappables(root, name)
        if len(found) > 1:
            raise E2EError(f"{len(found)} tappable nodes named {name!r}:\n{describe(root)}")
        return found[0] if found else None
    kwargs = {} if timeout is None else {"timeout": timeout}
    return wait_until(one, f"a tile or button named {name!r}", visible=lambda: describe(root), **kwargs)


def title_is(root, title: str) -> bool:
    """One screen shows, and its title bar reads `title`. While the screens slide (a push or a
    pop) both title bars show; waiting for one keeps clicks off moving targets."""
    bars = find_all(root, "tool bar")
    return len(bars) == 1 and bool(find_all(bars[0], "label", title))


def fields_by_position(root, role: str) -> list:
    """Nodes of a role that show, top to bottom."""
    nodes = find_all(root, role)
    return sorted(nodes, key=lambda n: centre_of(n)[1])


def window_extents(root):
    """The extents of the application's window (its frame in the tree)."""
    frames = [c for c in (_safe(lambda i=i: root.getChildAtIndex(i)) for i in range(_safe(lambda: root.childCount, 0)))
              if c is not None and is_showing(c)]
    check(frames, f"the application shows a window:\n{describe(root)}")
    return frames[0].queryComponent().getExtents(0)


def _wheel(root, window: str, down: bool) -> None:
    frame = window_extents(root)
    focus_window(window)
    _xdotool("mousemove", "--sync", str(frame.x + frame.width // 2), str(frame.y + frame.height // 2))
    _xdotool("click", "--repeat", "3", "5" if down else "4")


def _in_view(root, node) -> Optional[bool]:
    """True when the node's centre lies inside the window's body; else whether it lies below."""
    frame = window_extents(root)
    _, y = centre_of(node)
    if frame.y + 60 <= y <= frame.y + frame.height - 30:
        return True
    return None if y > frame.y + frame.height - 30 else False


def bring_into_view(root, node, window: str) -> None:
    """Scrolls the screen under the node with the mouse wheel until the node is inside the window."""
    def inside():
        where = _in_view(root, node)
        if where is True:
            return True
        _wheel(root, window, down=where is None)
        return False
    wait_until(inside, f"{_safe(lambda: node.name)!r} to scroll into view", visible=lambda: describe(root))


def scroll_to(root, window: str, role: str, name: str):
    """Scrolls down with the mouse wheel until a node of this role and name shows inside the
    window (a scrolled-out control is not in the tree's showing part), and returns it."""
    def shown():
        found = find_all(root, role, name)
        if found and _in_view(root, found[0]) is True:
            return found[0]
        _wheel(root, window, down=not found or _in_view(root, found[0]) is None)
        return None
    return wait_until(shown, f"{role} {name!r} to scroll into view", visible=lambda: describe(root))


def click_in_view(root, node, window: str) -> None:
    bring_into_view(root, node, window)
    click(node, window)


def replace_text(root, node, text: str, window: str) -> None:
    """Selects whatever the field holds and types the new text over it."""
    click_in_view(root, node, window)
    wait_until(lambda: is_focused(node), "the field to take focus")
    press("ctrl+a", window_id=window)
    press("BackSpace", window_id=window)
    wait_until(lambda: text_of(node) == "", "the field to be cleared", visible=lambda: repr(text_of(node)))
    type_into(node, text, window)


# ---------------------------------------------------------------------------------------------
# Signing in and out


def settled_on_login(app, root, what: str, steady_for: float = 1.0) -> None:
    """Waits until one login screen shows, no dashboard does, and it stays so for a while: the
    start check and any forwarding have run their course."""
    def on_login():
        return (len(find_all(root, "text", LOGIN_FIELD)) == 1 and find_all(root, "push button", "Sign In")
                and not find_all(root, "push button", "Logout"))
    wait_steady(app, on_login, what, seconds=steady_for, visible=lambda: describe(root))


def type_secret(node, text: str, window: str) -> None:
    """Types into a password field; what it holds shows either in clear or as one mask
    character per character, depending on whether the field hides it from the tree."""
    click(node, window)
    wait_until(lambda: is_focused(node), "the password field to take focus")
    type_text(text, window)
    wait_until(lambda: text_of(node) in (text, "\u25cf" * len(text), "*" * len(text)),
               f"the password field to hold {len(text)} characters", visible=lambda: repr(text_of(node)))


def sign_in(root, window: str, email: str, password: str) -> None:
    type_into(find(root, "text", LOGIN_FIELD), email, window)
    passwords = find_all(root, "password text")
    check(len(passwords) == 1, f"the login screen has one password field:\n{describe(root)}")
    check(passwords[0].name == "Password", f"the password field is named by its label: {passwords[0].name!r}")
    type_secret(passwords[0], password, window)
    click(find(root, "push button", "Sign In"), window)


def sign_up(root, window: str, name: str, username: str, phone: str, email: str, password: str) -> None:
    for label, value in (("Full Name", name), ("Username", username), ("Phone Number", phone),
                         ("Email Address", email)):
        type_into(find(root, "text", label), value, window)
    passwords = fields_by_position(root, "password text")
    check(len(passwords) == 2, f"the registration has a password and its confirmation:\n{describe(root)}")
    check([p.name for p in passwords] == ["Password", "Confirm Password"],
          f"the password fields are named by their labels: {[p.name for p in passwords]}")
    for field in passwords:
        type_secret(field, password, window)
    click_in_view(root, find(root, "push button", "Sign Up"), window)


def on_dashboard(root, category_names: Iterable[str], timeout: Optional[float] = None) -> None:
    """The dashboard with one tile per category of the service."""
    kwargs = {} if timeout is None else {"timeout": timeout}
    wait_until(lambda: title_is(root, "Tolvana"), "the dashboard", visible=lambda: describe(root), **kwargs)
    wait_until_present(root, "push button", "Logout", **kwargs)
    for name in category_names:
        tappable(root, name, **kwargs)
    # The page scrolls: on a small window the later sections (Legal) stand below the fold.
    for text in ("Categories", "Profile", "Legal"):
        wait_until(lambda text=text: find_all(root, "label", text, showing_only=False), f"the {text} section",
                   visible=lambda: describe(root))
    check(not find_all(root, "text", LOGIN_FIELD), f"the login screen is covered:\n{describe(root)}")


def back(root, window: str, then: Callable[[], object], what: str) -> None:
    """The platform's back action (Escape), then waits for what should show."""
    press("Escape", window_id=window)
    wait_until(then, what, visible=lambda: describe(root))


# ---------------------------------------------------------------------------------------------
# The contact sheet


def close_sheet(root, window: str) -> None:
    """Taps outside the raised sheet, above it, as a person would to close it."""
    sheet_top = min(centre_of(n)[1] for n in find_all(root, "label") if _safe(lambda n=n: n.name, "").startswith(
        ("Required Tokens: ", "Name: ")))
    frame = window_extents(root)
    focus_window(window)
    _xdotool("mousemove", "--sync", str(frame.x + frame.width // 2), str(max(frame.y + 80, sheet_top - 120)))
    _xdotool("click", "1")
    wait_until(lambda: not [n for n in find_all(root, "label")
                            if _safe(lambda n=n: n.name, "").startswith(("Required Tokens: ", "Name: "))],
               "the contact sheet to close", visible=lambda: describe(root))


def wait_for_launch_matching(pattern: str, after: int = 0, timeout: Optional[float] = None) -> str:
    """The first URL handed to the desktop (after the first `after` ones) that matches."""
    def found():
        for url in launched_urls()[after:]:
            if re.fullmatch(pattern, url):
                return url
        return None
    kwargs = {} if timeout is None else {"timeout": timeout}
    return wait_until(found, f"a launched URL matching {pattern!r}",
                      visible=lambda: "\n".join(launched_urls()) or "(nothing launched)", **kwargs)
