#!/usr/bin/env bash
# Runs one end-to-end test script in a sealed desktop session and tears all of it down on exit:
#   run-e2e.sh TESTSCRIPT.py [args...]
#
# The session: a private HOME, XDG directories and XDG_RUNTIME_DIR (mode 700) under a temporary
# directory; Xvfb on a free display; a private D-Bus session bus; the accessibility bus; an
# unlocked throwaway keyring for the Secret Service; and logging stand-ins for xdg-open and
# $BROWSER that write each URL they are given to $TOLVANA_E2E_LAUNCHED instead of opening it.
#
# Environment read:
#   TOLVANA_E2E_ARTEFACTS  where screenshots and logs go (default: ./e2e-artefacts/<test name>)
#   TOLVANA_E2E_SCREEN     Xvfb screen geometry (default 1280x1024x24)
#   TOLVANA_E2E_PYTHON     interpreter (default /usr/bin/python3, which has pyatspi)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# ---- second stage: inside the private D-Bus session --------------------------------------------
if [ "${1:-}" = "--inside-session" ]; then
  shift
  pids=()
  stop_session_services() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
      kill "${pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
      wait "${pids[i]}" 2>/dev/null || true
    done
  }
  trap stop_session_services EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT

  wait_for_bus_name() {   # name, what
    local name="$1" i
    for ((i = 0; i < 100; i++)); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q 'boolean true'; then
        return 0
      fi
      sleep 0.1
    done
    echo "run-e2e: $2 did not appear on the session bus ($name) within 10 s" >&2
    return 1
  }

  /usr/libexec/at-spi-bus-launcher --launch-immediately >>"$TOLVANA_E2E_ARTEFACTS/session.log" 2>&1 &
  pids+=($!)
  wait_for_bus_name org.a11y.Bus "the accessibility bus launcher"

  # The keyring stays in the foreground of its own background job so it can be stopped by its id;
  # it reads the throwaway password on stdin and unlocks the login collection with it.
  printf '%s' "tolvana-e2e" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >>"$TOLVANA_E2E_ARTEFACTS/session.log" 2>&1 &
  pids+=($!)
  wait_for_bus_name org.freedesktop.secrets "the keyring's Secret Service"

  "${TOLVANA_E2E_PYTHON:-/usr/bin/python3}" "$@" &
  test_pid=$!
  pids+=("$test_pid")
  status=0
  wait "$test_pid" || status=$?
  exit "$status"
fi

# ---- first stage: private directories, display, launcher stand-ins ------------------------------
if [ $# -lt 1 ]; then
  echo "usage: $0 TESTSCRIPT.py [args...]" >&2
  exit 2
fi
test_script="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift
test_name="$(basename "$test_script" .py)"

for tool in Xvfb dbus-run-session dbus-send xdotool import gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "run-e2e: $tool is missing (scripts/install-deps installs it)" >&2; exit 2; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "run-e2e: at-spi2-core is missing" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvana-e2e.XXXXXX")"
xvfb_pid=""
session_pid=""
cleanup() {
  local status=$?
  if [ -n "$session_pid" ]; then
    # The session runs as its own process group: the test, the application it started and the
    # session's services all go with it.
    kill -TERM -- "-$session_pid" 2>/dev/null || kill "$session_pid" 2>/dev/null || true
    wait "$session_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

export TOLVANA_E2E_ARTEFACTS="${TOLVANA_E2E_ARTEFACTS:-$PWD/e2e-artefacts/$test_name}"
mkdir -p "$TOLVANA_E2E_ARTEFACTS"
export TOLVANA_E2E_LAUNCHED="$TOLVANA_E2E_ARTEFACTS/launched-urls.txt"
: >"$TOLVANA_E2E_LAUNCHED"
: >"$TOLVANA_E2E_ARTEFACTS/session.log"

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Stand-ins for the desktop's URL handlers: they record and open nothing.
mkdir -p "$work/bin"
for stub in xdg-open tolvana-e2e-browser; do
  cat >"$work/bin/$stub" <<'STUB'
#!/bin/sh
printf '%s\n' "$*" >>"$TOLVANA_E2E_LAUNCHED"
STUB
  chmod +x "$work/bin/$stub"
done
export PATH="$work/bin:$PATH"
export BROWSER="$work/bin/tolvana-e2e-browser"

# Xvfb picks a free display itself and tells its number on a file descriptor.
Xvfb -displayfd 3 -screen 0 "${TOLVANA_E2E_SCREEN:-1280x1024x24}" -nolisten tcp -noreset \
  3>"$work/display" >>"$TOLVANA_E2E_ARTEFACTS/session.log" 2>&1 &
xvfb_pid=$!
display=""
for ((i = 0; i < 200; i++)); do
  if [ "$(wc -l <"$work/display")" -ge 1 ]; then
    display="$(tr -d '\n' <"$work/display")"
    break
  fi
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "run-e2e: Xvfb did not start; see $TOLVANA_E2E_ARTEFACTS/session.log" >&2
  exit 1
fi
export DISPLAY=":$display"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
unset QT_QPA_PLATFORM QT_QUICK_BACKEND WAYLAND_DISPLAY
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1

# setsid makes the session a process group of its own (its leader's id is $!), so that an
# interrupted run can stop everything in it at once.
setsid dbus-run-session -- "$here/run-e2e.sh" --inside-session "$test_script" "$@" &
session_pid=$!
status=0
wait "$session_pid" || status=$?
# Whatever the test left running in the session's group goes too.
kill -TERM -- "-$session_pid" 2>/dev/null || true
session_pid=""
exit "$status"
