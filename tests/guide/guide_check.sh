#!/usr/bin/env bash
# Runs every shell block of docs/operators.md exactly as written, in a scratch working
# directory laid out as the guide says (moravel-launcher/, mygame/, and build/ from CI's
# build), then checks the result: nginx + php-fpm serve the published game, the served
# launcher is the configured and skinned one, and a player's copy of the bundle updates an
# empty folder from that server.
# Usage: guide_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
guide=$root/docs/operators.md
# Under /tmp and open to all: the guide's nginx and php-fpm run as www-data when started as root.
scratch=$(mktemp -d /tmp/guide-check.XXXXXX)
chmod 755 "$scratch"
home=$scratch/home
mkdir -p "$home"
# A sanitizer build's settings (CI turns leak reports off) survive the empty environments below.
sanitizers=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!name:-}" ] && sanitizers+=("$name=${!name}")
done
fail() { echo "guide check: $*" >&2; exit 1; }
cleanup() {
    local status=$?
    for pidfile in "$home/updates/nginx.pid" "$home/updates/php-fpm.pid"; do
        [ -f "$pidfile" ] && { kill "$(cat "$pidfile")" 2>/dev/null || true; }
    done
    [ -n "${launcher:-}" ] && { kill "$launcher" 2>/dev/null || true; }
    sleep 0.5 # the servers' workers go before their files
    rm -rf "$scratch" || echo "guide check: could not remove $scratch" >&2
    exit "$status"
}
trap cleanup EXIT

# The guide's first try uses a fixed port.
if curl -s -o /dev/null --max-time 2 http://127.0.0.1:8137/; then
    fail "something already answers on 127.0.0.1:8137, the port the guide uses"
fi

# The layout the guide assumes.
ln -s "$root" "$home/moravel-launcher"
ln -s "$build" "$home/build"
mkdir -p "$home/mygame/system" "$home/mygame/config" "$home/mygame/data/maps"
printf '#!/bin/sh\necho game\n' > "$home/mygame/system/game"
chmod +x "$home/mygame/system/game"
echo "volume=3" > "$home/mygame/config/settings.ini"
for i in $(seq 12); do head -c $((i * 3000)) /dev/urandom > "$home/mygame/data/maps/map$i.dat"; done

# The blocks: every ```sh fence, in order, except the one marked as the build.
awk -v out="$scratch/blocks.sh" -v skipped="$scratch/skipped" '
    /^<!-- guide-test: skip/ { skip = 1; next }
    /^```sh$/ { inblock = 1; if (skip) n_skip++; next }
    /^```/ && inblock { inblock = 0; skip = 0; blocks++; next }
    inblock && !skip { print > out }
    END { print n_skip + 0 > skipped; if (blocks < 8) exit 1 }
' "$guide" || fail "the guide has too few command blocks"
[ "$(cat "$scratch/skipped")" = 1 ] || fail "exactly one block (the build) may be left out"

(cd "$home" && env -i "${sanitizers[@]}" HOME="$home" PATH=/usr/sbin:/usr/bin:/bin bash -eu "$scratch/blocks.sh") \
    > "$scratch/guide.log" 2>&1 || { cat "$scratch/guide.log" >&2; fail "a command of the guide failed"; }
grep -qx "200" "$scratch/guide.log" || fail "files.xml was not served: $(cat "$scratch/guide.log")"
grep -q "^Missing field: files 400$" "$scratch/guide.log" || fail "download.php did not run"

# What nginx serves is the game and the launcher as configured and skinned last.
python3 - "$home" <<'PY' || fail "the served release differs from the game"
import bz2, hashlib, re, sys, urllib.parse, urllib.request
home = sys.argv[1]
base = "http://127.0.0.1:8137/"
xml = urllib.request.urlopen(base + "files.xml").read().decode("utf-8-sig")
entries = re.findall(r'<(self|normal|critical) path="([^"]+)" hash="(\w+)"', xml)
assert len(entries) == 15, xml
small = []
for kind, path, md5 in entries:
    local = home + ("/launcher-bundle/" if kind == "self" else "/mygame/") + path.replace("\\", "/")
    served = bz2.decompress(urllib.request.urlopen(base + urllib.parse.quote(path.replace("\\", "/")) + ".bz2").read())
    assert served == open(local, "rb").read(), path
    assert hashlib.md5(served).hexdigest() == md5, path
    if kind != "self":
        small.append(path + ".bz2")
