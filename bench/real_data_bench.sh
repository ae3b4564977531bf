#!/usr/bin/env bash
# The launcher's update of an empty directory with a real game's data: Debian's own data
# packages of free games (many small PNG and OGG files in deep folders with long names), fetched
# with apt-get download, unpacked and published once under /tmp/launcher-bench/real and served
# over loopback by PHP's web server with download.php. In one interleaved run (every contender
# once per round, so that a busy moment of the machine hits all alike) per package:
#   the launcher's update (update_bench),
#   bzip2 -dc of all the published streams concatenated (one core),
#   tar -I lbzip2 -xf of a tar.bz2 of the same tree from the local disk (all cores).
# Prints medians and the launcher's ratios to both.
# Usage: bench/real_data_bench.sh BUILD_DIR [--rounds N] [--packages "NAME..."] [--baseline DIR]
#   BUILD_DIR: a build with the benchmarks and tools (Release or RelWithDebInfo).
#   --baseline: another build whose update_bench runs in the same rounds (before and after).
#   --packages: Debian packages to use (default: wesnoth-1.16-data, 16k files, mostly PNG, and
#   tuxpaint-stamps-default, 10k files, mostly OGG).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
packages="wesnoth-1.16-data tuxpaint-stamps-default"
baseline=
while [ $# -gt 0 ]; do
    case $1 in
        --baseline) baseline=$(cd "$2" && pwd); shift ;;
        --rounds) rounds=$2; shift ;;
        --packages) packages=$2; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
cores=$(nproc)
work=/tmp/launcher-bench/real
mkdir -p "$work/debs"

# prepare NAME: downloads, unpacks and publishes a package once (again when its version moves).
prepare() {
    local name=$1 version stamp deb
    version=$(apt-cache policy "$name" | awk '/Candidate:/ { print $2 }')
    stamp="$name $version"
    if [ "$(cat "$work/$name.stamp" 2>/dev/null)" != "$stamp" ]; then
        echo "fetching, unpacking and publishing $name $version..." >&2
        rm -f "$work/debs/${name}_"*.deb
        (cd "$work/debs" && apt-get download "$name=$version" >&2)
        deb=$(ls "$work/debs/${name}_"*.deb)
        rm -rf "${work:?}/$name" && mkdir -p "$work/$name/source"
        dpkg-deb -x "$deb" "$work/$name/source"
        # Links into the system's other packages (fonts) are not the game's to ship.
        find "$work/$name/source" -type l -delete
        "$build/tools/publish/publish" "$work/$name/source" "$work/$name/web" >/dev/null
        cp "$root/server/download.php" "$work/$name/web/"
        tar cf - -C "$work/$name/source" . | lbzip2 -n"$cores" > "$work/$name/tree.tar.bz2"
        echo "$stamp" > "$work/$name.stamp"
    fi
    (cd "$work/$name/web" && find . -name '*.bz2' | sort | sed "s|^\./|$work/$name/web/|") \
        > "$work/$name.list"
}
for p in $packages; do
    prepare "$p"
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PHP_CLI_SERVER_WORKERS=4 php -S "127.0.0.1:$port" -t "$work" >/dev/null 2>&1 &
server=$!
# The web server's workers are its children: they go first, or they outlive it.
trap 'pkill -P $server; kill $server' EXIT
first=${packages%% *}
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$port/$first/web/files.xml" >/dev/null && break
    sleep 0.1
done
base="http://127.0.0.1:$port"

times="$work/times.txt"
: > "$times"
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
launcher_update() { # NAME [BUILD]
    "${2:-$build}/bench/update_bench" "$base/$1/web/" "$work/out-$1" >> "$work/update_bench.log" \
        2>> "$work/update_bench.stderr"
}
# Many files: one stream of them all (bzip2 decodes concatenated streams).
bzip2_all() { xargs -a "$work/$1.list" -d '\n' cat | bzip2 -dc > /dev/null; }
tar_lbzip2() { tar -I lbzip2 -xf "$work/$1/tree.tar.bz2" -C "$work/tar-$1"; }

: > "$work/update_bench.log"
: > "$work/update_bench.stderr"
for p in $packages; do
    xargs -a "$work/$p.list" -d '\n' cat > /dev/null # warm cache
    cat "$work/$p/tree.tar.bz2" > /dev/null
done
# Each output directory is emptied (and the emptying written out) outside the timed part.
for r in $(seq "$rounds"); do
    echo "round $r of $rounds..." >&2
    for p in $packages; do
        rm -rf "$work/out-$p" "$work/tar-$p"
        mkdir "$work/tar-$p"
        sync
        timed "launcher_$p" launcher_update "$p"
        if [ -n "$baseline" ]; then
            rm -rf "$work/out-$p"
            sync
            timed "baseline_$p" launcher_update "$p" "$baseline"
        fi
        timed "bzip2_$p" bzip2_all "$p"
        timed "tar_$p" tar_lbzip2 "$p"
    done
done

report() { # NAME LABEL BYTES
    local m; m=$(median "$1")
    awk -v m="$m" -v l="$2" -v b="$3" 'BEGIN {
        if (m < 0) printf "  %-34s FAILED\n", l
        else printf "  %-34s median %7.2f s  %7.1f MB/s decoded\n", l, m, b / m / 1e6 }'
}
ratio() { # NAME REFERENCE GOAL: the launcher's throughput over the reference's
    local a b; a=$(median "$1"); b=$(median "$2")
    awk -v a="$a" -v b="$b" -v n="$1" -v r="$2" -v g="$3" 'BEGIN {
        if (a < 0 || b < 0) printf "  %s vs %s: n/a\n", n, r
        else printf "  throughput %s / %s = %.2f  (goal: %s)\n", n, r, b / a, g }'
}

echo "Update of an empty directory from Debian game data, $rounds interleaved rounds, $cores cores:"
for p in $packages; do
    bytes=$(du -sb --apparent-size "$work/$p/source" | cut -f1)
    files=$(wc -l < "$work/$p.list")
    echo "$(cat "$work/$p.stamp"): $files files, $bytes bytes decoded, $(xargs -a "$work/$p.list" -d '\n' cat | wc -c) compressed"
    report "launcher_$p" "launcher update" "$bytes"
    [ -n "$baseline" ] && report "baseline_$p" "baseline launcher update" "$bytes"
    report "bzip2_$p" "bzip2 -dc of all streams (1 core)" "$bytes"
    report "tar_$p" "tar -I lbzip2 -xf" "$bytes"
    ratio "launcher_$p" "bzip2_$p" ">= 1.5"
    ratio "launcher_$p" "tar_$p" ">= 0.9"
    if [ -n "$baseline" ]; then
        ratio "baseline_$p" "bzip2_$p" ">= 1.5"
        ratio "baseline_$p" "tar_$p" ">= 0.9"
    fi
done
echo "launcher's memory (update_bench, each run; idle = before the run):"
sed 's/^/  /' "$work/update_bench.log"
