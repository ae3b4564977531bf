#!/usr/bin/env bash
# The GUI thread's CPU while the real launcher updates an empty directory: the launcher runs
# under Xvfb with a compositing manager (its window translucent, as on a desktop) against PHP's
# web server over loopback, on a tree that update_bench.sh generated and published. Measured
# from the first downloaded file to data.dat: the GUI thread's CPU time (the process's main
# thread), the whole process's, the wall time, and the GUI thread's share of one core.
# Usage: bench/gui_cpu_bench.sh BUILD_DIR [TREE (mixed, single or many; default mixed)] [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
tree=${2:-mixed}
rounds=${3:-3}
work=/tmp/launcher-bench/update
[ -f "$work/$tree/web/files.xml" ] || { echo "run bench/update_bench.sh first" >&2; exit 2; }
gui=$work/gui-$tree
rm -rf "$gui" && mkdir -p "$gui/home"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PHP_CLI_SERVER_WORKERS=4 php -S "127.0.0.1:$port" -t "$work/$tree/web" >/dev/null 2>&1 &
server=$!
# The web server's workers are its children: they go first, or they outlive it.
trap 'pkill -P $server; kill $server' EXIT
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$port/files.xml" >/dev/null && break
    sleep 0.1
done

cat > "$gui/session.sh" <<'EOS'
#!/usr/bin/env bash
# In the X session: one measured launcher run; prints "gui_s process_s wall_s".
set -u
game=$1
xcompmgr -n &
compositor=$!
sleep 0.5
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "$1" 2>/dev/null || echo 0; }
# The GUI thread's time on a CPU in nanoseconds: clock ticks are too coarse for a few percent.
oncpu() { awk '{ print $1 }' "$1" 2>/dev/null || echo 0; }
"$game/launcher" > "$game/../launcher.log" 2>&1 &
launcher=$!
# The first file of the update marks the start.
while [ -z "$(find "$game" -name '*.moravel-part' -print -quit 2>/dev/null)" ] &&
      kill -0 $launcher 2>/dev/null; do
    sleep 0.02
done
t0=$(date +%s.%N); g0=$(oncpu /proc/$launcher/task/$launcher/schedstat); p0=$(cpu /proc/$launcher/stat)
while [ ! -f "$game/system/data.dat" ] && kill -0 $launcher 2>/dev/null; do sleep 0.02; done
t1=$(date +%s.%N); g1=$(oncpu /proc/$launcher/task/$launcher/schedstat); p1=$(cpu /proc/$launcher/stat)
kill $launcher $compositor 2>/dev/null
wait $launcher 2>/dev/null
awk -v g=$((g1 - g0)) -v p=$((p1 - p0)) -v t="$ticks" -v w="$(awk "BEGIN{print $t1-$t0}")" \
    'BEGIN { printf "%.3f %.2f %.2f\n", g / 1e9, p / t, w }'
EOS
chmod +x "$gui/session.sh"

: > "$gui/results.txt"
for r in $(seq "$rounds"); do
    rm -rf "$gui/game" && mkdir -p "$gui/game"
    cp "$build/src/app/launcher" "$gui/game/launcher"
    "$build/tools/setforge/setforge" --address "http://127.0.0.1:$port/" --game system/game \
        --no-shortcut "$gui/game/launcher" >/dev/null
    HOME=$gui/home XDG_DATA_HOME=$gui/home/.local/share XDG_STATE_HOME=$gui/home/.local/state \
        xvfb-run -a -s "-screen 0 1024x768x24" "$gui/session.sh" "$gui/game" >> "$gui/results.txt"
    echo "round $r: $(tail -n1 "$gui/results.txt")" >&2
done
echo "GUI thread during an update of the $tree tree ($rounds rounds, $(nproc) cores):"
# The round with the median share of one core (the share, not the wall time, is the figure).
awk '{ printf "%.6f %s\n", $1 / $3, $0 }' "$gui/results.txt" | sort -g | awk '{ l[NR] = $0 } END {
    split(l[int((NR + 1) / 2)], m, " ")
    printf "  median round: wall %.2f s, GUI thread %.3f s CPU (%.1f %% of one core), process %.2f s CPU\n",
        m[4], m[2], 100 * m[1], m[3] }'