assert any(k == "critical" and p == "system\\game" for k, p, _ in entries)
assert 'path="config\\settings.ini"' in xml and 'once="once"' in xml
# The launcher's batch request through php-fpm: the files end to end, in order.
body = "files=" + urllib.parse.quote(bz2.compress("*".join(small).encode()), safe="")
answer = urllib.request.urlopen(base + "download.php", data=body.encode()).read()
expected = b"".join(urllib.request.urlopen(base + urllib.parse.quote(n.replace("\\", "/"))).read() for n in small)
assert answer == expected
PY
# The Windows games section: the runner it named was shown, and the launcher served is back
# on the default.
grep -qx "Windows runner: umu-run" "$scratch/guide.log" || fail "setforge --show did not name the runner set"
env -u LD_LIBRARY_PATH "$build/tools/setforge/setforge" --show "$home/launcher-bundle/launcher" |
    grep -qx "Windows runner: wine" || fail "the served launcher's runner is not wine"
ids=$(env -u LD_LIBRARY_PATH "$build/tools/packtool/packtool" list "$home/launcher-bundle/launcher" | wc -l)
[ "$ids" = 13 ] || fail "pack --into dropped pictures: $ids left"

# A player: the archive unpacked into an empty folder, started with nothing but a home.
mkdir -p "$scratch/player/game" "$scratch/player/home"
tar -C "$scratch/player/game" -xzf "$home/mygame-launcher.tar.gz"
game=$scratch/player/game
env -i "${sanitizers[@]}" HOME="$scratch/player/home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
    "$game/launcher" --verbose > "$scratch/launcher.log" 2>&1 &
launcher=$!
# The bundle was packed before the last skin change, so this launcher first updates itself,
# starts the new one and ends; the new one updates the game.
for _ in $(seq 900); do
    [ -f "$game/system/data.dat" ] && break
    sleep 0.1
done
[ -f "$game/system/data.dat" ] || fail "the player's update did not finish: $(cat "$scratch/launcher.log")"
for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$game/launcher" ] && kill "${p#/proc/}" 2>/dev/null
done
(cd "$home/mygame" && find . -type f -print0 | xargs -0 md5sum) > "$scratch/expected.md5"
(cd "$game" && md5sum --quiet -c "$scratch/expected.md5") || fail "the player's files differ"
cmp -s "$game/launcher" "$home/launcher-bundle/launcher" || fail "the player's launcher is not the published one"
log=$scratch/player/home/.local/state/moravel-launcher/run.log
[ -s "$log" ] || fail "no run log where the guide says players find it"
# The guide ends with a key change: the player's last launcher checked the new key's signature.
new_key=$(sed -n '1s/.*public key //p' "$home/mygame-2.pub")
[ -n "$new_key" ] && grep -q "files.xml verified with key $new_key" "$log" ||
    fail "the player's launcher did not check the rotated key $new_key: $(grep verified "$log")"
# --verbose: the first launcher's log lines also went to its standard error.
first=$(head -1 "$log" | sed 's/^[^ ]* [^ ]* [a-z]*: //')
[ -n "$first" ] && grep -qF -- "$first" "$scratch/launcher.log" ||
    fail "--verbose did not mirror the run log (\"$first\" not in: $(head -5 "$scratch/launcher.log"))"
echo "guide check: $(grep -c . "$scratch/blocks.sh") command lines ran; nginx + php-fpm served" \
     "$(wc -l < "$scratch/expected.md5") game files; a player's bundle updated from them"
