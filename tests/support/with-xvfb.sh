#!/usr/bin/env bash
# Runs a command on an X server of its own. The server picks a free display
# number itself (-displayfd): "xvfb-run -a" can hand two tests started
# together the same display, and then one window manager ends up serving both.
#
#   with-xvfb.sh [-s "SERVER ARGS"] -- CMD [ARGS...]
set -euo pipefail
server_args="-screen 0 1280x800x24"
if [ "${1:-}" = "-s" ]; then server_args=$2; shift 2; fi
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [-s ARGS] -- CMD [ARGS...]" >&2; exit 2; }

dir=$(mktemp -d)
auth="$dir/Xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie in its file whatever display it names; the
# client looks one up by display, so the entry is written again once known.
xauth -f "$auth" add :0 . "$cookie" >/dev/null 2>&1
# The server writes its display number to the pipe once it accepts clients.
mkfifo "$dir/display"
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp -auth "$auth" $server_args 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
number=""
read -r -t 30 number <"$dir/display" || true
[ -n "$number" ] || { echo "with-xvfb: Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 125; }
export DISPLAY=":$number" XAUTHORITY="$auth"
xauth -f "$auth" add "$DISPLAY" . "$cookie" >/dev/null

set +e
"$@"
status=$?
exit $status
