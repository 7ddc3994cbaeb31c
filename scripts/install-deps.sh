#!/usr/bin/env bash
# Installs what building and testing the updater needs on Debian 12 (as root,
# or through sudo when it is there). Safe to run again: installed packages
# are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb xauth xdotool x11-apps imagemagick
  qt6-base-dev libgl-dev
  simavr libsimavr-dev libsimavrparts1 libelf-dev gcc-avr avr-libc binutils-avr
  srecord socat python3 python3-jsonschema clang
  ser2net iproute2
  dpkg-dev file help2man lintian desktop-file-utils appstream
)

SUDO=""
if [ "$(id -u)" != 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "install-deps: everything is installed"
fi
