#!/usr/bin/env bash
# `make install` into a staging folder (DESTDIR): the executable, a valid
# desktop entry that names it by its installed path, and the icon the entry names.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/home/someone/.local
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$stage$prefix"
entry="$root/share/applications/vantorelle-desktop.desktop"
fail() { echo "FAILED: $*" >&2; exit 1; }
[ -x "$root/bin/vantorelle-desktop" ] || fail "no executable in bin"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx "Exec=$prefix/bin/vantorelle-desktop" "$entry" || fail "the entry does not start the installed executable: $(grep Exec "$entry")"
grep -qx "Icon=vantorelle-desktop" "$entry" || fail "the entry names another icon"
grep -qx "Type=Application" "$entry" || fail "the entry is not an application"
grep -qx "Name=Vantorelle Desktop" "$entry" || fail "the entry has another name"
[ -f "$root/share/icons/hicolor/scalable/apps/vantorelle-desktop.svg" ] || fail "no icon"
grep -q "<svg" "$root/share/icons/hicolor/scalable/apps/vantorelle-desktop.svg" || fail "the icon is not an SVG"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
fi
echo passed
