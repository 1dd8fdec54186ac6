#!/usr/bin/env bash
# Runs a command with openbox managing the current X display, so that
# maximize, full screen, frames and focus behave as on a desktop. The display
# should be the command's own (with-xvfb.sh): only one window manager fits.
#
#   with-wm.sh -- CMD [ARGS...]
set -euo pipefail
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 -- CMD [ARGS...]" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "with-wm: no DISPLAY" >&2; exit 125; }
command -v openbox >/dev/null || { echo "with-wm: openbox is not installed" >&2; exit 125; }

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
cleanup() { kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; }
trap cleanup EXIT

# Ready once it has announced itself on the root window.
ready=0
for _ in $(seq 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    ready=1
    break
  fi
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.05
done
[ "$ready" -eq 1 ] || { echo "with-wm: openbox did not come up" >&2; exit 125; }

set +e
"$@"
status=$?
set -e
exit "$status"
