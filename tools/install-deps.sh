#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need. Idempotent: when every
# package is present it does nothing, so it also works offline on a prepared machine.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libcurl4-openssl-dev
  nlohmann-json3-dev libexpected-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests: a display, a private session bus with a keyring, a local HTTPS host, window tools
  xvfb xauth dbus gnome-keyring libsecret-tools xdotool x11-utils imagemagick
  openssl ca-certificates python3 iproute2 util-linux procps
  openbox  # a window manager for the window commands' e2e tests (maximize, full screen, focus)
  # the Debian package: CPack's shared-library dependencies, and the checks of what it installs
  dpkg-dev file desktop-file-utils appstream lintian
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
