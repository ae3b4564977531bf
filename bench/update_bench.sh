#!/usr/bin/env bash
# The launcher's update of an empty directory over loopback against the fastest ways a user
# could do the same job on this machine, in one interleaved run (every contender once per
# round, so that a busy moment of the machine hits all alike):
#   mixed tree (3 files of 25-35 MB, 600 of 1-50 KB; ~110 MB) and one file of 100 MB:
#     (a) one curl process fetching all the same .bz2 files (-K list, no --parallel)
#         | bzip2 -d | md5sum (mixed tree only)
#     (b) bzip2 -dc of the same .bz2 files from the local disk (one-core decode limit)
#     (c) lbzip2 -dc -n$(nproc) of them (all-core decode limit)
#   20,000 files of 1-4 KB: one GET of a tar.bz2 of the same tree | tar xjf, then md5sum.
#   a game's layout (16,000 files, ~180 MB: PNG- and OGG-like pictures and sounds that barely
#   compress, scripts and maps that do, a few archives of 2-12 MB): (b), (c) and the tar route.
# The web server's CPU during each launcher run is shown apart from the launcher's own.
# The trees are generated deterministically once under /tmp/launcher-bench/update and served
# by PHP's web server with download.php. Prints medians and ratios.
# Usage: bench/update_bench.sh BUILD_DIR [--quick] [--rounds N]
#   BUILD_DIR: a build with the benchmarks and tools (Release or RelWithDebInfo).
#   --quick: about a fifth of the sizes. --many N: N small files (default 20,000); 0 leaves
#   the small-file tree out. --game N: N files in the game layout (default 16,000); 0 leaves
#   it out.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
quick=0
many_override=
game_override=
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1 ;;
        --rounds) rounds=$2; shift ;;
        --many) many_override=$2; shift ;;
        --game) game_override=$2; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
cores=$(nproc)
if [ $quick = 1 ]; then
    large_mb="5 7"; small_count=120; small_kb="1 50"; many_count=4000; single_mb="20 21"
    game_count=3200
else
    large_mb="25 35"; small_count=600; small_kb="1 50"; many_count=20000; single_mb="100 101"
    game_count=16000
fi
[ -n "$many_override" ] && many_count=$many_override
[ -n "$game_override" ] && game_count=$game_override
work=/tmp/launcher-bench/update
mkdir -p "$work"

