"""Installs the build into a temporary prefix and checks what a desktop user gets:

- bin/tolvana and bin/tolvana-server; LIBDIR/tolvana/libtolvana_platform; the App module under
  LIBDIR/tolvana/qml/Tolvana (qmldir, its plug-in and backing library);
  share/applications/APP_ID.desktop, share/metainfo/APP_ID.metainfo.xml and the icon APP_ID in
  share/icons/hicolor (scalable SVG, PNG at 48-512 px), all named by the application id;
- the installed programs find their libraries inside the prefix, not in the build tree;
- `tolvana --version` runs, and the installed host, started offscreen, loads the installed App
  module, whose entry routine makes its first platform call (Firebase core).

    check_install.py CMAKE BUILD_DIR LIBDIR VERSION SERVER_BUILT(ON|OFF)
"""

import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CMAKE, BUILD_DIR, LIBDIR, VERSION, SERVER_BUILT = sys.argv[1:6]
DEADLINE = 60.0
APP_ID = "com.tolvana.Tolvana"
ICON_SIZES = (48, 64, 128, 256, 512)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", file=sys.stderr)
    return condition


def private_environment(work: Path) -> dict:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "QML", "XDG_", "DBUS_", "LD_", "TOLVANA_"))
           and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for name in ("home", "config", "data", "cache", "state", "runtime"):
        (work / name).mkdir(mode=0o700)
    env.update({
        "HOME": str(work / "home"),
        "XDG_CONFIG_HOME": str(work / "config"),
        "XDG_DATA_HOME": str(work / "data"),
        "XDG_CACHE_HOME": str(work / "cache"),
        "XDG_STATE_HOME": str(work / "state"),
        "XDG_RUNTIME_DIR": str(work / "runtime"),
        # No session bus: neither the developer's keyring nor their desktop is touched.
        "DBUS_SESSION_BUS_ADDRESS": f"unix:path={work / 'no-session-bus'}",
        "QT_QPA_PLATFORM": "offscreen",
        "QT_LOGGING_RULES": "tolvana.platform.debug=true",
        "QT_MESSAGE_PATTERN": "%{category}: %{message}",
        # The engine names every module it imports and the directory it took it from.
        "QML_IMPORT_TRACE": "1",
        # A loopback port nobody listens on: the App's first requests fail at once.
        "TOLVANA_API_BASE_URL": "http://127.0.0.1:9/api/",
    })
    return env


def resolved_libraries(binary: Path) -> dict:
    out = subprocess.run(["ldd", str(binary)], capture_output=True, text=True, timeout=30).stdout
    libraries = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (.*?) \(", line)
        if m:
            libraries[m.group(1)] = m.group(2)
    return libraries


def install(prefix: Path) -> bool:
    result = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", str(prefix)], capture_output=True,
                            text=True, timeout=240)
    return check(result.returncode == 0, f"cmake --install succeeds:\n{result.stdout}{result.stderr}")


