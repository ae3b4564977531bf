#!/usr/bin/env bash
# The real launcher on real desktops, inside Xvfb: under openbox with and without a
# compositor, xfwm4 without one, the tiling i3 and sway, and under Weston (Wayland). Each scenario publishes a small game, serves it with
# PHP's web server and download.php, and drives the launcher with xdotool, xprop, xwininfo
# and screenshots.
#
# Usage: [DESKTOP_TEST_SHOTS=DIR] desktop_test.sh SCENARIO BUILD_DIR
#   openbox      one client window, matched to its menu entry by its WM_CLASS; clicks,
#                minimise and restore keep the controls on screen;
#                dragging moves the window and a short click leaves nothing stuck; Alt+F4 ends
#                the process with code 0
#   nocomp       no compositor (openbox alone): the panel is drawn, the corners outside it
#                show the root window, a drag on the background moves it; the shadow comes and
#                goes with a compositor started and stopped later
#   xfwm4-nocomp the same under xfwm4 with its compositor off
#   input        a click on a fully transparent pixel reaches the window behind
#   single       a second launcher in the same directory raises the first, exits 0 and
#                touches no file
#   wayland      under Weston with Qt's Wayland back end: one toplevel with the entry's app id,
#                an update to the end, the controls drawn, a drag through the compositor
#   hidpi        at QT_SCALE_FACTOR=2 the window draws the skin's 2x pictures: buttons and
#                title are sharp, not the 1x pictures scaled up
#   i3           the tiling i3 floats the fixed-size window at its full size; it stays whole,
#                drawn and draggable when another window opens
#   sway         the same under sway (Wayland, x11 back end inside Xvfb; run under an
#                unprivileged user id when the test runs as root, since sway refuses root);
#                minimise after Tab asks for no activation; a second copy brings the first to
#                the front with an activation token (its own, or the one it was started with)
set -uo pipefail

scenario=$1
build=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
    echo "FAIL ($scenario): $*" >&2
    [ -f "$work/launcher.log" ] && tail -20 "$work/launcher.log" >&2
    [ -f "$work/wayland.log" ] && [ -n "${DESKTOP_TEST_SHOTS:-}" ] && cp "$work/wayland.log" "$DESKTOP_TEST_SHOTS/"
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
    # A white root: a black box would show, and so would a missing panel.
    case $scenario in nocomp | xfwm4-nocomp) screen="$screen -wr" ;; esac
    # Room for the window at twice its size.
    [ "$scenario" = hidpi ] && screen="-screen 0 2048x1536x24"
    # sway runs as another user, who cannot read this display's cookie.
    [ "$scenario" = sway ] && screen="$screen -ac"
    DESKTOP_TEST_INSIDE=1 DESKTOP_TEST_WORK=$work xvfb-run -a -s "$screen" "$0" "$@"
    result=$?
    # xvfb-run does not wait for its server to end: one still ending could take the next
    # scenario's display (same number) from under it. The next starts once this one is gone.
    if [ -f "$work/display" ]; then
        display=$(cat "$work/display")
        for _ in $(seq 100); do
            pgrep -f "^Xvfb ${display} " >/dev/null || break
            sleep 0.1
        done
    fi
    exit $result
