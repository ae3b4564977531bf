#!/usr/bin/env bash
# cmake --install puts the launcher, the tools and the server's files in place, and what it
# installs works: the launcher still carries its resources.
# Usage: install_check.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/launcher bin/setforge bin/packtool bin/publish \
         share/moravel-launcher/download.php share/moravel-launcher/operators.md; do
    [ -e "$prefix/$f" ] || { echo "install check: $f was not installed" >&2; exit 1; }
done
version=$("$prefix/bin/launcher" --version)
[ "$version" = "$("$prefix/bin/setforge" --version | sed 's/^setforge/launcher/')" ] ||
    { echo "install check: launcher and tools disagree on the version: $version" >&2; exit 1; }
"$prefix/bin/packtool" list "$prefix/bin/launcher" | grep -q '^-1	.*	800x600$' ||
    { echo "install check: the installed launcher lost its image pack" >&2; exit 1; }
echo "installed: $(find "$prefix" -type f | wc -l) files; $version"
