#!/usr/bin/env bash
# The desktop host finds the App through the QML engine's import path and never links it:
#   host_linkage.sh PATH/TO/tolvana
# Fails when the binary's dynamic section names an App library among its NEEDED entries.
set -euo pipefail

binary="${1:?usage: $0 PATH/TO/tolvana}"
command -v readelf >/dev/null || { echo "host_linkage: readelf is missing (binutils)" >&2; exit 2; }
[ -x "$binary" ] || { echo "host_linkage: $binary is not an executable" >&2; exit 2; }

dynamic="$(readelf -d "$binary")"
needed="$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p')"

# The host does load the toolkit: an empty list would mean the parsing went wrong, not success.
if ! printf '%s\n' "$needed" | grep -q '^libQt6Quick\.so'; then
  echo "host_linkage: no libQt6Quick among the NEEDED entries of $binary; readelf said:" >&2
  printf '%s\n' "$dynamic" >&2
  exit 1
fi

if printf '%s\n' "$needed" | grep -E '^libtolvana_app'; then
  echo "host_linkage: $binary links the App library (above); the host must load it through the QML engine" >&2
  exit 1
fi

echo "host_linkage: $binary needs:"
printf '  %s\n' $needed
echo "host_linkage: no App library among them"
