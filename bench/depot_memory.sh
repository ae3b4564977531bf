#!/usr/bin/env bash
# The launcher's peak memory while it installs and then updates one large file from a depot
# served by nginx: a fresh install (every chunk fetched) and an update after 1 % of the file
# changed in 20 scattered places (chunks from the installed file, the rest fetched). Prints
# update_bench's peak resident memory over its idle for each.
# The chunks are compressed at zstd level 1 to keep the publish short: a chunk frame holds at
# most one chunk (128 KiB), so the decoder's memory does not depend on the level.
# Usage: bench/depot_memory.sh BUILD_DIR [--size-mb N]   (default 2048)
set -euo pipefail
build=$(cd "$1" && pwd)
shift
size_mb=2048
while [ $# -gt 0 ]; do
    case $1 in
        --size-mb) size_mb=$2; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
publish=$build/tools/publish/publish
ubench=$build/bench/update_bench
work=/tmp/launcher-bench/depot-memory
rm -rf "$work" && mkdir -p "$work/game" "$work/nginx"

# Text-like bytes (base64 of random: compressible to about three quarters).
head -c $((size_mb * 3 / 4 << 20)) /dev/urandom | base64 -w 120 > "$work/game/data.pak"
truncate -s $((size_mb << 20)) "$work/game/data.pak"
"$publish" --depot-only --zstd-level 1 "$work/game" "$work/web" | tail -1

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=
[ "$(id -u)" = 0 ] && user="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    server {
        listen 127.0.0.1:$port;
        root $work;
    }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
server=$!
trap 'kill $server' EXIT
base="http://127.0.0.1:$port"
for _ in $(seq 50); do
    curl -s "$base/" > /dev/null && break
    sleep 0.1
done

report() { sed -n 's/.*peak RSS idle \([0-9]*\) KiB, after \([0-9]*\) KiB (+\([0-9]*\) KiB).*/idle \1 KiB, peak \2 KiB, +\3 KiB/p' "$1"; }
echo "file: $size_mb MiB, $(find -L "$work/web/" -name '*.zst' | wc -l) chunks"
"$ubench" "$base/web/" "$work/player" --static-host > "$work/fresh.log" 2>&1 ||
    { echo "fresh install failed: $(tail -1 "$work/fresh.log")" >&2; exit 1; }
echo "fresh install: $(report "$work/fresh.log")"

python3 - "$work/game/data.pak" <<'PY'
import os, random, sys
rng = random.Random(29)
size = os.path.getsize(sys.argv[1])
span = size // 100 // 20
with open(sys.argv[1], "r+b") as f:
    for i in range(20):
        f.seek(i * (size // 20) + rng.randrange(size // 20 - span))
        f.write(rng.randbytes(span))
PY
"$publish" --depot-only --zstd-level 1 "$work/game" "$work/web" | tail -1
"$ubench" "$base/web/" "$work/player" --static-host > "$work/update.log" 2>&1 ||
    { echo "update failed: $(tail -1 "$work/update.log")" >&2; exit 1; }
echo "update (1 % changed in 20 places): $(report "$work/update.log")"