fi
work=$DESKTOP_TEST_WORK
echo "$DISPLAY" >"$work/display"
game=$work/game
# DESKTOP_TEST_SHOTS=DIR keeps the screenshots for a look.
keep_shots() { [ -n "${DESKTOP_TEST_SHOTS:-}" ] && cp "$work"/*.png "$DESKTOP_TEST_SHOTS/" 2>/dev/null; true; }
# Helpers started inside the display end with it; these are ended here as well.
inner_pids=()
inner_dirs=()
end_inside() {
    keep_shots
    for p in "${inner_pids[@]}"; do kill "$p" 2>/dev/null; done
    for d in "${inner_dirs[@]}"; do rm -rf "$d"; done
    true
}
trap end_inside EXIT
# The server takes connections before the first step.
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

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
unmapped() { [ "$(map_state)" = IsUnMapped ]; }
viewable() { [ "$(map_state)" = IsViewable ]; }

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

# Drags the window by the point (px, py) of it (window coordinates) and sets moved_x, moved_y
# to how far its top-left corner went.
drag_window() {
    local x0=$x y0=$y
    xdotool mousemove $((x + $1)) $((y + $2)) mousedown 1
    for step in 10 20 30 40 50 60; do
        xdotool mousemove $((x0 + $1 + step)) $((y0 + $2 + step / 2))
        sleep 0.05
    done
    xdotool mouseup 1
    for _ in $(seq 30); do
        window_origin
        [ "$x,$y" != "$x0,$y0" ] && break
        sleep 0.1
    done
    moved_x=$((x - x0)) moved_y=$((y - y0))
}

# Drags on Wayland from the screen point ($1, $2) by 60,30: the button is held until the
# launcher has asked the compositor to move its window, so that on a busy machine the release
# cannot come first.
wayland_drag() {
    local asked
    asked=$(grep -c 'xdg_toplevel@[0-9]*\.move(' "$work/wayland.log")
    move_asked() { [ "$(grep -c 'xdg_toplevel@[0-9]*\.move(' "$work/wayland.log")" -gt "$asked" ]; }
    # The pointer enters the window before the press, so that the press is not handled
    # before the window knows the pointer is on it.
    xdotool mousemove "$1" "$2"
    sleep 0.3
    xdotool mousedown 1
    for step in 5 10 15; do
        xdotool mousemove $(($1 + step)) $(($2 + step / 2))
        sleep 0.05
    done
    # Motion keeps coming while the launcher is slow to answer, as from a real hand.
    move_asked_nudged() {
        move_asked && return 0
        xdotool mousemove $(($1 + 16)) $(($2 + 8)) mousemove $(($1 + 15)) $(($2 + 7))
        return 1
    }
    wait_until move_asked_nudged "$1" "$2" ||
        { xdotool mouseup 1; fail "the launcher asked for no move"; }
    for step in 20 30 40 50 60; do
        xdotool mousemove $(($1 + step)) $(($2 + step / 2))
        sleep 0.05
    done
    xdotool mouseup 1
}

# The golden pixels of a screenshot (red above 0.6, green above 0.4, red above blue by 0.3) as
# a white-on-black mask, followed by the convert options and output given.
gold_mask() {
    local shot=$work/$1.png
    shift
    convert "$shot" \( -clone 0 -channel R -separate +channel -threshold 60% \) \
        \( -clone 0 -channel G -separate +channel -threshold 40% \) \
        \( -clone 0 -channel R -separate +channel \) \( -clone 0 -channel B -separate +channel \) \
        \( -clone 3 -clone 4 -compose minus_src -composite -threshold 30% \) \
        -delete 0,3,4 -evaluate-sequence min "$@"
}

# Waits until the command succeeds (at most 10 s).
wait_until() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# A window manager has taken the screen (it names its check window on the root).
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# start_wm LOG COMMAND...: starts a window manager and waits until it runs. Its first
# connection to a fresh display fails now and then ("Cannot open display" while xdpyinfo
# connects at once): a manager that ended without taking the screen is started again, at most
# three times.
start_wm() {
    local log=$1 pid
    shift
    for _ in 1 2 3; do
        "$@" >>"$log" 2>&1 &
        pid=$!
        inner_pids+=("$pid")
        wm_up_or_gone() { wm_running || ! kill -0 "$pid" 2>/dev/null; }
        wait_until wm_up_or_gone
        wm_running && return 0
        sleep 0.5
    done
    fail "the window manager did not start: $(tail -3 "$log") (DISPLAY=$DISPLAY;" \
        "$(xdpyinfo 2>&1 | head -1))"
}

# The window is whole on the 1024×768 screen at the skin's 800×600.
expect_whole() {
    local info w h
    info=$(xwininfo -id "$window")
    w=$(sed -n 's/.*Width: *//p' <<<"$info")
    h=$(sed -n 's/.*Height: *//p' <<<"$info")
    window_origin
    [ "$w"x"$h" = 800x600 ] || fail "$1: the window is ${w}x$h, not 800x600"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1024 ] && [ $((y + h)) -le 768 ] ||
        fail "$1: the window at $x,$y is not whole on the screen"
}

