#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y \
  build-essential cmake pkg-config git ca-certificates \
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev \
  libsoup-3.0-dev glib-networking nlohmann-json3-dev libicu-dev libsimdjson-dev libgtest-dev \
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools openssl libgcr-3-dev \
  openbox xdotool x11-utils imagemagick \
  clang libfuzzer-14-dev
