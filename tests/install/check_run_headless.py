"""`scripts/run` on a machine without a display: the advice it prints must work as printed.

Two machines are played with one PATH each:
- one where xvfb-run is not installed (a PATH holding every program of this machine but
  xvfb-run): the advice names the package to install, with a program that exists, and that package
  is the one that brings xvfb-run; the command it gives for afterwards then runs as printed;
- one where it is installed: the command it suggests runs as printed.
"Runs" means scripts/run gets past its display check under the virtual display
(TOLVANA_RUN_CHECK_ONLY=1 stops it there, before building or opening anything).

    check_run_headless.py SOURCE_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(sys.argv[1]).resolve()
DEADLINE = 120.0
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", file=sys.stderr)
    return condition


def environment(path: str) -> dict:
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY") and not k.startswith("TOLVANA_")}
    env["PATH"] = path
    return env


def path_without(program: str, into: Path) -> str:
    """A folder of links to every program on this PATH except `program`."""
    into.mkdir()
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        if not folder or not os.path.isdir(folder):
            continue
        for entry in os.scandir(folder):
            target = into / entry.name
            if entry.name == program or target.exists() or target.is_symlink():
                continue
            if entry.is_file() and os.access(entry.path, os.X_OK):
                target.symlink_to(entry.path)
    return str(into)


def run_script(command, env, shell=False):
    return subprocess.run(command, cwd=SOURCE_DIR, env=env, shell=shell, executable="/bin/bash" if shell else None,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=DEADLINE)


def advice(stderr: str, lead: str):
    """The command printed after `lead` ("…:  COMMAND"), or None."""
    match = re.search(re.escape(lead) + r"  (.+)$", stderr, re.MULTILINE)
    return match.group(1).strip() if match else None


def runs_as_printed(command: str, env: dict, what: str):
    env = dict(env, TOLVANA_RUN_CHECK_ONLY="1")
    result = run_script(command, env, shell=True)
    check(result.returncode == 0 and "the display can be opened" in result.stderr,
          f"{what}: `{command}` does not run as printed (rc {result.returncode}):\n{result.stderr}")


real_path = os.environ.get("PATH", "")
if not check(shutil.which("xvfb-run") is not None, "xvfb-run is not on this machine's PATH"):
    sys.exit(1)

with tempfile.TemporaryDirectory(prefix="tolvana-run-headless-") as work:
    # A machine without xvfb-run.
    bare = environment(path_without("xvfb-run", Path(work) / "bin"))
    check(shutil.which("xvfb-run", path=bare["PATH"]) is None, "the PATH without xvfb-run still has it")
    result = run_script(["scripts/run", "--theme", "dark"], bare)
    check(result.returncode == 1, f"without a display scripts/run exits 1, got {result.returncode}:\n{result.stderr}")
    install = advice(result.stderr, "Install it first:")
    afterwards = advice(result.stderr, "Then run it under a virtual display:")
    if check(install is not None, f"no install command named:\n{result.stderr}"):
        words = install.split()
        check(shutil.which(words[0], path=bare["PATH"]) is not None,
              f"the install command's program `{words[0]}` does not exist here")
        owner = subprocess.run(["dpkg", "-S", os.path.realpath(shutil.which("xvfb-run"))],
                               capture_output=True, text=True).stdout.split(":")[0]
        check(owner in words, f"`{install}` does not install {owner}, the package that brings xvfb-run")
    if check(afterwards is not None, f"no command for after the install:\n{result.stderr}"):
        check(afterwards == "xvfb-run -a scripts/run --theme dark", f"unexpected command: {afterwards}")
        # Once the package is there, the machine's PATH has xvfb-run.
        runs_as_printed(afterwards, environment(real_path), "after the install")

    # A machine with xvfb-run.
    full = environment(real_path)
    result = run_script(["scripts/run", "--theme", "dark"], full)
    check(result.returncode == 1, f"without a display scripts/run exits 1, got {result.returncode}:\n{result.stderr}")
    suggested = advice(result.stderr, "Run it under a virtual display instead:")
    if check(suggested is not None, f"no virtual display suggested:\n{result.stderr}"):
        check("Install it first" not in result.stderr, "an install is asked for although xvfb-run is there")
        runs_as_printed(suggested, full, "with xvfb-run installed")

print("FAILED" if failures else "scripts/run: the headless advice works as printed")
sys.exit(1 if failures else 0)
