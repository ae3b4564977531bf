#!/usr/bin/env bash
# The Windows launcher under Wine against the Linux launcher, updating the same empty game
# folder from the same PHP server in one interleaved run (each once per round): the mixed tree
# of bench/update_bench.sh (3 files of 25-35 MB and 600 of 1-50 KB, ~110 MB, compressible).
# Each launcher runs as players run it, with its window, on Xvfb with openbox and a compositing
# manager; the time is from its start to data.dat (written once every file arrived intact).
# Wine's server stays up between runs, as Windows' own services do.
# Prints each round and the medians: the Windows launcher's rate over the Linux one's.
# Usage: bench/windows_update_bench.sh LINUX_BUILD WINDOWS_BUILD [--rounds N] [--depot]
#   --depot: the tree is published with a depot too, and both launchers update from its chunks.
#   --tree DIR: this folder instead of the mixed tree (a real game's data, say).
#   LINUX_BUILD: a Linux build with launcher, setforge and publish (Release or RelWithDebInfo);
#   WINDOWS_BUILD: a Windows build (scripts/windows/build.sh).
set -euo pipefail
linux=$(cd "$1" && pwd)
win=$(cd "$2" && pwd)
shift 2
rounds=3
depot=()
tree=
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --depot) depot=(--depot) ;;
        --tree) tree=$(cd "$2" && pwd); shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${MORAVEL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/moravel-windows-deps}
export WINEPREFIX=${WINEPREFIX:-$cache/wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
work=/tmp/launcher-bench/windows
mkdir -p "$work"

if [ -z "$tree" ]; then
    tree=$work/tree
    if [ ! -f "$work/tree.done" ]; then
        rm -rf "$tree"
        python3 "$root/bench/mixed_tree.py" "$tree"
        touch "$work/tree.done"
    fi
fi
rm -rf "$work/web"
"$linux/tools/publish/publish" "${depot[@]}" "$tree" "$work/web" >/dev/null
cp "$root/server/download.php" "$work/web/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$work/web" >"$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/files.xml" -o /dev/null && break; sleep 0.1; done

cp "$linux/src/app/launcher" "$work/launcher"
"$linux/tools/setforge/setforge" --address "http://127.0.0.1:$port/" --game system/none \
    --no-shortcut "$work/launcher" >/dev/null
cp "$win/src/app/launcher.exe" "$work/launcher.exe"
wine "$win/tools/setforge/setforge.exe" --address "http://127.0.0.1:$port/" --game system/none.exe \
    --no-shortcut "$(winepath -w "$work/launcher.exe")" >/dev/null

cat >"$work/session.sh" <<EOS
#!/bin/bash
openbox >/dev/null 2>&1 &
xcompmgr -n &
sleep 1
# The user and system CPU ticks of the processes given, summed.
ticks() {
    local u=0 k=0 pid f
    for pid in "\$@"; do
        f=(\$(sed 's/.*) //' /proc/\$pid/stat 2>/dev/null)) || continue
        u=\$(( u + \${f[11]:-0} )); k=\$(( k + \${f[12]:-0} ))
    done
    echo "\$u \$k"
}
# Runs one launcher in an empty folder and prints the milliseconds to data.dat.
run() {
    local kind=\$1 game=$work/game
    rm -rf "\$game"; mkdir -p "\$game"
    local start=\$(date +%s%N)
    if [ \$kind = linux ]; then
        cp "$work/launcher" "\$game/"; (cd "\$game" && ./launcher >/dev/null 2>&1 &)
    else
        cp "$work/launcher.exe" "\$game/"; (cd "\$game" && wine launcher.exe >/dev/null 2>&1 &)
    fi
    for i in \$(seq 6000); do [ -f "\$game/system/data.dat" ] && break; sleep 0.05; done
    local end=\$(date +%s%N)
    [ -f "\$game/system/data.dat" ] || { echo "\$kind: no data.dat" >&2; exit 1; }
    echo "\$kind \$(( (end - start) / 1000000 ))"
    # Where the time went (CPU ticks so far): the launcher, wineserver, the PHP server.
    if [ \$kind = linux ]; then pids=\$(pgrep -f '^\./launcher\$'); else pids=\$(pgrep -f 'launcher\.exe'); fi
    echo "\$kind \$(ticks \$pids) \$(ticks \$(pgrep wineserver)) \$(ticks $server)" >>"$work/cpu.txt"
    kill \$pids 2>/dev/null
    pkill -f "$work/game/launcher" 2>/dev/null; sleep 1
}
# Wine's server and its desktop process stay up between runs, as Windows' own services do: the
# figure is the launcher's, not Wine's own start (a cold server costs about another second).
# A server already running keeps its own lifetime: this run's server is started here.
wineserver -k 2>/dev/null; wineserver -w
wineserver -p
wine cmd /c exit >/dev/null 2>&1
# Windows' desktop is always there. Wine's desktop process ends with the last program that has a
# window, and starting it again cost each launcher about 0.2 s: a program with a window of its
# own keeps it up for the session.
wine start /min notepad >/dev/null 2>&1
sleep 2
for r in \$(seq $rounds); do run linux; run windows; done
EOS
chmod +x "$work/session.sh"
rm -f "$work/cpu.txt"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh" | tee "$work/times.txt"
python3 - "$work/times.txt" "$(du -sb "$tree" | cut -f1)" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    kind, ms = line.split()
    times.setdefault(kind, []).append(int(ms))
size = int(sys.argv[2]) / 1e6
lin, win = statistics.median(times["linux"]), statistics.median(times["windows"])
print(f"tree {size:.0f} MB; medians: Linux launcher {lin/1000:.2f} s ({size/lin*1000:.0f} MB/s),"
      f" Windows launcher under Wine {win/1000:.2f} s ({size/win*1000:.0f} MB/s)")
print(f"Windows rate / Linux rate: {lin/win:.2f}")
PY
# CPU seconds per run: launcher user/system, wineserver, the PHP server (its share of the run).
python3 - "$work/cpu.txt" "$(getconf CLK_TCK)" <<'PY'
import sys
hz, php, wine = int(sys.argv[2]), 0, 0
for line in open(sys.argv[1]):
    kind, lu, lk, wu, wk, pu, pk = line.split()
    s = lambda *t: sum(int(x) for x in t) / hz
    # A server that ended and started again counts from zero.
    server = s(wu, wk) - wine if s(wu, wk) >= wine else s(wu, wk)
    print(f"{kind:8} CPU s: launcher user {s(lu):.2f} system {s(lk):.2f},"
          f" wineserver {server:.2f}, PHP server {s(pu, pk) - php:.2f}")
    php, wine = s(pu, pk), s(wu, wk)
PY
