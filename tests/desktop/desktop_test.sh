#!/usr/bin/env bash
# The real launcher on real desktops, inside Xvfb: under openbox with and without a
# compositor, and under Weston (Wayland). Each scenario publishes a small game, serves it with
# PHP's web server and download.php, and drives the launcher with xdotool, xprop, xwininfo
# and screenshots.
#
# Usage: [DESKTOP_TEST_SHOTS=DIR] desktop_test.sh SCENARIO BUILD_DIR
#   openbox      one client window; clicks, minimise and restore keep the controls on screen;
#                dragging moves the window and a short click leaves nothing stuck; Alt+F4 ends
#                the process with code 0
#   nocomp       no compositor: the corners outside the panel show the root window
#   input        a click on a fully transparent pixel reaches the window behind
#   single       a second launcher in the same directory raises the first, exits 0 and
#                touches no file
#   wayland      under Weston with Qt's Wayland back end: one toplevel with the entry's app id,
#                an update to the end, the controls drawn, a drag through the compositor
set -uo pipefail

scenario=$1
build=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
    echo "FAIL ($scenario): $*" >&2
    [ -f "$work/launcher.log" ] && tail -20 "$work/launcher.log" >&2
    exit 1
}

export HOME=${DESKTOP_TEST_WORK:-/nonexistent}/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_STATE_HOME=$HOME/.local/state
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# The test's own steps run inside Xvfb, where this script calls itself once the game, the
# server and a configured launcher are ready.
if [ "${DESKTOP_TEST_INSIDE:-}" != 1 ]; then
    work=$(mktemp -d)
    pids=()
    cleanup() {
        for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
        wait 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT
    mkdir -p "$work/source/system" "$work/source/data" "$work/web" "$work/game" \
        "$work/home/Desktop"
    head -c 400000 /dev/urandom >"$work/source/data/big.pak"
    for i in $(seq 20); do echo "asset $i" >"$work/source/data/a$i.txt"; done
    printf '#!/bin/sh\nexit 0\n' >"$work/source/system/game"
    chmod +x "$work/source/system/game"
    "$build/tools/publish/publish" "$work/source" "$work/web" >/dev/null || fail "publish"
    cp "$root/server/download.php" "$work/web/"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    php -S "127.0.0.1:$port" -t "$work/web" >"$work/php.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/files.xml" >/dev/null && break; sleep 0.1; done
    cp "$build/src/app/launcher" "$work/game/launcher"
    "$build/tools/setforge/setforge" --address "http://127.0.0.1:$port/" --game system/game \
        --shortcut "Moravel Gaming" "$work/game/launcher" >/dev/null || fail "setforge"
    screen="-screen 0 1024x768x24"
    [ "$scenario" = nocomp ] && screen="$screen -wr" # a white root: a black box would show
    DESKTOP_TEST_INSIDE=1 DESKTOP_TEST_WORK=$work xvfb-run -a -s "$screen" "$0" "$@"
    exit $?
fi
work=$DESKTOP_TEST_WORK
game=$work/game
# DESKTOP_TEST_SHOTS=DIR keeps the screenshots for a look.
keep_shots() { [ -n "${DESKTOP_TEST_SHOTS:-}" ] && cp "$work"/*.png "$DESKTOP_TEST_SHOTS/" 2>/dev/null; true; }
trap keep_shots EXIT

# --- helpers --------------------------------------------------------------------------------
start_launcher() {
    "$game/launcher" >>"$work/launcher.log" 2>&1 &
    launcher=$!
}

wait_for_update() {
    for _ in $(seq 300); do
        [ -f "$game/system/data.dat" ] && return 0
        kill -0 "$launcher" 2>/dev/null || fail "the launcher ended during the update"
        sleep 0.1
    done
    fail "the update did not finish"
}

# Prints the managed client windows (openbox's _NET_CLIENT_LIST), one per line.
clients() {
    xprop -root _NET_CLIENT_LIST | sed -n 's/.*# //p' | tr ',' '\n' | tr -d ' ' | grep .
}

wait_for_client() {
    for _ in $(seq 100); do
        window=$(clients | head -1)
        [ -n "$window" ] && return 0
        sleep 0.1
    done
    fail "no client window appeared"
}

# Sets x and y: the window's top-left corner on the screen.
window_origin() {
    local info
    info=$(xwininfo -id "$window")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
}

map_state() {
    xwininfo -id "$window" | sed -n 's/.*Map State: *//p'
}

shot() {
    import -window root "$work/$1.png"
}

# The mean colour of a w×h box at (left, top) of a screenshot, as "r g b".
mean_colour() {
    convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -resize '1x1!' -depth 8 txt:- |
        sed -n '2s/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | awk '{printf "%d %d %d", $1, $2, $3}'
}

# The Play button is drawn (golden) in a screenshot, at window position (x, y).
expect_play_drawn() {
    local r g b
    read -r r g b <<<"$(mean_colour "$1" $((x + 345)) $((y + 410)) 190 32)"
    [ "$r" -gt 120 ] && [ "$r" -gt $((b + 50)) ] ||
        fail "$2: the Play button is not on screen (mean colour $r $g $b)"
}

# The number of pixels that differ between two screenshots inside a box.
differing_pixels() {
    convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage "$work/box-a.png"
    convert "$work/$6.png" -crop "$4x$5+$2+$3" +repage "$work/box-b.png"
    compare -metric AE "$work/box-a.png" "$work/box-b.png" null: 2>&1 | cut -d' ' -f1
}

launcher_exit_code() {
    for _ in $(seq 50); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$launcher" 2>/dev/null && fail "the launcher is still running"
    wait "$launcher"
}

# --- scenarios ------------------------------------------------------------------------------
case $scenario in
openbox)
    openbox >"$work/openbox.log" 2>&1 &
    xcompmgr -n &
    sleep 1
    start_launcher
    wait_for_client
    wait_for_update
    sleep 0.5
    [ "$(clients | wc -l)" = 1 ] || fail "the window manager has $(clients | wc -l) clients"
    window_origin
    shot before
    expect_play_drawn before "at start"

    # A click on the background (the frame above the buttons) raises nothing over the controls.
    xdotool mousemove $((x + 400)) $((y + 150)) click 1
    sleep 0.5
    shot clicked
    expect_play_drawn clicked "after a click on the background"
    window_origin
    [ "$(clients | wc -l)" = 1 ] || fail "a click made a second client"

    # Minimise and restore bring back the whole launcher.
    xdotool windowminimize --sync "$window"
    [ "$(map_state)" = IsUnMapped ] || fail "minimise left the window $(map_state)"
    xdotool windowactivate --sync "$window"
    sleep 0.5
    [ "$(map_state)" = IsViewable ] || fail "restore left the window $(map_state)"
    window_origin
    shot restored
    expect_play_drawn restored "after minimise and restore"

    # The minimise button minimises the one window.
    xdotool mousemove $((x + 698)) $((y + 101)) click 1
    sleep 0.5
    [ "$(map_state)" = IsUnMapped ] || fail "the minimise button left the window $(map_state)"
    xdotool windowactivate --sync "$window"
    sleep 0.3

    # A drag on the background moves the window; a click too short for a move leaves nothing
    # stuck to the pointer.
    window_origin
    x0=$x y0=$y
    xdotool mousemove $((x + 400)) $((y + 150)) mousedown 1
    for step in 10 20 30 40 50 60; do
        xdotool mousemove $((x0 + 400 + step)) $((y0 + 150 + step / 2))
        sleep 0.05
    done
    xdotool mouseup 1
    sleep 0.5
    window_origin
    [ $((x - x0)) -ge 40 ] && [ $((y - y0)) -ge 20 ] ||
        fail "the drag moved the window by $((x - x0)),$((y - y0))"
    x0=$x y0=$y
    xdotool mousemove $((x + 400)) $((y + 150)) mousedown 1 mouseup 1
    xdotool mousemove $((x + 500)) $((y + 250))
    sleep 0.5
    xdotool mousemove $((x + 300)) $((y + 200))
    sleep 0.5
    window_origin
    [ "$x,$y" = "$x0,$y0" ] || fail "a short click left the window following the pointer"
    shot dragged
    expect_play_drawn dragged "after dragging"

    # The keyboard: no button is focused at first; Tab shows the first one's hover picture;
    # Escape does not close the launcher.
    xdotool windowactivate --sync "$window"
    sleep 0.3
    window_origin
    shot unfocused
    xdotool key Tab
    sleep 0.3
    shot focused
    n=$(differing_pixels unfocused $((x + 722)) $((y + 89)) 38 24 focused)
    [ "$n" -gt 50 ] || fail "Tab did not show the focused button ($n pixels changed)"
    xdotool key Escape
    sleep 0.5
    kill -0 "$launcher" || fail "Escape ended the launcher"

    # Alt+F4 closes the launcher: the process ends with code 0.
    xdotool windowactivate --sync "$window" key alt+F4
    launcher_exit_code
    code=$?
    [ $code = 0 ] || fail "Alt+F4 ended the launcher with code $code"
    ;;

