#!/usr/bin/env bash
# Start-up of the launcher (built without a news address) against a minimal Qt Widgets window,
# interleaved: time from exec to the first painted pixels of a window and the resident memory
# after an idle time, on a fresh Xvfb with no window manager. The launcher is configured with
# Setforge against a small published tree that is already current in its game directory, so
# it is idle once its check is done.
# Usage: bench/startup_bench.sh BUILD_DIR [--rounds N] [--idle-ms N]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=7
idle=3000
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --idle-ms) idle=$2; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
work=/tmp/launcher-bench/startup
rm -rf "$work"
mkdir -p "$work/source/system" "$work/source/data" "$work/home"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

for i in $(seq 20); do head -c $((i * 1000)) /dev/zero | tr '\0' x > "$work/source/data/f$i.dat"; done
printf '#!/bin/sh\n' > "$work/source/system/game"
chmod +x "$work/source/system/game"
"$build/tools/publish/publish" "$work/source" "$work/web" >/dev/null
cp "$root/server/download.php" "$work/web/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$work/web" >/dev/null 2>&1 &
pids+=($!)
cp -r "$work/source" "$work/game"
cp "$build/src/app/launcher" "$work/game/launcher"
"$build/tools/setforge/setforge" --address "http://127.0.0.1:$port/" --game system/game \
    --no-shortcut "$work/game/launcher" >/dev/null

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -br -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb HOME=$work/home XDG_STATE_HOME=$work/home/state
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

results=$work/results.txt
: > "$results"
probe() { # NAME PROGRAM...
    local out
    if out=$("$build/bench/start_probe" --idle-ms "$idle" "${@:2}" 2>>"$work/probe.log"); then
        echo "$1 $out" >> "$results"
    else
        echo "$1 FAILED" >> "$results"
    fi
}
# One unrecorded start of each first: the page cache then holds both.
"$build/bench/start_probe" --idle-ms 500 "$work/game/launcher" >/dev/null 2>&1 || true
"$build/bench/start_probe" --idle-ms 500 "$build/bench/minimal_window" >/dev/null 2>&1 || true
for r in $(seq "$rounds"); do
    probe launcher "$work/game/launcher"
    probe minimal "$build/bench/minimal_window"
done

median() { # NAME COLUMN
    awk -v n="$1" -v c="$2" '$1 == n && $2 != "FAILED" { print $c }' "$results" | sort -g |
        awk '{ v[k++] = $1 } END { print k ? v[int((k - 1) / 2)] : -1 }'
}
failed() { grep -c "^$1 FAILED" "$results" || true; }
lp=$(median launcher 2); lr=$(median launcher 3)
mp=$(median minimal 2); mr=$(median minimal 3)
echo "Start-up, $rounds interleaved rounds (first paint: ms from exec; RSS after ${idle} ms idle):"
echo "  launcher        first paint $lp ms, idle RSS $lr KiB  (failed runs: $(failed launcher))"
echo "  minimal window  first paint $mp ms, idle RSS $mr KiB  (failed runs: $(failed minimal))"
awk -v lp="$lp" -v lr="$lr" -v mp="$mp" -v mr="$mr" 'BEGIN {
    if (lp < 0 || mp < 0) { print "  ratios: n/a"; exit }
    printf "  first paint ratio %.2f (goal <= 1.5), idle RSS ratio %.2f (goal <= 2)\n", lp / mp, lr / mr }'
echo "  all runs (name, first paint ms, RSS KiB, libLLVM mapped, WebEngine mapped):"
sed 's/^/    /' "$results"