def layout(prefix: Path) -> None:
    lib = prefix / LIBDIR / "tolvana"
    module = lib / "qml" / "Tolvana"
    expected = [prefix / "bin" / "tolvana", lib / "libtolvana_platform.so.0", module / "qmldir",
                module / "libtolvana_app.so.0", module / "libtolvana_appplugin.so",
                prefix / "share" / "applications" / f"{APP_ID}.desktop",
                prefix / "share" / "metainfo" / f"{APP_ID}.metainfo.xml",
                prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / f"{APP_ID}.svg"]
    expected += [prefix / "share" / "icons" / "hicolor" / f"{n}x{n}" / "apps" / f"{APP_ID}.png" for n in ICON_SIZES]
    if SERVER_BUILT == "ON":
        expected.append(prefix / "bin" / "tolvana-server")
    for path in expected:
        check(path.is_file(), f"{path.relative_to(prefix)} is installed")
    for program in (prefix / "bin" / "tolvana", prefix / "bin" / "tolvana-server"):
        if program.exists():
            check(os.access(program, os.X_OK), f"{program.name} is executable")

    qmldir = (module / "qmldir").read_text() if (module / "qmldir").exists() else ""
    check(re.search(r"^module Tolvana$", qmldir, re.M) is not None, f"the qmldir names the module:\n{qmldir}")
    plugin = re.search(r"^(?:optional )?plugin (\S+)", qmldir, re.M)
    if check(plugin is not None, f"the qmldir names its plug-in:\n{qmldir}"):
        check((module / f"lib{plugin.group(1)}.so").is_file(), f"the plug-in lib{plugin.group(1)}.so is beside it")

    desktop = prefix / "share" / "applications" / f"{APP_ID}.desktop"
    if desktop.exists():
        entries = dict(line.split("=", 1) for line in desktop.read_text().splitlines()[1:] if "=" in line)
        check(desktop.read_text().startswith("[Desktop Entry]\n"), "the launcher entry starts with its group")
        check(entries.get("Type") == "Application" and entries.get("Name") == "Tolvana",
              f"the launcher entry is the application Tolvana: {entries}")
        check(entries.get("Exec", "").split()[0:1] == ["tolvana"], f"it runs the installed program: {entries}")
        check(entries.get("Icon") == APP_ID, f"it shows the installed icon: {entries}")
        check("x-scheme-handler/tolvana" in entries.get("MimeType", "").split(";"),
              f"it takes tolvana:// links: {entries}")
        check(entries.get("DBusActivatable") == "true", f"the launcher starts it over the session bus: {entries}")

    # D-Bus activation: the service of the application id's name runs the installed program.
    service = prefix / "share" / "dbus-1" / "services" / f"{APP_ID}.service"
    if check(service.is_file(), f"the D-Bus service file {service} is installed"):
        lines = service.read_text().splitlines()
        check(lines[:1] == ["[D-BUS Service]"] and f"Name={APP_ID}" in lines
              and f"Exec={prefix / 'bin' / 'tolvana'}" in lines,
              f"the service names the application id and the installed program:\n{service.read_text()}")

    metainfo = prefix / "share" / "metainfo" / f"{APP_ID}.metainfo.xml"
    if metainfo.exists():
        text = metainfo.read_text()
        check(f"<id>{APP_ID}</id>" in text and f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' in text,
              "the software centre's metadata names the application id and its launcher entry")

    for n in ICON_SIZES:
        icon = prefix / "share" / "icons" / "hicolor" / f"{n}x{n}" / "apps" / f"{APP_ID}.png"
        if icon.exists():
            head = icon.read_bytes()[:24]
            check(head[:8] == b"\x89PNG\r\n\x1a\n", f"the {n} px icon is a PNG picture")
            check(int.from_bytes(head[16:20], "big") == n and int.from_bytes(head[20:24], "big") == n,
                  f"the icon is {n} by {n}, as its folder says")

    # The installed pieces find one another inside the prefix.
    host = resolved_libraries(prefix / "bin" / "tolvana")
    check(host.get("libtolvana_platform.so.0", "").startswith(str(prefix)),
          f"the host loads the installed platform library: {host.get('libtolvana_platform.so.0')}")
    plugin_libs = resolved_libraries(module / "libtolvana_appplugin.so")
    for name in ("libtolvana_app.so.0", "libtolvana_platform.so.0"):
        check(plugin_libs.get(name, "").startswith(str(prefix)),
              f"the App plug-in loads the installed {name}: {plugin_libs.get(name)}")
    for name, path in {**host, **plugin_libs}.items():
        check(not path.startswith(os.path.realpath(BUILD_DIR)), f"{name} does not come from the build tree: {path}")


def version(prefix: Path, env: dict) -> None:
    shown = subprocess.run([str(prefix / "bin" / "tolvana"), "--version"], env=env, capture_output=True, text=True,
                           timeout=DEADLINE, stdin=subprocess.DEVNULL)
    check(shown.returncode == 0 and re.fullmatch(rf"Tolvana {re.escape(VERSION)}\s*", shown.stdout) is not None,
          f"the installed tolvana --version prints 'Tolvana {VERSION}', got {shown.returncode} {shown.stdout!r}"
          f" {shown.stderr!r}")
    if SERVER_BUILT == "ON":
        helped = subprocess.run([str(prefix / "bin" / "tolvana-server"), "--help"], capture_output=True, text=True,
                                timeout=DEADLINE, stdin=subprocess.DEVNULL)
        check(helped.returncode == 0 and "serve" in helped.stdout + helped.stderr,
              f"the installed tolvana-server --help runs: {helped.returncode} {helped.stdout}{helped.stderr}")


def start(prefix: Path, env: dict) -> None:
    """The installed host, offscreen, until the App's entry routine has called Firebase core."""
    wanted = "tolvana.platform: first call tolvana.firebase_core"
    process = subprocess.Popen([str(prefix / "bin" / "tolvana")], env=env, cwd=env["HOME"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    try:
        selector = selectors.DefaultSelector()
        selector.register(process.stderr, selectors.EVENT_READ)
        deadline = time.monotonic() + DEADLINE
        while wanted not in lines:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                break
            line = process.stderr.readline()
            if not line:
                break  # the process ended
            lines.append(line.rstrip("\n"))
        selector.close()
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        process.stderr.close()
    output = "\n".join(lines[-60:])
    check(wanted in lines, f"the installed App starts and calls Firebase core within {DEADLINE:g} s:\n{output}")
    module_dir = str(prefix / LIBDIR / "tolvana" / "qml")
    imported = [l for l in lines if "Tolvana" in l and ("importExtension" in l or "locateLocalQmldir" in l
                                                         or "addLibraryImport" in l or "qmldir" in l)]
    check(any(module_dir in l for l in imported),
          f"the module Tolvana is taken from {module_dir}:\n" + "\n".join(imported[-20:]))
    check(not any(os.path.realpath(BUILD_DIR) in l for l in imported),
          "nothing of the module comes from the build tree:\n" + "\n".join(imported[-20:]))


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="tolvana-install-") as tmp:
        prefix = Path(tmp) / "prefix"
        work = Path(tmp) / "run"
        work.mkdir()
        if install(prefix):
            layout(prefix)
            env = private_environment(work)
            version(prefix, env)
            start(prefix, env)
    print("FAIL: install_layout" if failures else "PASS: install_layout")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
