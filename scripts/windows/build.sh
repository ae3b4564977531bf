#!/usr/bin/env bash
# Cross-builds the launcher and the operator's tools for 64-bit Windows against the dependencies
# of scripts/windows/deps.sh (built first when the cache lacks them) and packs them into
# out/windows/moravel-launcher-windows-x86_64.zip: static executables (no DLLs beyond Windows'
# own), the server script, the nginx example and the operator's guide.
#
#   scripts/windows/build.sh [BUILD_DIR]   (default: build/windows; the host tools go to
#                                           BUILD_DIR-host)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/windows}
host=$build-host

"$here/setup.sh"
"$here/deps.sh"
prefixes=$("$here/deps.sh" --prefixes)

start=$(date +%s)
# The build's own tools that run while it builds (the skin, the resource appender) are the
# host's: a small Linux build beside it.
cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_NEWS=OFF \
  -DLAUNCHER_BENCH=OFF >/dev/null
nice -n 19 cmake --build "$host" -j "${JOBS:-$(nproc)}" --target resappend skin_assets publish
# Packages are found again each time (-U): a rebuilt dependency lives in a new prefix.
cmake -S "$root" -B "$build" -G Ninja -U '*_DIR' \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMORAVEL_WINDOWS_DEPS="$prefixes" \
  -DMORAVEL_HOST_BUILD="$host" >/dev/null
nice -n 19 cmake --build "$build" -j "${JOBS:-$(nproc)}"
echo "build: $(($(date +%s) - start))s"

# Only Windows' own DLLs may be named by an executable.
programs=("$build/src/app/launcher.exe" "$build/tools/setforge/setforge.exe"
  "$build/tools/packtool/packtool.exe")
[ -f "$build/tools/publish/publish.exe" ] && programs+=("$build/tools/publish/publish.exe")
for program in "${programs[@]}"; do
  foreign=$(x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name:/ { print tolower($3) }' |
    grep -vE '^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|comdlg32|ws2_32|crypt32|uuid|winmm|imm32|dwmapi|uxtheme|version|netapi32|userenv|wtsapi32|shlwapi|mpr|iphlpapi|secur32|bcrypt|normaliz|wldap32|dnsapi|winhttp|d3d9|d3d11|d3d12|dxgi|dwrite|d2d1|opengl32|setupapi|authz|shcore|msvcrt|ncrypt|rpcrt4|comctl32|api-ms-win-.*)\.dll$' || true)
  [ -z "$foreign" ] || { echo "$program needs $foreign" >&2; exit 1; }
done

out=$root/out/windows
stage=$out/moravel-launcher-windows-x86_64
rm -rf "$stage" "$stage.zip"
mkdir -p "$stage"
cp "${programs[@]}" "$stage/"
cp "$root/server/download.php" "$root/server/nginx.conf.example" "$root/docs/operators.md" \
  "$stage/"
(cd "$out" && zip -qr "$(basename "$stage").zip" "$(basename "$stage")")
echo "packed: $stage.zip ($(du -h "$stage.zip" | cut -f1))"
