#!/usr/bin/env bash
# Installs what the Windows build and its Wine tests need beyond scripts/setup.sh: the -posix
# MinGW-w64 compilers, dpkg-source, Wine and the desktop it runs on, osslsigncode; and a deb-src
# entry mirroring the machine's Debian sources, so that scripts/windows/deps.sh can fetch
# Debian's source packages. Idempotent and quiet when all is there.
set -euo pipefail

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

sources=/etc/apt/sources.list.d/debian.sources
src_entry=/etc/apt/sources.list.d/moravel-deb-src.sources
update_needed=false
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
  ! grep -qs '^deb-src' /etc/apt/sources.list; then
  [ -f "$sources" ] || { echo "no $sources to mirror; add a deb-src entry by hand" >&2; exit 1; }
  sed 's/^Types:.*/Types: deb-src/' "$sources" | $SUDO tee "$src_entry" >/dev/null
  update_needed=true
fi

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  dpkg-dev cmake ninja-build perl qt6-base-dev qt6-base-dev-tools
  wine wine64 xvfb xauth openbox xcompmgr imagemagick x11-utils osslsigncode zip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && ! $update_needed; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
