#!/usr/bin/env bash
# The Windows launcher's main job end to end under Wine, on Xvfb with openbox and a compositing
# manager, against PHP's server on 127.0.0.1:
#   1. a launcher configured by setforge.exe finds a newer launcher in files.xml, puts it in
#      its own place and starts it; the new one updates the game (data.dat written, every file
#      as published), the old one is gone, the shortcut is on the desktop, the screenshot shows
#      the skin with transparent corners; Play starts game.exe in the game directory; the
#      window dragged by its status line moves as one;
#   2. a launcher whose server is down shows the box "Unable to download...";
#   3. a launcher configured, then signed with osslsigncode, still reads its settings, the
#      signature verifies, and setforge warns when it changes a signed launcher.
# Usage: scripts/windows/e2e.sh WINDOWS_BUILD HOST_BUILD [OUT]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
out=${3:-$root/out/windows-e2e}
cache=${MORAVEL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/moravel-windows-deps}
export WINEPREFIX=${WINEPREFIX:-$cache/wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all

rm -rf "$out"
mkdir -p "$out/source/system" "$out/source/data" "$out/web" "$out/game" "$out/down"
out=$(cd "$out" && pwd)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() {
    echo "windows e2e: $*" >&2
    exit 1
}
# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The game: small files in folders, two large ones, and game.exe, which writes a marker with its
# working directory into that directory.
python3 - "$out/source" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
words = [b"sword", b"shield", b"dragon", b"castle", b"forest", b"potion"]
for i in range(200):
    d = os.path.join(root, "data", "zone%02d" % (i // 20))
    os.makedirs(d, exist_ok=True)
    size = rng.randrange(500, 16000)
    open(os.path.join(d, "asset%03d.dat" % i), "wb").write(
        b" ".join(rng.choice(words) for _ in range(size // 6)))
for name in ("textures.pak", "sounds.pak"):
    open(os.path.join(root, "data", name), "wb").write(os.urandom(6 * 1024 * 1024))
PY
cat > "$out/game.c" <<'C'
#include <stdio.h>
#include <windows.h>
int main(void) {
    char dir[MAX_PATH];
    GetCurrentDirectoryA(sizeof dir, dir);
    FILE* f = fopen("game-started.txt", "w");
    if (!f)
        return 1;
    fprintf(f, "%s\n", dir);
    fclose(f);
    return 0;
}
C
x86_64-w64-mingw32-gcc-posix -O2 -static -o "$out/source/system/game.exe" "$out/game.c"

# Two launchers that differ only in a stored text: the older one starts, the newer one is
# published as the launcher's own entry.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
dead=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
setforge() { wine "$win/tools/setforge/setforge.exe" "$@"; }
cp "$win/src/app/launcher.exe" "$out/old.exe"
setforge --address "http://127.0.0.1:$port/" --game system/game.exe --shortcut "Moravel Demo" \
    "$(winepath -w "$out/old.exe")" >/dev/null
setforge --reserved-text newer --output "$(winepath -w "$out/launcher.exe")" \
    "$(winepath -w "$out/old.exe")" >/dev/null
cmp -s "$out/old.exe" "$out/launcher.exe" && fail "setforge did not change the newer launcher"
setforge --show "$(winepath -w "$out/launcher.exe")" | tr -d '\r' > "$out/settings.txt"
grep -q "127.0.0.1:$port" "$out/settings.txt" || fail "setforge --show: $(cat "$out/settings.txt")"

"$host/tools/publish/publish" --launcher "$out/launcher.exe" "$out/source" "$out/web" >/dev/null
cp "$root/server/download.php" "$out/web/"
php -S "127.0.0.1:$port" -t "$out/web" >"$out/server.log" 2>&1 &
pids+=($!)
wait_for 50 curl -sf "http://127.0.0.1:$port/files.xml" -o /dev/null || fail "no PHP server"

cp "$out/old.exe" "$out/game/launcher.exe"
cp "$out/old.exe" "$out/down/launcher.exe"
setforge --address "http://127.0.0.1:$dead/" --no-shortcut \
    "$(winepath -w "$out/down/launcher.exe")" >/dev/null

user=${USER:-$(id -un)}
runlog=$WINEPREFIX/drive_c/users/$user/AppData/Local/moravel-launcher/run.log
rm -f "$runlog"
desktop_dirs=("$WINEPREFIX/drive_c/users/$user/Desktop" "$HOME/Desktop")
for d in "${desktop_dirs[@]}"; do rm -f "$d/Moravel Demo.lnk"; done
new_md5=$(md5sum < "$out/launcher.exe" | cut -d' ' -f1)

cat > "$out/session.sh" <<EOS
#!/bin/bash
openbox >/dev/null 2>&1 &
xcompmgr -n &
sleep 1
cd "$out/game"
start=\$(date +%s%N)
wine launcher.exe >"$out/launcher.log" 2>&1 &
# The new launcher replaces the old one and brings the game up to date: data.dat is written
# once every file has arrived intact.
for i in \$(seq 1800); do [ -f "$out/game/system/data.dat" ] && break; sleep 0.1; done
echo "\$(( (\$(date +%s%N) - start) / 1000000 ))" > "$out/update-ms.txt"
sleep 2
import -window root "$out/screenshot.png"
for w in \$(xdotool search --onlyvisible --name "Moravel Gaming"); do
    xdotool getwindowgeometry --shell \$w
done > "$out/window-geometry.txt"
# Play (the window is centred on the 1024 x 768 screen).
xdotool mousemove 552 510 click 1
for i in \$(seq 100); do [ -f "$out/game/game-started.txt" ] && break; sleep 0.1; done
# The old launcher, renamed aside, is removed by the next launcher's run.
cd "$out/game" && wine launcher.exe >>"$out/launcher.log" 2>&1 &
for i in \$(seq 300); do [ ! -e "$out/game/.moravel-replaced-launcher.exe" ] && break; sleep 0.1; done
sleep 2
# Dragged by its status line, the window moves as one.
xdotool mousemove 452 413 mousedown 1 sleep 0.2 mousemove 462 420 sleep 0.2 mousemove 482 440 \
    sleep 0.2 mousemove 502 453 sleep 0.3 mouseup 1
sleep 1
for w in \$(xdotool search --onlyvisible --name "Moravel Gaming"); do
    xdotool getwindowgeometry --shell \$w
done > "$out/window-moved.txt"
import -window root "$out/moved.png"
# Killed and gone before the next start: a client that meets a server on its way out loses it.
wineserver -k; wineserver -w
# A server that is down: the box.
cd "$out/down"
wine launcher.exe >"$out/down.log" 2>&1 &
for i in \$(seq 300); do xdotool search --name "Unable to download" >/dev/null 2>&1 && break; sleep 0.1; done
xdotool search --name "Unable to download" > "$out/box-windows.txt" 2>/dev/null || true
import -window root "$out/down.png"
wineserver -k
EOS
chmod +x "$out/session.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$out/session.sh" 2>>"$out/xvfb.log" || true

[ -f "$out/game/system/data.dat" ] || fail "the update did not finish (see $out/launcher.log, $runlog)"
[ "$(md5sum < "$out/game/launcher.exe" | cut -d' ' -f1)" = "$new_md5" ] ||
    fail "launcher.exe is not the newer launcher"
[ ! -e "$out/game/.moravel-replaced-launcher.exe" ] || fail "the replaced launcher is still there"
(cd "$out/source" && find . -type f -print0 | xargs -0 md5sum) >"$out/expected.md5"
(cd "$out/game" && md5sum --quiet -c "$out/expected.md5") || fail "the game files differ"
[ -f "$out/game/game-started.txt" ] || fail "Play did not start game.exe"
tr -d '\r' <"$out/game/game-started.txt" | grep -qi 'game$' ||
    fail "game.exe ran in $(cat "$out/game/game-started.txt"), not the game directory"
found_link=""
for d in "${desktop_dirs[@]}"; do [ -s "$d/Moravel Demo.lnk" ] && found_link="$d/Moravel Demo.lnk"; done
[ -n "$found_link" ] || fail "no shortcut on the desktop"
# The window's corner is the desktop's colour (rounded, transparent), its middle the skin's.
read -r wx wy ww wh < <(python3 - "$out/window-geometry.txt" <<'PY'
import sys
windows, cur = [], {}
for line in open(sys.argv[1]):
    key, _, value = line.strip().partition("=")
    if key == "WINDOW" and cur:
        windows.append(cur); cur = {}
    cur[key] = int(value) if value.lstrip("-").isdigit() else value
if cur:
    windows.append(cur)
big = [w for w in windows if w.get("WIDTH", 0) >= 300 and w.get("HEIGHT", 0) >= 200]
w = big[0] if big else {"X": -1, "Y": -1, "WIDTH": 0, "HEIGHT": 0}
print(w["X"], w["Y"], w["WIDTH"], w["HEIGHT"])
PY
)
[ "$ww" -gt 0 ] || fail "no launcher window found (see $out/window-geometry.txt)"
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
desktop=$(pixel "$out/screenshot.png" 2 2)
[ "$(pixel "$out/screenshot.png" "$wx" "$wy")" = "$desktop" ] ||
    fail "the window's corner at $wx,$wy is not transparent (see $out/screenshot.png)"
[ "$(pixel "$out/screenshot.png" $((wx + ww / 2)) $((wy + wh / 2)))" != "$desktop" ] ||
    fail "the window at $wx,$wy is not drawn (see $out/screenshot.png)"
# Beyond the frame at the top right (where the news panel would show) nothing is drawn.
[ "$(pixel "$out/screenshot.png" $((wx + ww - 10)) $((wy + 15)))" = "$desktop" ] ||
    fail "something is drawn outside the frame at the top right (see $out/screenshot.png)"
# Every window of the launcher's followed the drag to the same place.
moved=$(python3 - "$out/window-moved.txt" "$wx" "$wy" <<'PY'
import sys
places, cur = set(), {}
for line in open(sys.argv[1]):
    key, _, value = line.strip().partition("=")
    if key == "WINDOW" and cur:
        places.add((cur.get("X"), cur.get("Y"))); cur = {}
    cur[key] = value
if cur:
    places.add((cur.get("X"), cur.get("Y")))
start = (sys.argv[2], sys.argv[3])
print("yes" if len(places) == 1 and start not in places else "no: %s" % sorted(places))
PY
)
[ "$moved" = yes ] || fail "the window did not move as one when dragged ($moved; see $out/moved.png)"
[ -s "$out/box-windows.txt" ] || fail "no box for a server that is down (see $out/down.png)"
grep -q "files.xml transfer failed" "$runlog" || fail "the run log does not say why ($runlog)"

# Signed after configuring: the settings are still read, the signature verifies; a change to a
# signed launcher warns that the signature is gone.
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Moravel test signer" -days 2 \
    -keyout "$out/sign.key" -out "$out/sign.crt" 2>/dev/null
osslsigncode sign -certs "$out/sign.crt" -key "$out/sign.key" -n "Moravel launcher" \
    -in "$out/launcher.exe" -out "$out/signed.exe" >/dev/null
osslsigncode verify -CAfile "$out/sign.crt" -in "$out/signed.exe" >"$out/verify.log" 2>&1 ||
    fail "osslsigncode verify failed (see $out/verify.log)"
setforge --show "$(winepath -w "$out/signed.exe")" | tr -d '\r' | grep -q "127.0.0.1:$port" ||
    fail "setforge cannot read a signed launcher's settings"
setforge --reserved-text again "$(winepath -w "$out/signed.exe")" 2>"$out/resign.log" >/dev/null
grep -q "sign .* again" "$out/resign.log" || fail "no warning for a signed launcher"

echo "Windows end to end passed: self-update, $(wc -l <"$out/expected.md5") files in" \
    "$(cat "$out/update-ms.txt") ms (self-update included), Play, shortcut, transparent corners, a drag, the box for a" \
    "server that is down, settings of a signed launcher."