# --- scenarios ------------------------------------------------------------------------------
case $scenario in
openbox)
    start_wm "$work/openbox.log" openbox
    xcompmgr -n &
    sleep 1
    start_launcher
    wait_for_client
    wait_for_update
    sleep 0.5
    [ "$(clients | wc -l)" = 1 ] || fail "the window manager has $(clients | wc -l) clients"
    # X11 desktops match the window to its menu entry by its WM_CLASS class.
    class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
    menu_entry=$HOME/.local/share/applications/moravel-launcher.desktop
    grep -qxF "StartupWMClass=$class" "$menu_entry" ||
        fail "the entry does not name the window's class \"$class\": $(grep StartupWMClass "$menu_entry")"
    [ -f "$HOME/.local/share/icons/hicolor/256x256/apps/moravel-launcher.png" ] ||
        fail "no icon beside the entry"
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
    wait_until unmapped || fail "minimise left the window $(map_state)"
    xdotool windowactivate --sync "$window"
    wait_until viewable || fail "restore left the window $(map_state)"
    sleep 0.5
    window_origin
    shot restored
    expect_play_drawn restored "after minimise and restore"

    # The minimise button minimises the one window.
    xdotool mousemove $((x + 698)) $((y + 101)) click 1
    wait_until unmapped || fail "the minimise button left the window $(map_state)"
    xdotool windowactivate --sync "$window"
    wait_until viewable || fail "restore left the window $(map_state)"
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

nocomp | xfwm4-nocomp)
    if [ "$scenario" = nocomp ]; then
        start_wm "$work/openbox.log" openbox
    else
        # xfwm4 reads its settings from xfconf, over a session bus of its own.
        start_wm "$work/xfwm4.log" dbus-run-session -- xfwm4 --compositor=off
    fi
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
    # The panel itself is on screen: the dark background above the links and beside the title,
    # and the frame's edge, where the white root would show if only the controls were left.
    for box in "380 140 40 30" "640 240 60 40" "143 200 2 100" "300 466 200 2"; do
        read -r bx by bw bh <<<"$box"
        read -r r g b <<<"$(mean_colour window $((x + bx)) $((y + by)) "$bw" "$bh")"
        [ "$r" -lt 140 ] && [ "$g" -lt 140 ] && [ "$b" -lt 140 ] ||
            fail "the panel is not drawn at $bx,$by (mean colour $r $g $b)"
    done
    # A drag on the background moves the window.
    drag_window 400 150
    [ "$moved_x" -ge 40 ] && [ "$moved_y" -ge 20 ] ||
        fail "a drag on the background moved the window by $moved_x,$moved_y"
    shot dragged
    expect_play_drawn dragged "after dragging"
    if [ "$scenario" = xfwm4-nocomp ]; then
        kill "$launcher"
        echo "PASS ($scenario)"
        exit 0
    fi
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
    start_wm "$work/openbox.log" openbox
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
    start_wm "$work/openbox.log" openbox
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
    inner_pids+=("$weston_pid")
    for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/launcher-test" ] && break; sleep 0.1; done
    [ -S "$XDG_RUNTIME_DIR/launcher-test" ] || fail "weston did not start: $(tail -5 "$work/weston.log")"
    sleep 1
    # Weston's X11 output follows the pointer only from the moment it enters its window; the
    # pointer starts inside it, so it leaves (the screen is wider than the output) and comes
    # back, as a hand on a nested desktop would.
    xdotool mousemove 1015 760
    sleep 0.2
    xdotool mousemove 500 370
    shot empty
    WAYLAND_DISPLAY=launcher-test QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
        "$game/launcher" >"$work/launcher.log" 2>"$work/wayland.log" &
    launcher=$!
    inner_pids+=("$launcher")
    wait_for_update
    sleep 1.5
    shot window
    kill -0 "$launcher" || fail "the launcher ended"
    toplevels=$(grep -c 'xdg_surface@[0-9]*\.get_toplevel' "$work/wayland.log")
    [ "$toplevels" = 1 ] || fail "the launcher made $toplevels toplevels"
    grep -q 'xdg_toplevel@[0-9]*\.set_app_id("moravel-launcher")' "$work/wayland.log" ||
        fail "the toplevel has not the desktop entry's id"
    # The controls are drawn: the golden Play button appears in Weston's output.
    gold=$(gold_mask window -format '%[fx:mean*w*h]' info:)
    before=$(gold_mask empty -format '%[fx:mean*w*h]' info:)
    [ "${gold%.*}" -gt $((${before%.*} + 3000)) ] || fail "no Play button on screen ($gold golden pixels)"

    # Dragging the background moves the window through the compositor; a short click does not.
    # The window is found by the box around its golden pixels (the frame's gold rule).
    gold_box() {
        gold_mask "$1" -format '%@' info: |
            sed 's/.*+\([0-9]*\)+\([0-9]*\)$/\1 \2/'
    }
    # On a busy machine the compositor may still be placing the window: its box counts once
    # two screenshots in a row agree on it.
    placed() {
        local before
        before=$(gold_box window)
        shot window
        [ "$(gold_box window)" = "$before" ]
    }
    wait_until placed || fail "the window never came to rest"
    read -r gx gy <<<"$(gold_box window)"
    wayland_drag $((gx + 250)) $((gy + 70)) # the frame above the link buttons
    # (Cheap to ask again and again: the frame's corner changed on screen.)
    moved_on_screen() { shot dragged; [ "$(differing_pixels window "$gx" "$gy" 200 100 dragged)" -gt 100 ]; }
    wait_until moved_on_screen || fail "the drag did not move the window"
    sleep 0.3 # the last frames of the move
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

