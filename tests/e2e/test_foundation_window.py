"""The host's main window under a real X server: it opens with the size, position and title of
the window settings file, and closing it ends the process with status 0; it draws on the GUI
thread unless the environment chooses the toolkit's render loop.

    run-e2e.sh test_foundation_window.py PATH/TO/tolvana PATH/TO/host/MainWindow.json
"""

import json
import os
import socket
import subprocess
import sys

from e2e_stack import close_window
from tolvana_e2e import App, check, find, run, screenshot, wait_until

APP_BINARY = sys.argv[1]
SETTINGS = json.loads(open(sys.argv[2]).read())


def geometry(window_id: str) -> dict:
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id], capture_output=True, text=True,
                           check=True).stdout
    return {k: int(v) for k, v in (line.split("=", 1) for line in shell.split()) if k in ("X", "Y", "WIDTH", "HEIGHT")}


def signed_out_user() -> None:
    """A user who signed out before: the login screen stays, so nothing renames the window
    (a fresh installation passes through the dashboard, which names it "Welcome")."""
    config = os.path.join(os.environ["XDG_CONFIG_HOME"], "Tolvana")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Tolvana.conf"), "w") as settings:
        settings.write("[General]\nlogged=false\n")


def window_opens_as_set_and_closes():
    signed_out_user()
    with socket.socket() as refused:
        # Nothing should reach the service; if something does, the connection is refused.
        refused.bind(("127.0.0.1", 0))
        env = {"TOLVANA_API_BASE_URL": f"http://127.0.0.1:{refused.getsockname()[1]}/api/"}
        with App([APP_BINARY], env=env) as app:
            root = app.accessible("Tolvana")
            window = app.window_id()
            # The App is loaded and shows the login screen before anything is measured.
            find(root, "push button", "Sign In")

            expected = {"X": SETTINGS["x"], "Y": SETTINGS["y"], "WIDTH": SETTINGS["width"],
                        "HEIGHT": SETTINGS["height"]}
            actual = geometry(window)
            check(actual == expected, f"the window's geometry is the settings file's {expected}, got {actual}")
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                                  check=True).stdout.strip()
            check(name == SETTINGS["title"], f"the window's title is {SETTINGS['title']!r}, got {name!r}")
            screenshot("login-window", window)

            close_window(window)
            status = app.wait_for_exit()
            check(status == 0, f"closing the window ends the process with status 0, got {status}:\n{app.output()}")
            wait_until(lambda: not subprocess.run(["xdotool", "search", "--pid", str(app.pid)],
                                                  capture_output=True).stdout.strip(),
                       "the window to be gone")


def render_threads(pid: int) -> list[str]:
    """The process's threads that the toolkit names for drawing a window on a thread of its own."""
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                names.append(comm.read().strip())
        except FileNotFoundError:
            pass   # a thread that ended meanwhile
    return [name for name in names if name == "QSGRenderThread"]


def window_draws_on_the_gui_thread_unless_the_environment_chooses():
    signed_out_user()
    with socket.socket() as refused:
        refused.bind(("127.0.0.1", 0))
        env = {"TOLVANA_API_BASE_URL": f"http://127.0.0.1:{refused.getsockname()[1]}/api/"}
        # The toolkit's own choice first: it shows that the render thread is seen when there is one.
        threaded = App([APP_BINARY], env=dict(env, QSG_RENDER_LOOP="threaded"), name="tolvana-threaded")
        with threaded:
            find(threaded.accessible("Tolvana"), "push button", "Sign In")
            wait_until(lambda: render_threads(threaded.pid), "the render thread the environment chose")
        default = App([APP_BINARY], env=env, name="tolvana-default")
        default.env.pop("QSG_RENDER_LOOP", None)
        with default:
            find(default.accessible("Tolvana"), "push button", "Sign In")
            screenshot("login-drawn", default.window_id())
            check(not render_threads(default.pid),
                  f"the window draws on the GUI thread, but the process has {render_threads(default.pid)}")


run(window_opens_as_set_and_closes)
run(window_draws_on_the_gui_thread_unless_the_environment_chooses)
