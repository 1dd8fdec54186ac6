#!/usr/bin/env bash
# Builds the Debian package from the build directory with cpack and checks
# with dpkg-deb what it holds and what it asks for.
#
#   package-test.sh BUILD_DIR
set -uo pipefail
build=$1
here=$(dirname "$(readlink -f -- "$0")")
. "$here/checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vamro-package-test.XXXXXX")
keep_manifest "$build" "$tmp"
printf '/an/earlier/install\n' >"$manifest"
if ! (cd "$build" && "${CPACK:-cpack}" -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  exit 1
fi
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAILED: cpack made no single .deb"; ls -l "$tmp/out"; exit 1; }
deb=${debs[0]}
check "cpack leaves the build's install manifest as it was" \
  [ "$(cat "$manifest" 2>/dev/null)" = /an/earlier/install ]

check "the package is called vamro-verdanello" [ "$(dpkg-deb -f "$deb" Package)" = vamro-verdanello ]
check "its version is the program's" [ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ]
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4; do
  check "Depends names $lib" grep -qE "(^|, )$lib( |,|$)" <<<"$depends"
done
check "Recommends the programs the shell starts and a Secret Service" \
  [ "$(dpkg-deb -f "$deb" Recommends)" = "speech-dispatcher, xdg-utils, pkexec, gnome-keyring | org.freedesktop.secrets" ]

root=$tmp/root
mkdir -- "$root"
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/vamro-verdanello
entry=$root/usr/share/applications/$entry_name
check "the program is in /usr/bin" [ -x "$program" ]
not_debug() { ! readelf -S --wide "$program" | grep -qE '\.(symtab|debug_info) '; }
check "the program is stripped" not_debug
check "Exec names the packaged program" grep -qxF "Exec=/usr/bin/vamro-verdanello %u" "$entry"
check "TryExec names it too" grep -qxF "TryExec=/usr/bin/vamro-verdanello" "$entry"
check "the entry validates without a hint" validates_clean "$entry"
for size in "${icon_sizes[@]}"; do
  check "the ${size}px icon" is_square_png "$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon_name" "$size"
done
unexpected=$(cd "$root" && find . -type f | sort | grep -vxF -e ./usr/bin/vamro-verdanello \
  -e "./usr/share/applications/$entry_name" \
  $(for size in "${icon_sizes[@]}"; do echo "-e ./usr/share/icons/hicolor/${size}x${size}/apps/$icon_name"; done))
check "nothing else is in it: ${unexpected:-}" [ -z "$unexpected" ]

[ "$failed" -eq 0 ]