i3)
    # i3 without a bar; a window that announces no fixed size is tiled over the whole screen.
    printf '# i3 config file (v4)\nfont pango:monospace 8\n' >"$work/i3.conf"
    # i3 now and then fails its first connection to a server that takes xdpyinfo's at once
    # ("Cannot open display"): it is started again then, at most three times.
    i3_up() { i3-msg -t get_version >/dev/null 2>&1; }
    for _ in 1 2 3; do
        i3 -c "$work/i3.conf" >>"$work/i3.log" 2>&1 &
        i3_pid=$!
        inner_pids+=("$i3_pid")
        i3_running_or_up() { i3_up || ! kill -0 "$i3_pid" 2>/dev/null; }
        wait_until i3_running_or_up
        i3_up && break
        sleep 0.5
    done
    i3_up || fail "i3 did not start: $(tail -3 "$work/i3.log") (DISPLAY=$DISPLAY;" \
        "$(xdpyinfo 2>&1 | head -1))"
    start_launcher
    window=$(xdotool search --sync --onlyvisible --name '^Moravel Gaming$' | head -1)
    wait_for_update
    # i3 keeps a floating window in a floating container of the workspace.
    floating() {
        i3-msg -t get_tree | jq -e --argjson id "$window" \
            '[.. | objects | select(.type? == "floating_con") | .. | objects |
              select(.window? == $id)] | length == 1' >/dev/null
    }
    wait_until floating || fail "i3 tiled the launcher"
    expect_whole "floating"
    shot floating
    expect_play_drawn floating "floating"
    # Another window opens: it takes the tile, the launcher stays whole above it.
    xev -name other >/dev/null 2>&1 &
    other=$!
    wait_until xdotool search --onlyvisible --name '^other$' >/dev/null ||
        fail "the other window did not appear"
    sleep 0.3
    floating || fail "the launcher left the floating layer when another window opened"
    expect_whole "with another window"
    shot other
    expect_play_drawn other "with another window"
    n=$(differing_pixels floating $((x + 722)) $((y + 89)) 38 24 other)
    [ "$n" -lt 50 ] || fail "the close button changed when another window opened ($n pixels)"
    drag_window 400 150
    [ "$moved_x" -ge 40 ] && [ "$moved_y" -ge 20 ] ||
        fail "a drag on the background moved the window by $moved_x,$moved_y"
    expect_whole "after dragging"
    kill "$other" "$launcher"
    ;;