nocomp)
    openbox >"$work/openbox.log" 2>&1 &
    sleep 1
    shot empty
    start_launcher
    wait_for_client
    wait_for_update
    sleep 0.5
    window_origin
    shot window
    expect_play_drawn window "without a compositor"
    # Outside the panel (the shadow's margin, a corner of the frame's box) the root shows, not
    # a black box.
    for box in "10 10" "780 10" "10 580" "780 580" "120 300"; do
        read -r bx by <<<"$box"
        n=$(differing_pixels window $((x + bx)) $((y + by)) 10 10 empty)
        [ "$n" = 0 ] || fail "$n pixels of the box at $bx,$by hide the root window"
    done
    # A compositor that starts later brings back the shadow (the window follows it).
    xcompmgr -n &
    compositor=$!
    sleep 2.5
    shot composited
    n=$(differing_pixels composited $((x + 120)) $((y + 300)) 10 10 empty)
    [ "$n" != 0 ] || fail "the shadow did not come back when the compositor started"
    # And when it stops again, the window is cut to the panel again.
    kill "$compositor"
    sleep 2.5
    shot uncomposited
    for box in "10 10" "120 300"; do
        read -r bx by <<<"$box"
        n=$(differing_pixels uncomposited $((x + bx)) $((y + by)) 10 10 empty)
        [ "$n" = 0 ] || fail "after the compositor stopped, $n pixels at $bx,$by hide the root"
    done
    expect_play_drawn uncomposited "after the compositor stopped"
    kill "$launcher"
    ;;

