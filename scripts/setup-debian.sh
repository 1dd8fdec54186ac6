#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Asks apt-get only when one of them is missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  libsoup-3.0-dev glib-networking nlohmann-json3-dev libicu-dev libsimdjson-dev libgtest-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools openssl libgcr-3-dev
  openbox xdotool x11-utils imagemagick
  # Started by the program: the speech client, the package installer's
  # elevation and the opener of downloaded installers.
  speech-dispatcher pkexec xdg-utils
  # The package tests check the desktop entry with desktop-file-validate.
  desktop-file-utils
  # The fuzz targets: clang with libFuzzer and the sanitizers.
  clang libfuzzer-14-dev
)
# (dpkg-query fails when it never saw one of them; its list still holds the rest)
known=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null) || true
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p installed" <<<"$known" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
