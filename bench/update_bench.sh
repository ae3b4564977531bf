#!/usr/bin/env bash
# Updating an empty directory from a ~300 MB published tree over loopback, against
# curl | bzip2 -dc | md5sum over the same .bz2 files; publishing against bzip2 -k -9 on all
# cores. Usage: bench/update_bench.sh BUILD_DIR (a Release build with the benchmarks).
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/launcher-bench/update
rm -rf "$work"; mkdir -p "$work/source" "$work/copy"
python3 - "$work/source" <<'PY'
import os, random, sys
rng = random.Random(3)
words = [os.urandom(rng.randrange(3, 12)) for _ in range(4000)]
for i in range(30):
    d = os.path.join(sys.argv[1], "data%d" % (i % 4))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "pack%02d.bin" % i), "wb") as f:
        left = 10 * 1024 * 1024
        while left > 0:
            chunk = b"".join(rng.choice(words) for _ in range(2000))[:left]
            f.write(chunk); left -= len(chunk)
PY
du -sh "$work/source"
t0=$(date +%s.%N); "$build/tools/publish/publish" "$work/source" "$work/web"; t1=$(date +%s.%N)
cp -r "$work/source/." "$work/copy/"
t2=$(date +%s.%N); find "$work/copy" -type f -print0 | xargs -0 -P"$(nproc)" -n1 bzip2 -k -9; t3=$(date +%s.%N)
echo "publish: $(awk "BEGIN{print $t1-$t0}") s; bzip2 -k -9 on $(nproc) cores: $(awk "BEGIN{print $t3-$t2}") s"
cp "$root/server/download.php" "$work/web/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$work/web" >/dev/null 2>&1 &
server=$!; trap 'kill $server' EXIT; sleep 0.5
t4=$(date +%s.%N)
(cd "$work/web" && find . -name '*.bz2' | sort | while read -r f; do
    curl -s "http://127.0.0.1:$port/${f#./}" | bzip2 -dc | md5sum >/dev/null; done)
t5=$(date +%s.%N)
echo "curl | bzip2 -dc | md5sum: $(awk "BEGIN{print $t5-$t4}") s"
"$build/bench/update_bench" "http://127.0.0.1:$port/" "$work/game"
