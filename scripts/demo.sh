#!/usr/bin/env bash
# The launcher's main job end to end, from binaries already built in BUILD_DIR:
#   makes a demo game (a few hundred files, two large ones, a runnable game program),
#   publishes it with the publisher into a web root beside download.php, serves it with PHP on
#   127.0.0.1, configures a copy of the launcher with Setforge and starts it in an empty game
#   directory. With a display the window opens; without one (or with --headless) it runs on
#   Xvfb with a compositing manager, waits for the update to finish and saves a screenshot.
#   --check: also verify that the game directory matches the published files and that Start
#   ran the game (for CI).
# Usage: scripts/demo.sh BUILD_DIR [--headless] [--check] [--out DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
headless=0
check=0
out=$root/out/demo
while [ $# -gt 0 ]; do
    case $1 in
        --headless) headless=1 ;;
        --check) check=1; headless=1 ;;
        --out) out=$2; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=1

rm -rf "$out"
mkdir -p "$out/source/system" "$out/source/data" "$out/web" "$out/game"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The demo game.
python3 - "$out/source" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = [b"sword", b"shield", b"dragon", b"castle", b"forest", b"potion", b"quest", b"gold"]
for i in range(300):
    d = os.path.join(root, "data", "zone%02d" % (i // 25))
    os.makedirs(d, exist_ok=True)
    size = rng.randrange(1000, 20000)
    text = b" ".join(rng.choice(words) for _ in range(size // 6))
    open(os.path.join(d, "asset%03d.dat" % i), "wb").write(text)
for name in ("textures.pak", "sounds.pak"):
    open(os.path.join(root, "data", name), "wb").write(os.urandom(12 * 1024 * 1024))
PY
cat > "$out/source/system/game" <<'GAME'
#!/bin/sh
echo "Demo game started"
date > "$(dirname "$0")/game-started.txt"
GAME
chmod +x "$out/source/system/game"

"$build/tools/publish/publish" "$out/source" "$out/web"
cp "$root/server/download.php" "$out/web/"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$out/web" > "$out/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$port/files.xml" >/dev/null && break
    sleep 0.1
done

cp "$build/src/app/launcher" "$out/game/launcher"
"$build/tools/setforge/setforge" --address "http://127.0.0.1:$port/" --game system/game \
    --no-shortcut "$out/game/launcher" >/dev/null

if [ $headless = 0 ]; then
    "$out/game/launcher"
    exit 0
fi

cat > "$out/session.sh" <<EOS
#!/bin/sh
xcompmgr -n &
sleep 0.5
"$out/game/launcher" > "$out/launcher.log" 2>&1 &
launcher=\$!
# data.dat is written once every file has arrived intact.
i=0
while [ ! -f "$out/game/system/data.dat" ] && [ \$i -lt 600 ] && kill -0 \$launcher 2>/dev/null; do
    sleep 0.1; i=\$((i + 1))
done
sleep 1.5
import -window root "$out/screenshot.png"
# Press Start (the window is centred on the 1024 × 768 screen): the demo game runs and the
# launcher closes.
xdotool mousemove 552 510 click 1
i=0
while kill -0 \$launcher 2>/dev/null && [ \$i -lt 50 ]; do sleep 0.1; i=\$((i + 1)); done
kill \$launcher 2>/dev/null
kill %1 2>/dev/null
EOS
chmod +x "$out/session.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$out/session.sh" 2>>"$out/xvfb.log" || true
echo "Screenshot: $out/screenshot.png"
echo "Launcher log: $out/launcher.log"

if [ $check = 1 ]; then
    [ -f "$out/game/system/data.dat" ] || { echo "the update did not finish" >&2; exit 1; }
    (cd "$out/source" && find . -type f -print0 | xargs -0 md5sum) > "$out/expected.md5"
    (cd "$out/game" && md5sum --quiet -c "$out/expected.md5") || { echo "files differ" >&2; exit 1; }
    [ -s "$out/screenshot.png" ] || { echo "no screenshot" >&2; exit 1; }
    for _ in $(seq 50); do [ -f "$out/game/system/game-started.txt" ] && break; sleep 0.1; done
    [ -f "$out/game/system/game-started.txt" ] || { echo "Start did not run the game" >&2; exit 1; }
    echo "Demo check passed: $(wc -l < "$out/expected.md5") files match the published ones;"
    echo "Start ran the demo game."
fi
