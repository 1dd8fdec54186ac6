#!/usr/bin/env bash
# Checks with-session.sh from the outside: a private bus and private
# directories, the command's exit status, and both Secret Service modes.
set -uo pipefail

ws=$(dirname "$(readlink -f -- "$0")")/with-session.sh
command -v secret-tool >/dev/null || { echo "secret-tool is not installed"; exit 77; }

passed=0
failed=0
check() {  # NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

# Exit status and arguments pass through untouched.
"$ws" -- bash -c '[ "$1" = "two words" ] && [ "$2" = "*" ] && exit 7' x "two words" "*" 2>/dev/null
check "exit status is the command's" [ $? -eq 7 ]
"$ws" --bogus -- true 2>/dev/null
check "unknown option is a usage error" [ $? -eq 2 ]
"$ws" --keyring --no-secret-service -- true 2>/dev/null
check "contradicting options are a usage error" [ $? -eq 2 ]

# Fresh directories, a private bus, and nothing left behind.
report=$("$ws" -- bash -c '
  # (the runtime directory already holds the bus socket directory)
  for v in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME; do
    d=${!v}; [ -d "$d" ] && [ -z "$(ls -A "$d")" ] || { echo "bad $v"; exit 1; }
  done
  [ -d "$XDG_RUNTIME_DIR" ] || exit 1
  echo "runtime_mode=$(stat -c %a "$XDG_RUNTIME_DIR")"
  echo "home=$HOME"
  echo "bus=$DBUS_SESSION_BUS_ADDRESS"' 2>/dev/null)
check "directories are fresh and empty" [ $? -eq 0 ]
check "runtime directory is private" grep -qx 'runtime_mode=700' <<<"$report"
home=$(sed -n 's/^home=//p' <<<"$report")
bus=$(sed -n 's/^bus=//p' <<<"$report")
check "HOME is not the caller's" [ -n "$home" -a "$home" != "${HOME:-}" ]
check "temporary directory is removed" [ ! -e "$home" ]
check "bus is private" [ -n "$bus" -a "$bus" != "${DBUS_SESSION_BUS_ADDRESS:-}" ]

# An unlocked keyring that really stores and finds a secret.
found=$("$ws" --keyring -- bash -c '
  printf %s "s3cret value" | secret-tool store --label=probe vamro-test probe &&
  secret-tool lookup vamro-test probe' 2>/dev/null)
check "keyring stores and finds a secret" [ "$found" = "s3cret value" ]

# No Secret Service, and nothing that could start one.
start=$(date +%s)
err=$("$ws" --no-secret-service -- secret-tool lookup vamro-test probe 2>&1 >/dev/null)
status=$?
check "lookup without a Secret Service fails" [ $status -ne 0 ]
check "lookup says no service is there" grep -q "org.freedesktop.secrets" <<<"$err"
check "lookup fails at once" [ $(($(date +%s) - start)) -lt 10 ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