input)
    openbox >"$work/openbox.log" 2>&1 &
    xcompmgr -n &
    sleep 1
    start_launcher
    wait_for_client
    wait_for_update
    window_origin
    launcher_window=$window
    # A plain X client behind the launcher, reporting its clicks.
    xev -geometry 800x600 -name behind >"$work/xev.log" 2>&1 &
    xev_pid=$!
    for _ in $(seq 50); do
        behind=$(xdotool search --name '^behind$' | head -1)
        [ -n "$behind" ] && break
        sleep 0.1
    done
    [ -n "$behind" ] || fail "the window behind did not appear"
    xdotool windowmove --sync "$behind" "$x" "$y"
    xdotool windowactivate --sync "$launcher_window"
    sleep 0.5
    window_origin
    # A fully transparent pixel of the launcher: the click is the window behind's.
    : >"$work/xev.log"
    xdotool mousemove $((x + 20)) $((y + 20)) click 1
    sleep 0.5
    grep -q ButtonPress "$work/xev.log" || fail "a click on a transparent pixel did not reach the window behind"
    # A drawn pixel (the frame): the launcher's.
    xdotool windowactivate --sync "$launcher_window"
    sleep 0.3
    : >"$work/xev.log"
    xdotool mousemove $((x + 400)) $((y + 150)) click 1
    sleep 0.5
    ! grep -q ButtonPress "$work/xev.log" || fail "a click on the frame went through the launcher"
    kill "$xev_pid" "$launcher"
    ;;

