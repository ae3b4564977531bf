#!/usr/bin/env bash
# The Windows stage: cross-builds the project for x86_64-w64-mingw32 (scripts/windows/build.sh)
# and runs its tests and the end-to-end run (scripts/windows/e2e.sh) under Wine, in a Wine prefix
# of its own.
#
#   scripts/windows/test.sh [BUILD_DIR]   (default: build/windows)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/windows}
cache=${MORAVEL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/moravel-windows-deps}

"$here/build.sh" "$build"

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
# The tests' server gone first: a launcher that meets it on its way out loses its connection.
wineserver -w
start=$(date +%s)
"$here/e2e.sh" "$build" "$build-host" "$root/out/windows-e2e" || status=$?
echo "end to end under Wine: $(($(date +%s) - start))s"
wineserver -k 2>/dev/null || true
exit $status
