#!/usr/bin/env bash
# The setup, start and test scripts against recording stubs of dpkg-query,
# apt-get, sudo, cmake, xvfb-run, dbus-run-session and the program, first on PATH.
#
#   scripts-test.sh SOURCE_DIR
set -uo pipefail
source=$1
here=$(dirname "$(readlink -f -- "$0")")
. "$here/checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vamro-scripts-test.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
stubs=$tmp/stubs
log=$tmp/calls
mkdir -- "$stubs" "$tmp/build"
stub() {  # NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" >"$stubs/$1"
  chmod +x "$stubs/$1"
}
# Installed is every package but those named in VAMRO_TEST_MISSING ("all":
# none is), told the way dpkg-query does for a package it never saw.
stub dpkg-query 'status=0
for p; do
  case $p in -*) continue ;; esac
  case " $VAMRO_TEST_MISSING " in
    *" all "* | *" $p "*) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
    *) echo "$p installed" ;;
  esac
done
exit $status'
for name in apt-get cmake xvfb-run dbus-run-session; do
  stub "$name" "echo \"$name \$*\" >>'$log'"
done
stub sudo '"$@"'
stub vamro-verdanello "echo \"program \$*\" >>'$log'"
mv -- "$stubs/vamro-verdanello" "$tmp/build/"

run() {  # MISSING SCRIPT [ARGS...]
  local missing=$1
  shift
  : >"$log"
  PATH=$stubs:$PATH VAMRO_TEST_MISSING=$missing BUILD_DIR=$tmp/build CMAKE_BUILD_PARALLEL_LEVEL=3 CTEST_PARALLEL_LEVEL=4 \
    "$source/scripts/$@" >"$tmp/out" 2>&1 || { echo "$* failed:"; cat "$tmp/out"; }
}
called() { grep -qxF -- "$1" "$log"; }
not_called() { ! grep -q -- "^$1" "$log"; }

run "" setup-debian.sh
check "setup with every package installed runs no apt-get" not_called apt-get

run "pkexec speech-dispatcher" setup-debian.sh
check "setup refreshes the lists when something is missing" called "apt-get update"
check "setup installs only what is missing" called "apt-get install -y speech-dispatcher pkexec"

run all setup-debian.sh
for p in speech-dispatcher pkexec xdg-utils desktop-file-utils gnome-keyring; do
  check "setup installs $p on a fresh machine" grep -qE "^apt-get install -y .*\b$p( |$)" "$log"
done

run "" run.sh https://app.vamro.io/x
check "run.sh with every package installed runs no apt-get" not_called apt-get
check "run.sh builds with CMAKE_BUILD_PARALLEL_LEVEL jobs" \
  called "cmake --build $tmp/build -j3 --target vamro-verdanello"
check "run.sh starts the program with its arguments" called "program https://app.vamro.io/x"

run "" test.sh
builds=$(grep -c -- "^cmake --build" "$log")
check "test.sh builds" [ "$builds" -gt 0 ]
check "test.sh builds with CMAKE_BUILD_PARALLEL_LEVEL jobs" \
  [ "$(grep -c -- "^cmake --build .* -j3\( \|$\)" "$log")" -eq "$builds" ]
check "test.sh runs CTEST_PARALLEL_LEVEL tests at a time" grep -qE -- "^dbus-run-session .* ctest .*-j4( |$)" "$log"

[ "$failed" -eq 0 ]
