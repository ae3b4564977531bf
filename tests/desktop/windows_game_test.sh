#!/usr/bin/env bash
# A Windows game through Debian's real Wine. A tiny Windows program, built here with MinGW,
# notes the directory it runs in; it is published, served by PHP's web server and updated by
# the real launcher inside Xvfb under openbox. Play is pressed with the mouse (the first start
# creates the game's Wine prefix; more presses meanwhile start nothing more), then, in a new
# launcher, with Enter (the prefix is reused).
#
# Usage: windows_game_test.sh BUILD_DIR    (exit 77, skipped: wine or MinGW is not installed)
set -uo pipefail

build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
    echo "FAIL: $*" >&2
    [ -f "$HOME/.local/state/moravel-launcher/run.log" ] &&
        tail -20 "$HOME/.local/state/moravel-launcher/run.log" >&2
    exit 1
}

# Nothing of this test reaches the real home: the prefix, the run log and the desktop entry
# all live in the work directory.
export HOME=${WINE_TEST_WORK:-/nonexistent}/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_STATE_HOME=$HOME/.local/state XDG_CACHE_HOME=$HOME/.cache
unset WAYLAND_DISPLAY QT_QPA_PLATFORM WINEPREFIX WINEDEBUG

if [ "${WINE_TEST_INSIDE:-}" != 1 ]; then
    for tool in wine x86_64-w64-mingw32-gcc; do
        command -v "$tool" >/dev/null || {
            echo "SKIPPED: $tool is not installed (scripts/setup.sh installs wine, wine64 and gcc-mingw-w64-x86-64)"
            exit 77
        }
    done
    work=$(mktemp -d)
    pids=()
    cleanup() {
        for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
        # Wine's server outlives the game by a few seconds; end it before its prefix goes.
        for prefix in "$work"/home/.local/share/moravel-launcher/prefixes/*/; do
            [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null
        done
        wait 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT
    mkdir -p "$work/source/system" "$work/source/data" "$work/web" "$work/game" "$work/home"
    cat >"$work/played.c" <<'C'
#include <stdio.h>
#include <windows.h>

// Notes the directory it was started in, one line per start.
int main(void) {
    char directory[MAX_PATH];
    if (!GetCurrentDirectoryA(MAX_PATH, directory))
        return 2;
    FILE* out = fopen("played.txt", "a");
    if (!out)
        return 3;
    fprintf(out, "%s\n", directory);
    return fclose(out) == 0 ? 0 : 4;
}
C
    x86_64-w64-mingw32-gcc -O2 -mwindows -o "$work/source/system/game.exe" "$work/played.c" ||
        fail "MinGW could not build the Windows program"
    echo "level 1" >"$work/source/data/level1.dat"
    "$build/tools/publish/publish" "$work/source" "$work/web" >/dev/null || fail "publish"
    cp "$root/server/download.php" "$work/web/"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    php -S "127.0.0.1:$port" -t "$work/web" >"$work/php.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/files.xml" >/dev/null && break; sleep 0.1; done
    cp "$build/src/app/launcher" "$work/game/launcher"
    "$build/tools/setforge/setforge" --address "http://127.0.0.1:$port/" --game system/game.exe \
        --no-shortcut "$work/game/launcher" >/dev/null || fail "setforge"
    WINE_TEST_INSIDE=1 WINE_TEST_WORK=$work xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
    exit $?
fi

work=$WINE_TEST_WORK
game=$work/game
log=$XDG_STATE_HOME/moravel-launcher/run.log
prefixes=$XDG_DATA_HOME/moravel-launcher/prefixes

count() {
    local n
    n=$(grep -c -- "$1" "$log" 2>/dev/null)
    echo "${n:-0}"
}

# The lines the game wrote (a Windows program ends its lines with CR LF).
played() { tr -d '\r' <"$game/played.txt"; }

# Starts a launcher and waits for its update run to end and its window to show; sets
# `launcher` (its pid), `window`, `x` and `y`.
start_launcher() {
    local runs
    runs=$(count "run ended")
    "$game/launcher" >>"$work/launcher.log" 2>&1 &
    launcher=$!
    for _ in $(seq 600); do
        [ "$(count "run ended")" -gt "$runs" ] && break
        kill -0 "$launcher" 2>/dev/null || fail "the launcher ended during its update"
        sleep 0.1
    done
    [ "$(count "run ended")" -gt "$runs" ] || fail "the update run did not end"
    window=
    for _ in $(seq 100); do
        window=$(xprop -root _NET_CLIENT_LIST | sed -n 's/.*# //p' | tr ',' '\n' | tr -d ' ' | grep . | head -1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no launcher window"
    local info
    info=$(xwininfo -id "$window")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
}

# Waits for `file` to exist, while the launcher or the game may still be at work.
wait_for_file() {
    for _ in $(seq "$2"); do
        [ -s "$1" ] && return 0
        sleep 0.5
    done
    fail "$1 did not appear within $(($2 / 2)) s"
}

# Presses Play with the command given until the run log has one more `what` line than
# `before`: the update's end enables Play a moment after it is logged.
press_until() {
    local what=$1 before=$2
    shift 2
    for _ in $(seq 50); do
        timeout 5 "$@" 2>/dev/null
        [ "$(count "$what")" -gt "$before" ] && return 0
        sleep 0.2
    done
    fail "Play (${*}) did not lead to \"$what\""
}

# The launcher ends by itself, with code 0, once the game has started.
expect_launcher_ended() {
    for _ in $(seq 200); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$launcher" 2>/dev/null && fail "the launcher is still running after the start"
    wait "$launcher"
    local code=$?
    [ "$code" = 0 ] || fail "the launcher ended with code $code"
}

openbox >"$work/openbox.log" 2>&1 &
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
# Wine in Windows terms: the game directory below drive Z:.
expected="Z:$(tr / '\\' <<<"$game")"

# 1. The mouse: the first start creates the prefix; Play pressed meanwhile starts nothing more.
start_launcher
started=$(date +%s)
press_until "creating the Wine prefix" 0 xdotool mousemove $((x + 440)) $((y + 420)) click 1
xdotool mousemove $((x + 440)) $((y + 420)) click 1 click 1
timeout 5 xdotool windowactivate --sync "$window" key Return
wait_for_file "$game/played.txt" 480
expect_launcher_ended
# Every Wine program of the prefix has ended: a second start would have written by now.
WINEPREFIX=$(ls -d "$prefixes"/game-*) timeout 60 wineserver -w
echo "first start through Wine, prefix included: $(($(date +%s) - started)) s"
[ "$(played)" = "$expected" ] ||
    fail "the game ran $(played | wc -l) time(s), in: $(played) (expected $expected once)"
ls -d "$prefixes"/game-* >/dev/null 2>&1 || fail "no prefix named after the game directory under $prefixes"
[ "$(ls "$prefixes" | wc -l)" = 1 ] || fail "more than one prefix: $(ls "$prefixes")"
prefix=$(ls -d "$prefixes"/game-*)
[ -f "$prefix/.update-timestamp" ] && [ -d "$prefix/drive_c/windows" ] ||
    fail "the prefix $prefix is not a finished Wine prefix"
grep -q "the Wine prefix is ready after" "$log" || fail "the run log does not say the prefix is ready"

# 2. The keyboard, in a new launcher: the prefix is reused.
rm "$game/played.txt"
start_launcher
press_until "starts through" 1 xdotool windowactivate --sync "$window" key Return
wait_for_file "$game/played.txt" 120
expect_launcher_ended
WINEPREFIX=$prefix timeout 60 wineserver -w
[ "$(played)" = "$expected" ] || fail "second start: $(played)"
[ "$(count "creating the Wine prefix")" = 1 ] || fail "the prefix was created again"
[ "$(ls "$prefixes")" = "$(basename "$prefix")" ] || fail "a second prefix appeared: $(ls "$prefixes")"
echo "the Windows game started through Wine twice, in $game, with the prefix $(basename "$prefix")"