sway)
    # sway refuses root: as root it runs under the nobody user, in a runtime directory of its
    # own; the launcher (root) may still connect to its socket.
    swayrt=$(mktemp -d)
    inner_dirs+=("$swayrt")
    as_sway() { "$@"; }
    if [ "$(id -u)" = 0 ]; then
        chown 65534:65534 "$swayrt"
        as_sway() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    fi
    # Activation requests focus the window (sway's default only marks it urgent).
    printf 'focus_on_window_activation focus\n' >"$work/sway.conf"
    chmod 644 "$work/sway.conf"
    chmod 711 "$work"
    as_sway env -u WAYLAND_DISPLAY HOME=/nonexistent XDG_RUNTIME_DIR="$swayrt" WLR_BACKENDS=x11 \
        WLR_RENDERER=pixman WLR_X11_OUTPUTS=1 sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
    sway_pid=$!
    inner_pids+=("$sway_pid")
    wayland_socket() { ls "$swayrt"/wayland-* 2>/dev/null | grep -v '\.lock$' | head -1; }
    have_socket() { test -n "$(wayland_socket)"; }
    wait_until have_socket || fail "sway did not start: $(tail -5 "$work/sway.log")"
    sock=$(wayland_socket)
    swaymsg_() { as_sway env SWAYSOCK="$(ls "$swayrt"/sway-ipc.*.sock)" swaymsg "$@"; }
    wait_until swaymsg_ -t get_version >/dev/null || fail "sway does not answer"
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    WAYLAND_DISPLAY=$sock QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
        "$game/launcher" >"$work/launcher.log" 2>"$work/wayland.log" &
    launcher=$!
    wait_for_update
    # Prints the launcher's node as "floating width height" (floating: 1 or 0).
    launcher_node() {
        swaymsg_ -t get_tree | jq -r '
            ([.. | objects | select(.type? == "floating_con" and .app_id? == "moravel-launcher")]
             | length) as $f |
            [.. | objects | select(.app_id? == "moravel-launcher")][0] |
            "\($f) \(.window_rect.width) \(.window_rect.height) \(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height)"'
    }
    expect_floating_whole() {
        local f w h rx ry rw rh
        read -r f w h rx ry rw rh <<<"$(launcher_node)"
        [ "$f" = 1 ] || fail "$1: sway tiled the launcher (${w}x$h)"
        [ "$w"x"$h" = 800x600 ] || fail "$1: the launcher is ${w}x$h, not 800x600"
        [ "$rx" -ge 0 ] && [ "$ry" -ge 0 ] && [ $((rx + rw)) -le 1024 ] && [ $((ry + rh)) -le 768 ] ||
            fail "$1: the launcher at $rx,$ry (${rw}x$rh) is not whole on the screen"
    }
    wait_until grep -q 'xdg_toplevel@[0-9]*\.set_max_size(800, 600)' "$work/wayland.log" ||
        fail "the toplevel has no fixed size"
    grep -q 'xdg_toplevel@[0-9]*\.set_min_size(800, 600)' "$work/wayland.log" ||
        fail "the toplevel has no minimum size"
    launcher_floats() { test "$(launcher_node | cut -d' ' -f1)" = 1; }
    wait_until launcher_floats
    expect_floating_whole "alone"
    WAYLAND_DISPLAY=$sock weston-terminal >/dev/null 2>&1 &
    other=$!
    two_views() { test "$(swaymsg_ -t get_tree | jq '[.. | objects | select(.pid? != null)] | length')" -ge 2; }
    wait_until two_views || fail "the other window did not appear"
    expect_floating_whole "with another window"
    shot other
    # A drag on the background moves the floating window through the compositor.
    read -r _ _ _ rx ry _ _ <<<"$(launcher_node)"
    wayland_drag $((rx + 400)) $((ry + 150))
    moved() { read -r _ _ _ nx ny _ _ <<<"$(launcher_node)"; [ "$nx,$ny" != "$rx,$ry" ]; }
    wait_until moved
    read -r _ _ _ nx ny _ _ <<<"$(launcher_node)"
    [ $((nx - rx)) -ge 40 ] && [ $((ny - ry)) -ge 20 ] ||
        fail "a drag on the background moved the window by $((nx - rx)),$((ny - ry))"

    # With a button focused by Tab, the minimise button asks to minimise and for nothing
    # more: no activation request follows that would bring the window straight back.
    rx=$nx ry=$ny
    xdotool mousemove $((rx + 400)) $((ry + 150)) click 1
    xdotool key Tab
    sleep 0.5
    mark=$(wc -l <"$work/wayland.log")
    xdotool mousemove $((rx + 698)) $((ry + 101)) click 1
    minimised() { tail -n +"$mark" "$work/wayland.log" | grep -q 'set_minimized()'; }
    wait_until minimised || fail "the minimise button sent no minimise request"
    sleep 1
    tail -n +"$mark" "$work/wayland.log" > "$work/after-minimise.log"
    ! grep -q 'xdg_activation' "$work/after-minimise.log" ||
        fail "minimising asked for activation: $(grep xdg_activation "$work/after-minimise.log" | head -3)"

    # A second copy brings the first to the front over another window, through an activation
    # token it hands over: its own, or the one its desktop started it with.
    terminal_focused() { swaymsg_ -t get_tree | jq -e '[.. | objects | select(.focused? == true and .app_id? == "org.freedesktop.weston.wayland-terminal")] | length == 1' >/dev/null; }
    launcher_focused() { swaymsg_ -t get_tree | jq -e '[.. | objects | select(.focused? == true and .app_id? == "moravel-launcher")] | length == 1' >/dev/null; }
    second_copy() {
        (cd / && WAYLAND_DISPLAY=$sock QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
            timeout 20 "$game/launcher" >>"$work/launcher.log" 2>"$work/second.log")
    }
    for given in "" "$(WAYLAND_DISPLAY=$sock "$build/tests/activation_token")"; do
        swaymsg_ '[app_id="org.freedesktop.weston.wayland-terminal"] focus' >/dev/null
        wait_until terminal_focused || fail "the other window did not take the focus"
        XDG_ACTIVATION_TOKEN=$given second_copy
        code=$?
        [ $code = 0 ] || fail "the second launcher ended with code $code"
        if [ -z "$given" ]; then
            token=$(sed -n 's/.*xdg_activation_token_v1@[0-9]*\.done("\(.*\)").*/\1/p' "$work/second.log")
            [ -n "$token" ] || fail "the second launcher asked for no token of its own"
        else
            token=$given
            ! grep -q get_activation_token "$work/second.log" ||
                fail "the second launcher asked for a token though it was given one"
        fi
        used() { grep -qF "activate(\"$token\", wl_surface" "$work/wayland.log"; }
        wait_until used || fail "the first launcher did not activate itself with the token ${given:+it was started with}"
        wait_until launcher_focused || fail "the first launcher did not come to the front${given:+ with the given token}"
    done
    kill -0 "$launcher" || fail "the first launcher ended"
    kill "$other" "$launcher"
    ;;