single)
    openbox >"$work/openbox.log" 2>&1 &
    sleep 1
    start_launcher
    first=$launcher
    wait_for_client
    wait_for_update
    sleep 1
    xdotool windowminimize --sync "$window"
    listing() { find "$game" "$HOME" -printf '%p %s %T@\n' | sort; }
    listing >"$work/before.txt"
    start=$(date +%s%N)
    timeout 20 "$game/launcher" >>"$work/launcher.log" 2>&1
    code=$?
    [ $code = 0 ] || fail "the second launcher ended with code $code"
    listing >"$work/after.txt"
    diff "$work/before.txt" "$work/after.txt" >&2 || fail "the second launcher touched files"
    for _ in $(seq 30); do [ "$(map_state)" = IsViewable ] && break; sleep 0.1; done
    [ "$(map_state)" = IsViewable ] || fail "the first launcher was not raised ($(map_state))"
    [ "$(clients | wc -l)" = 1 ] || fail "a second window appeared"
    kill -0 "$first" || fail "the first launcher ended"
    echo "second copy took $((($(date +%s%N) - start) / 1000000)) ms"
    kill "$first"
    ;;

wayland)
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    weston --backend=x11-backend.so --use-pixman --socket=launcher-test --width=1000 \
        --height=740 --idle-time=0 >"$work/weston.log" 2>&1 &
    weston_pid=$!
    for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/launcher-test" ] && break; sleep 0.1; done
    [ -S "$XDG_RUNTIME_DIR/launcher-test" ] || fail "weston did not start: $(tail -5 "$work/weston.log")"
    sleep 1
    shot empty
    WAYLAND_DISPLAY=launcher-test QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
        "$game/launcher" >"$work/launcher.log" 2>"$work/wayland.log" &
    launcher=$!
    wait_for_update
    sleep 1.5
    shot window
    kill -0 "$launcher" || fail "the launcher ended"
    toplevels=$(grep -c 'xdg_surface@[0-9]*\.get_toplevel' "$work/wayland.log")
    [ "$toplevels" = 1 ] || fail "the launcher made $toplevels toplevels"
    grep -q 'xdg_toplevel@[0-9]*\.set_app_id("moravel-launcher")' "$work/wayland.log" ||
        fail "the toplevel has not the desktop entry's id"
    # The controls are drawn: the golden Play button appears in Weston's output.
    gold=$(convert "$work/window.png" -fx '(r>0.6 && r-b>0.3 && g>0.4)?1:0' -format '%[fx:mean*w*h]' info:)
    before=$(convert "$work/empty.png" -fx '(r>0.6 && r-b>0.3 && g>0.4)?1:0' -format '%[fx:mean*w*h]' info:)
    [ "${gold%.*}" -gt $((${before%.*} + 3000)) ] || fail "no Play button on screen ($gold golden pixels)"

    # Dragging the background moves the window through the compositor; a short click does not.
    # The window is found by the box around its golden pixels (the frame's gold rule).
    gold_box() {
        convert "$work/$1.png" -fx '(r>0.6 && r-b>0.3 && g>0.4)?1:0' -format '%@' info: |
            sed 's/.*+\([0-9]*\)+\([0-9]*\)$/\1 \2/'
    }
    read -r gx gy <<<"$(gold_box window)"
    px=$((gx + 250)) py=$((gy + 70)) # the frame above the link buttons
    xdotool mousemove "$px" "$py" mousedown 1
    for step in 10 20 30 40 50 60; do
        xdotool mousemove $((px + step)) $((py + step / 2))
        sleep 0.05
    done
    xdotool mouseup 1
    sleep 1
    shot dragged
    read -r dx dy <<<"$(gold_box dragged)"
    [ $((dx - gx)) -ge 40 ] && [ $((dy - gy)) -ge 20 ] ||
        fail "the drag moved the window by $((dx - gx)),$((dy - gy))"
    xdotool mousemove $((dx + 250)) $((dy + 70)) mousedown 1 mouseup 1
    xdotool mousemove $((dx + 100)) $((dy + 200))
    sleep 0.5
    xdotool mousemove $((dx + 150)) $((dy + 100))
    sleep 0.5
    shot clicked
    [ "$(gold_box clicked)" = "$dx $dy" ] || fail "a short click moved the window"
    kill "$launcher" "$weston_pid"
    ;;

*)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "PASS ($scenario)"
exit 0
