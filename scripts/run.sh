#!/usr/bin/env bash
# The launcher's main job on a local demo server: builds everything, makes a small demo game
# and its files.xml, serves them with PHP on 127.0.0.1, configures a copy of the launcher with
# Setforge and starts it in an empty game directory. Without a display it runs on Xvfb with a
# compositing manager and saves a screenshot. Everything it starts is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target launcher setforge

demo=$root/out/demo
rm -rf "$demo"
mkdir -p "$demo/web" "$demo/game"

# A small demo game: a few data files and a runnable game program.
mkdir -p "$demo/source/data" "$demo/source/system"
for i in 1 2 3 4 5; do head -c $((i * 4096)) /dev/urandom > "$demo/source/data/part$i.dat"; done
printf '#!/bin/sh\necho "Demo game started"\n' > "$demo/source/system/game"
{
    printf '\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\r\n<files>\r\n'
    (cd "$demo/source" && find . -type f | sort | while read -r f; do
        path=${f#./}
        hash=$(md5sum "$path" | cut -c1-32)
        size=$(bzip2 -c "$path" | wc -c)
        printf '  <normal path="%s" hash="%s" size="%s" timestamp="41D8A3C2B0000000"/>\r\n' \
            "${path//\//\\}" "$hash" "$size"
        mkdir -p "$demo/web/$(dirname "$path")"
        bzip2 -c "$path" > "$demo/web/$path.bz2"
    done)
    printf '</files>\r\n'
} > "$demo/web/files.xml"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$demo/web" > "$demo/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
sleep 0.5

cp build/release/src/app/launcher "$demo/game/launcher"
build/release/tools/setforge/setforge --address "http://127.0.0.1:$port/" --game system/game \
    --no-shortcut "$demo/game/launcher"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$demo/game/launcher"
else
    echo "No display: running on Xvfb; the screenshot goes to $demo/screenshot.png"
    cat > "$demo/xvfb-session.sh" <<EOS
#!/bin/sh
xcompmgr -n &
sleep 0.5
"$demo/game/launcher" > "$demo/launcher.log" 2>&1 &
sleep 6
import -window root "$demo/screenshot.png"
kill \$! 2>/dev/null
kill %1 2>/dev/null
EOS
    chmod +x "$demo/xvfb-session.sh"
    xvfb-run -a -s "-screen 0 1024x768x24" "$demo/xvfb-session.sh"
    echo "Screenshot: $demo/screenshot.png   Log: $demo/launcher.log"
fi