hidpi)
    # At QT_SCALE_FACTOR=2 the skin's own 2x pictures are drawn: a button's edge has detail
    # inside each 2×2 block of screen pixels, where the 1x picture scaled up would repeat one
    # pixel four times; and it is the same button as at 1x.
    start_wm "$work/openbox.log" openbox
    xcompmgr -n &
    # Pixels of the 2×2 blocks (from the box's even corner) that differ from their block's
    # top-left pixel.
    stepped_pixels() {
        convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage "$work/box-a.png"
        convert "$work/box-a.png" -filter point -sample 50% -sample 200% "$work/box-b.png"
        compare -metric AE "$work/box-a.png" "$work/box-b.png" null: 2>&1 | cut -d' ' -f1
    }
    for scale in 1 2; do
        QT_SCALE_FACTOR=$scale start_launcher
        wait_for_client
        wait_for_update
        sleep 0.5
        window_origin
        shot "scale$scale"
        eval "x$scale=$x y$scale=$y"
        kill "$launcher"
        wait "$launcher" 2>/dev/null
        clients_gone() { [ -z "$(clients)" ]; }
        wait_until clients_gone || fail "the window stayed after the launcher ended"
    done
    # The close button, the minimise button and the title's first letters.
    for box in "722 89 38 24" "679 89 38 24" "160 100 120 40"; do
        read -r bx by bw bh <<<"$box"
        n=$(stepped_pixels scale2 $((x2 + 2 * bx)) $((y2 + 2 * by)) $((2 * bw)) $((2 * bh)))
        [ "$n" -gt $((bw * bh / 20)) ] ||
            fail "the box at $bx,$by is the 1x picture scaled up ($n pixels of detail)"
        convert "$work/scale1.png" -crop "${bw}x$bh+$((x1 + bx))+$((y1 + by))" +repage \
            -filter point -sample 200% "$work/up.png"
        convert "$work/scale2.png" -crop "$((2 * bw))x$((2 * bh))+$((x2 + 2 * bx))+$((y2 + 2 * by))" \
            +repage "$work/sharp.png"
        rmse=$(compare -metric RMSE "$work/up.png" "$work/sharp.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
        awk -v e="$rmse" 'BEGIN { exit !(e < 0.12) }' ||
            fail "the box at $bx,$by at 2x is not the picture it is at 1x (RMSE $rmse)"
    done
    ;;

*)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "PASS ($scenario)"
exit 0
