#!/usr/bin/env bash
# Installs the build into a prefix of the test's own, with characters in its
# path that a desktop entry's Exec line must quote, and checks that the entry
# starts the program installed there.
#
#   install-test.sh BUILD_DIR
set -uo pipefail
build=$1
here=$(dirname "$(readlink -f -- "$0")")
. "$here/checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vamro-install-test.XXXXXX")
keep_manifest "$build" "$tmp"
prefix=$tmp/'a blank, $HOME, "quotes" and a '\''tick'\'
exec_line='Exec="'$tmp'/a blank, \\$HOME, \\"quotes\\" and a '\''tick'\''/bin/vamro-verdanello" %u'
if ! "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  exit 1
fi

program=$prefix/bin/vamro-verdanello
entry=$prefix/share/applications/$entry_name
check "the program is installed" [ -x "$program" ]
check "Exec names the program in this prefix, quoted" grep -qxF -- "$exec_line" "$entry"
check "TryExec names it too" grep -qxF "TryExec=$program" "$entry"
check "the entry validates without a hint" validates_clean "$entry"
for size in "${icon_sizes[@]}"; do
  check "the ${size}px icon" is_square_png "$prefix/share/icons/hicolor/${size}x${size}/apps/$icon_name" "$size"
done
check "the manifest lists the entry" grep -qxF "$entry" "$build/install_manifest.txt"

# Started through the entry with no display: the program itself runs and
# says why it cannot open a window.
(cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY gio launch "$entry" >"$tmp/launch.out" 2>&1)
check "gio launches the entry" [ $? -eq 0 ]
said_why() { grep -q "DISPLAY or WAYLAND_DISPLAY is not set" "$tmp/launch.out"; }
for _ in $(seq 300); do
  said_why && break
  sleep 0.1
done
check "the installed program says no display is set" said_why
said_why || cat "$tmp/launch.out"

[ "$failed" -eq 0 ]