# make_tree DIR SEED LARGE_COUNT LARGE_MIN_MB LARGE_MAX_MB SMALL_COUNT SMALL_MIN_KB SMALL_MAX_KB
# Compressible data (slices of a corpus of random "words"), the same for the same arguments.
make_tree() {
    python3 - "$@" <<'PY'
import os, random, sys
d, seed, nl, lmin, lmax, ns, smin, smax = sys.argv[1], *map(int, sys.argv[2:])
rng = random.Random(seed)
words = [rng.randbytes(rng.randrange(3, 12)) for _ in range(4000)]
corpus = b"".join(rng.choice(words) for _ in range(1 << 20))
def content(size):
    parts, left = [], size
    while left > 0:
        n = min(left, rng.randrange(4096, 65536))
        at = rng.randrange(0, len(corpus) - n)
        parts.append(corpus[at:at + n]); left -= n
    return b"".join(parts)
for i in range(nl):
    p = os.path.join(d, "data", "pack%02d.pak" % i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "wb").write(content(rng.randrange(lmin << 20, lmax << 20)))
for i in range(ns):
    p = os.path.join(d, "assets", "zone%03d" % (i // 200), "asset%05d.dat" % i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "wb").write(content(rng.randrange(smin << 10, (smax << 10) + 1)))
PY
}

# make_game DIR COUNT: a game's data as players download it, ~11 KB a file on average:
# pictures and sounds (random bytes behind a header: they barely compress, like PNG and OGG),
# scripts and maps (words: they compress well), and one archive per 4,000 files.
make_game() {
    python3 - "$@" <<'PY'
import os, random, sys
d, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(16)
words = [rng.randbytes(rng.randrange(3, 12)) for _ in range(4000)]
corpus = b"".join(rng.choice(words) for _ in range(1 << 19))
def text(size):
    at = rng.randrange(0, len(corpus) - size)
    return corpus[at:at + size]
kinds = [  # share, folder, extension, header, sizes (KB), compressible
    (0.55, "textures", "png", b"\x89PNG\r\n\x1a\n", (1, 24), False),
    (0.20, "sounds", "ogg", b"OggS", (2, 40), False),
    (0.15, "scripts", "lua", b"", (1, 12), True),
    (0.10, "maps", "map", b"MAP1", (2, 30), True),
]
archives = max(1, count // 4000)
for i in range(count - archives):
    r, acc = rng.random(), 0.0
    for share, folder, ext, head, (lo, hi), words_ in kinds:
        acc += share
        if r <= acc:
            break
    size = rng.randrange(lo << 10, (hi << 10) + 1)
    body = text(size) if words_ else head + rng.randbytes(max(0, size - len(head)))
    p = os.path.join(d, "data", folder, "set%02d" % (i % 40), "%s%05d.%s" % (folder[:-1], i, ext))
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "wb").write(body)
for i in range(archives):
    p = os.path.join(d, "data", "archives", "bundle%d.pak" % i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, "wb").write(rng.randbytes(rng.randrange(2 << 20, 12 << 20)))
PY
}

# prepare NAME ARGS...: generates and publishes a tree once per set of arguments.
prepare() {
    local name=$1; shift
    local stamp="$name $*"
    if [ "$(cat "$work/$name.stamp" 2>/dev/null)" != "$stamp" ]; then
        echo "generating and publishing the $name tree..." >&2
        rm -rf "${work:?}/$name" && mkdir -p "$work/$name/source"
        if [ "$name" = game ]; then
            make_game "$work/$name/source" "$@"
        else
            make_tree "$work/$name/source" "$@"
        fi
        "$build/tools/publish/publish" "$work/$name/source" "$work/$name/web" >/dev/null
        cp "$root/server/download.php" "$work/$name/web/"
        tar cjf "$work/$name/web/tree.tar.bz2" -C "$work/$name/source" .
        echo "$stamp" > "$work/$name.stamp"
    fi
}
# shellcheck disable=SC2086
prepare mixed 3 3 $large_mb $small_count $small_kb
# shellcheck disable=SC2086
prepare single 7 1 $single_mb 0 1 1
# shellcheck disable=SC2086
[ "$many_count" != 0 ] && prepare many 5 0 0 0 $many_count 1 4
[ "$game_count" != 0 ] && prepare game "$game_count"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PHP_CLI_SERVER_WORKERS=4 php -S "127.0.0.1:$port" -t "$work" >/dev/null 2>&1 &
server=$!
# The web server's workers are its children: they go first, or they outlive it.
trap 'pkill -P $server; kill $server' EXIT
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$port/mixed/web/files.xml" >/dev/null && break
    sleep 0.1
done
base="http://127.0.0.1:$port"

(cd "$work/mixed/web" && find . -name '*.bz2' ! -name tree.tar.bz2 | sort) > "$work/mixed.list"
sed "s|^\./\(.*\)$|url = \"$base/mixed/web/\1\"|" "$work/mixed.list" > "$work/mixed.curl"
mapfile -t bz2_files < <(sed "s|^\./|$work/mixed/web/|" "$work/mixed.list")
mixed_bytes=$(du -sb "$work/mixed/source" | cut -f1)
single_bz2=$(find "$work/single/web/" -name '*.bz2' ! -name tree.tar.bz2)
single_bytes=$(du -sb "$work/single/source" | cut -f1)
many_bytes=$( [ "$many_count" = 0 ] || du -sb "$work/many/source" | cut -f1)
if [ "$game_count" != 0 ]; then
    (cd "$work/game/web/" && find . -name '*.bz2' ! -name tree.tar.bz2 | sort |
        sed "s|^\./|$work/game/web/|") > "$work/game.list"
    game_bytes=$(du -sb "$work/game/source" | cut -f1)
    game_files=$(wc -l < "$work/game.list")
    xargs -a "$work/game.list" -d '\n' cat > /dev/null # warm cache
fi
cat "${bz2_files[@]}" "$single_bz2" > /dev/null # warm cache

times="$work/times.txt"
: > "$times"
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
launcher_update() { # TREE
    "$build/bench/update_bench" "$base/$1/web/" "$work/game-$1" >> "$work/update_bench.log" \
        2>> "$work/update_bench.stderr"
}
curl_pipe() { curl -sS -K "$work/mixed.curl" | bzip2 -d | md5sum > /dev/null; }
bzip2_disk() { bzip2 -dc "${bz2_files[@]}" > /dev/null; }
lbzip2_disk() { lbzip2 -dc -n"$cores" "${bz2_files[@]}" > /dev/null; }
bzip2_single() { bzip2 -dc "$single_bz2" > /dev/null; }
lbzip2_single() { lbzip2 -dc -n"$cores" "$single_bz2" > /dev/null; }
tar_route() { # TREE
    curl -sS "$base/$1/web/tree.tar.bz2" | tar xjf - -C "$work/tar-$1" &&
        find "$work/tar-$1" -type f -print0 | xargs -0 md5sum > /dev/null
}
# The game's files are many: one stream of them all (bzip2 decodes concatenated streams).
bzip2_game() { xargs -a "$work/game.list" -d '\n' cat | bzip2 -dc > /dev/null; }
lbzip2_game() { xargs -a "$work/game.list" -d '\n' cat | lbzip2 -dc -n"$cores" > /dev/null; }

# The web server's CPU so far, its workers' included, in clock ticks.
server_ticks() {
    local p total=0
    for p in "$server" $(pgrep -P "$server"); do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
ticks=$(getconf CLK_TCK)
server_cpu="$work/server_cpu.txt"
: > "$server_cpu"
# launcher_timed NAME TREE: the launcher's update, timed; the server's CPU meanwhile is kept
# apart (measured outside the timed part).
launcher_timed() {
    local before; before=$(server_ticks)
    timed "$1" launcher_update "$2"
    echo "$1 $(awk -v t="$(( $(server_ticks) - before ))" -v k="$ticks" 'BEGIN { print t / k }')" \
        >> "$server_cpu"
}

: > "$work/update_bench.log"
: > "$work/update_bench.stderr"
# Each output directory is emptied outside the timed part.
for r in $(seq "$rounds"); do
    echo "round $r of $rounds..." >&2
    rm -rf "$work/game-mixed" "$work/game-single" "$work/game-many" "$work/tar-many" \
        "$work/game-game" "$work/tar-game"
    mkdir "$work/tar-many" "$work/tar-game"
    launcher_timed launcher_mixed mixed
    timed curl_bzip2_md5sum curl_pipe
    timed bzip2_dc bzip2_disk
    timed lbzip2_dc lbzip2_disk
    launcher_timed launcher_single single
    timed bzip2_single bzip2_single
    timed lbzip2_single lbzip2_single
    if [ "$many_count" != 0 ]; then
        launcher_timed launcher_many many
        timed tar_bz2_route tar_route many
    fi
    if [ "$game_count" != 0 ]; then
        launcher_timed launcher_game game
        timed bzip2_game bzip2_game
        timed lbzip2_game lbzip2_game
        timed tar_game tar_route game
    fi
done

report() { # NAME LABEL BYTES
    local m; m=$(median "$1")
    awk -v m="$m" -v l="$2" -v b="$3" 'BEGIN {
        if (m < 0) printf "  %-40s FAILED\n", l
        else printf "  %-40s median %7.2f s  %7.1f MB/s decoded\n", l, m, b / m / 1e6 }'
}
ratio() { # NAME REFERENCE GOAL: the launcher's throughput over the reference's
    local a b; a=$(median "$1"); b=$(median "$2")
    awk -v a="$a" -v b="$b" -v n="$1" -v r="$2" -v g="$3" 'BEGIN {
        if (a < 0 || b < 0) printf "  %s vs %s: n/a\n", n, r
        else printf "  throughput %s / %s = %.2f  (time ratio %.2f; goal: %s)\n", n, r, b / a, a / b, g }'
}

echo "Update of an empty directory, $rounds interleaved rounds, $cores cores:"
echo "mixed tree: $(wc -l < "$work/mixed.list") files, $mixed_bytes bytes decoded, $(cat "${bz2_files[@]}" | wc -c) compressed"
report launcher_mixed "launcher update" "$mixed_bytes"
report curl_bzip2_md5sum "(a) curl -K | bzip2 -d | md5sum" "$mixed_bytes"
report bzip2_dc "(b) bzip2 -dc from disk" "$mixed_bytes"
report lbzip2_dc "(c) lbzip2 -dc -n$cores from disk" "$mixed_bytes"
ratio launcher_mixed curl_bzip2_md5sum "-"
ratio launcher_mixed bzip2_dc ">= 1.6"
ratio launcher_mixed lbzip2_dc ">= 0.85"
echo "one file: $single_bytes bytes decoded, $(wc -c < "$single_bz2") compressed"
report launcher_single "launcher update" "$single_bytes"
report bzip2_single "(b) bzip2 -dc from disk" "$single_bytes"
report lbzip2_single "(c) lbzip2 -dc -n$cores from disk" "$single_bytes"
ratio launcher_single bzip2_single ">= 1.7"
ratio launcher_single lbzip2_single "-"
if [ "$many_count" != 0 ]; then
    echo "small files: $many_count files, $many_bytes bytes"
    report launcher_many "launcher update" "$many_bytes"
    report tar_bz2_route "curl tar.bz2 | tar xj; md5sum" "$many_bytes"
    ratio launcher_many tar_bz2_route "time ratio <= 1.3"
fi
if [ "$game_count" != 0 ]; then
    echo "a game's layout: $game_files files, $game_bytes bytes decoded, $(xargs -a "$work/game.list" -d '\n' cat | wc -c) compressed"
    report launcher_game "launcher update" "$game_bytes"
    report bzip2_game "(b) bzip2 -dc from disk" "$game_bytes"
    report lbzip2_game "(c) lbzip2 -dc -n$cores from disk" "$game_bytes"
    report tar_game "curl tar.bz2 | tar xj; md5sum" "$game_bytes"
    ratio launcher_game bzip2_game ">= 1.3"
    ratio launcher_game lbzip2_game "-"
    ratio launcher_game tar_game "-"
fi
echo "the web server's CPU during the launcher's updates (median, its workers included):"
for n in launcher_mixed launcher_single launcher_many launcher_game; do
    awk -v n="$n" '$1 == n { print $2 }' "$server_cpu" | sort -g |
        awk -v n="$n" '{ v[c++] = $1 } END { if (c) printf "  %-16s %6.2f s\n", n, v[int((c - 1) / 2)] }'
done
echo "launcher's memory (update_bench, each run; idle = before the run):"
sed 's/^/  /' "$work/update_bench.log"
