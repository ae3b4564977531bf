#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent and quiet when all is there.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev cmake ninja-build ccache pkg-config clang-format
  qt6-base-dev qt6-webengine-dev libgl-dev
  libcurl4-openssl-dev libssl-dev libbz2-dev libpugixml-dev libzstd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  php-cli php-bz2 php-fpm nginx-light bzip2 lbzip2 curl patchelf
  xvfb xauth xcompmgr imagemagick xdotool dbus
  openbox weston qt6-wayland x11-utils libxcb1-dev
  i3 sway xfwm4 jq libwayland-dev libwayland-bin wayland-protocols
  fonts-linuxlibertine minisign
  wine wine64 gcc-mingw-w64-x86-64
  openssl squid
  zstd casync zsync rsync
  linux-perf strace
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
