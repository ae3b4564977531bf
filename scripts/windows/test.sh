#!/usr/bin/env bash
# The Windows stage: cross-builds the project for x86_64-w64-mingw32 against the dependencies of
# scripts/windows/deps.sh (built first when the cache lacks them) and runs its tests under Wine,
# in a Wine prefix of its own.
#
#   scripts/windows/test.sh [BUILD_DIR]   (default: build/windows)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/windows}
cache=${MORAVEL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/moravel-windows-deps}

"$here/setup.sh"
"$here/deps.sh"
prefixes=$("$here/deps.sh" --prefixes)

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMORAVEL_WINDOWS_DEPS="$prefixes" >/dev/null
nice -n 19 cmake --build "$build" -j "${JOBS:-2}"
echo "build: $(($(date +%s) - start))s"

# A prefix of our own, made once; no Mono or Gecko prompts (nothing here needs them), no debug
# noise on the test output.
export WINEPREFIX=${WINEPREFIX:-$cache/wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
fi

start=$(date +%s)
status=0
(cd "$build" && ctest --output-on-failure --timeout 600) || status=$?
echo "tests under Wine: $(($(date +%s) - start))s"
wineserver -k 2>/dev/null || true
exit $status
