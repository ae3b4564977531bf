#!/usr/bin/env bash
# The bundle as a player gets it: made by scripts/bundle.sh, copied to a fresh directory,
# every Qt, curl, OpenSSL, bzip2 and pugixml library resolved inside it, then a whole update
# from a local server with nothing of the build environment around it.
# Usage: bundle_check.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
root=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
# A sanitizer build's settings (CI turns leak reports off) survive the empty environments below.
sanitizers=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!name:-}" ] && sanitizers+=("$name=${!name}")
done
fail() { echo "bundle check: $*" >&2; exit 1; }

"$root/scripts/bundle.sh" "$build" "$work/made"
mkdir -p "$work/player"
cp -a "$work/made" "$work/player/game"
rm -rf "$work/made" # nothing may point back at where it was made
game=$work/player/game

ours='libQt6|libcurl|libssl|libcrypto|libbz2|libpugixml'
checked=0
while IFS= read -r -d '' object; do
    listing=$(env -u LD_LIBRARY_PATH ldd "$object")
    if grep -q 'not found' <<<"$listing"; then
        fail "$object: $(grep 'not found' <<<"$listing" | tr '\n' ' ')"
    fi
    outside=$(awk -v ours="$ours" -v game="$game/" \
        '$1 ~ "^(" ours ")" && index($3, game) != 1 { print $1 " => " $3 }' <<<"$listing")
    [ -z "$outside" ] || fail "$object loads from outside the bundle: $outside"
    checked=$((checked + 1))
done < <(find "$game/launcher" "$game/launcher-libs" -type f \( -name launcher -o -name '*.so*' \) -print0)
echo "ldd: $checked objects resolve every Qt, curl, OpenSSL, bzip2 and pugixml library inside the bundle"

# A small game, published and served as the guide says.
mkdir -p "$work/source/system" "$work/source/data"
for i in $(seq 20); do head -c $((i * 700)) /dev/urandom > "$work/source/data/file$i.dat"; done
printf '#!/bin/sh\necho game\n' > "$work/source/system/game"
chmod +x "$work/source/system/game"
"$build/tools/publish/publish" "$work/source" "$work/web"
cp "$root/server/download.php" "$work/web/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$work/web" > "$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/files.xml" >/dev/null && break; sleep 0.1; done
"$build/tools/setforge/setforge" --address "http://127.0.0.1:$port/" --game system/game \
    --no-shortcut "$game/launcher"

# No build environment: an empty environment but for a home, offscreen drawing and the path.
mkdir -p "$work/home"
env -i "${sanitizers[@]}" HOME="$work/home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
    "$game/launcher" > "$work/launcher.log" 2>&1 &
launcher=$!
pids+=($launcher)
for _ in $(seq 600); do
    [ -f "$game/system/data.dat" ] && break
    kill -0 "$launcher" 2>/dev/null || fail "the launcher ended early: $(cat "$work/launcher.log")"
    sleep 0.1
done
[ -f "$game/system/data.dat" ] || fail "the update did not finish: $(cat "$work/launcher.log")"
outside=$(awk -v game="$game/" '$6 ~ /(libQt6|libcurl|libssl|libcrypto|libbz2|libpugixml|plugins\/)/ \
    && index($6, game) != 1 { print $6 }' "/proc/$launcher/maps" | sort -u)
[ -z "$outside" ] || fail "the running launcher mapped libraries from outside the bundle: $outside"
grep -q "$game/launcher-libs/plugins/platforms/libqoffscreen.so" "/proc/$launcher/maps" ||
    fail "the platform plugin did not come from the bundle"
kill "$launcher"
(cd "$work/source" && find . -type f -print0 | xargs -0 md5sum) > "$work/expected.md5"
(cd "$game" && md5sum --quiet -c "$work/expected.md5") || fail "updated files differ"
echo "update from the bundle: $(wc -l < "$work/expected.md5") files match the published ones"
