#!/usr/bin/env bash
# Runs a command in a session of its own: a private D-Bus session bus and
# fresh HOME and XDG directories in a temporary directory that is removed
# afterwards. Exits with the command's status (125 when the session itself
# could not be set up, 2 on a usage error).
#
#   with-session.sh [--keyring | --no-secret-service] -- CMD [ARGS...]
#
#   --keyring            start an unlocked gnome-keyring (Secret Service
#                        only) and wait until it is on the bus
#   --no-secret-service  make sure nothing can provide org.freedesktop.secrets
#
# Without either option the bus may start a Secret Service on demand, as a
# normal session bus would; that one is locked, so tests that touch secrets
# should say which of the two they want.
set -euo pipefail

me=$(readlink -f -- "$0")

usage() {
  echo "usage: $0 [--keyring | --no-secret-service] -- CMD [ARGS...]" >&2
  exit 2
}

fail() {
  echo "with-session: $*" >&2
  exit 125
}

secrets=default
inside=0
while [ $# -gt 0 ]; do
  case $1 in
    --keyring) [ "$secrets" = default ] || usage; secrets=keyring ;;
    --no-secret-service) [ "$secrets" = default ] || usage; secrets=none ;;
    --inside-session) inside=1 ;;  # used by the re-run below
    --) shift; break ;;
    *) usage ;;
  esac
  shift
done
[ $# -gt 0 ] || usage

bus_call() {  # DEST PATH METHOD [ARGS...]: prints the literal reply
  local dest=$1 path=$2 method=$3
  shift 3
  dbus-send --session --print-reply=literal --reply-timeout=2000 \
    --dest="$dest" "$path" "$method" "$@" 2>/dev/null
}

secrets_pid() {
  local reply
  reply=$(bus_call org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets) || return 1
  reply=${reply##* }
  [[ $reply =~ ^[0-9]+$ ]] && echo "$reply"
}

running() {  # PID: alive and not a zombie (an init that never reaps leaves those)
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# ---- inside the private bus ----
if [ "$inside" -eq 1 ]; then
  case ${DBUS_SESSION_BUS_ADDRESS:-} in
    unix:*) ;;
    *) fail "no private session bus" ;;
  esac

  keyring_pid=""
  if [ "$secrets" = keyring ]; then
    # A fresh random password each run: the keyring lives only as long as
    # the temporary HOME, and no test needs to know it.
    password=$(head -c 18 /dev/urandom | base64)
    out=$(printf '%s' "$password" |
      gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null) ||
      fail "gnome-keyring-daemon did not start"
    unset password
    while IFS= read -r line; do
      case $line in
        GNOME_KEYRING_CONTROL=*) export "$line" ;;
      esac
    done <<<"$out"

    # Ready once the service owns its name and has the default collection.
    ready=0
    for _ in $(seq 100); do
      if alias=$(bus_call org.freedesktop.secrets /org/freedesktop/secrets \
          org.freedesktop.Secret.Service.ReadAlias string:default) &&
         [[ $alias == */collection/* ]]; then
        ready=1
        break
      fi
      sleep 0.1
    done
    keyring_pid=$(secrets_pid) || true
    if [ "$ready" -ne 1 ]; then
      [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
      fail "the Secret Service did not come up on the session bus"
    fi
  fi

  set +e
  "$@"
  status=$?
  set -e

  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      running "$keyring_pid" || break
      sleep 0.1
    done
  fi
  exit "$status"
fi

# ---- outside: the temporary session directories and the bus ----
command -v dbus-run-session >/dev/null || fail "dbus-run-session is not installed"
if [ "$secrets" = keyring ]; then
  command -v gnome-keyring-daemon >/dev/null || fail "gnome-keyring-daemon is not installed"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vamro-session.XXXXXX") || fail "cannot make a temporary directory"
cleanup() {
  # Services the bus started may still be writing as they go away.
  rm -rf -- "$root" 2>/dev/null || { sleep 0.2; rm -rf -- "$root"; }
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for d in home config data cache runtime; do
  mkdir -m 0700 -- "$root/$d"
done
export HOME=$root/home
export XDG_CONFIG_HOME=$root/config
export XDG_DATA_HOME=$root/data
export XDG_CACHE_HOME=$root/cache
export XDG_RUNTIME_DIR=$root/runtime
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
# No accessibility bus: its launcher, started on demand by GTK and WebKit,
# can outlive the session holding the test's output open.
export NO_AT_BRIDGE=1

bus_options=()
if [ "$secrets" != default ]; then
  # The bus's own service list, less everything that would start a Secret
  # Service or a keyring prompt on demand.
  services=$root/dbus-services
  mkdir -m 0700 -- "$services"
  IFS=: read -r -a data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  for dir in "${data_dirs[@]}"; do
    [ -n "$dir" ] || continue
    for file in "$dir"/dbus-1/services/*.service; do
      [ -f "$file" ] || continue
      name=$(sed -n 's/^Name=//p' "$file" | head -n 1)
      case $name in
        org.freedesktop.secrets | org.gnome.keyring | org.gnome.keyring.* | \
          org.freedesktop.impl.portal.Secret | org.a11y.*) continue ;;
      esac
      link=$services/$(basename -- "$file")
      [ -e "$link" ] || ln -s -- "$file" "$link"
    done
  done
  cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  bus_options=(--config-file="$root/bus.conf")
fi

inner=(--inside-session)
case $secrets in
  keyring) inner+=(--keyring) ;;
  none) inner+=(--no-secret-service) ;;
esac

set +e
dbus-run-session "${bus_options[@]}" -- "$me" "${inner[@]}" -- "$@"
status=$?
set -e
exit "$status"
