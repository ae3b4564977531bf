#!/usr/bin/env bash
# The publisher's side of a depot against the anchors, for three changes of a game:
#   (a) 1 % of a large compressible file changed in 20 scattered places
#   (b) 10 MB inserted in the middle of that file (everything after it shifts)
#   (c) a tree of many small files where 200 changed and 20 moved to other folders
# For each: the depot's chunk count and store size and the bytes its new chunks and lists add
# (what a launcher holding the old release fetches), casync's store (defaults) and the bytes
# its new chunks and new index add, the size of zsync's control file, and zstd --patch-from -19's patch (the
# floor for a delta). Contenders run one after another inside each scenario, on the same data.
# Then the launcher against the anchors over loopback from nginx: a player who installed the old
# release with the launcher updates to the new one (bytes nginx sent, wall time, the launcher's
# peak memory over its idle), casync extracting with the old tree as its seed, zsync with the old
# file; and the fresh install of the old release by the depot against the same launcher's .bz2
# route (--no-depot).
# (d) then times fresh installs of (c) and of a mixed tree through both routes, on every core
# and on two.
# Usage: bench/depot_bench.sh BUILD_DIR [--size-mb N] [--files N] [--zstd-level N]
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shift
size_mb=500
files=16000
level=19
while [ $# -gt 0 ]; do
    case $1 in
        --size-mb) size_mb=$2; shift ;;
        --files) files=$2; shift ;;
        --zstd-level) level=$2; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
for tool in casync zsync zsyncmake zstd nginx; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
publish=$build/tools/publish/publish
work=/tmp/launcher-bench/depot
rm -rf "$work" && mkdir -p "$work"

# Compressible, game-like bytes: records of words and numbers, some binary noise.
python3 - "$work" "$size_mb" "$files" <<'PY'
import os, random, shutil, sys
work, size_mb, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(29)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 9))) for _ in range(4000)]
def content(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b" %d\n" % rng.randrange(10**6)
        if rng.random() < 0.05:
            out += rng.randbytes(64)
    return bytes(out[:size])
def tree(name):
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    return d
big = content(size_mb << 20)
a_old, a_new = tree("a/old"), tree("a/new")
open(a_old + "/data.pak", "wb").write(big)
changed = bytearray(big)
span = len(big) // 100 // 20
for _ in range(20):
    at = rng.randrange(len(big) - span)
    changed[at:at + span] = content(span)
open(a_new + "/data.pak", "wb").write(changed)
b_old, b_new = tree("b/old"), tree("b/new")
os.link(a_old + "/data.pak", b_old + "/data.pak")
open(b_new + "/data.pak", "wb").write(big[:len(big) // 2] + content(10 << 20) + big[len(big) // 2:])
c_old, c_new = tree("c/old"), os.path.join(work, "c/new")
paths = []
for i in range(files):
    p = "maps/%d/%d.dat" % (i % 97, i)
    os.makedirs(os.path.dirname(os.path.join(c_old, p)), exist_ok=True)
    open(os.path.join(c_old, p), "wb").write(content(rng.randint(1000, 14000)))
    paths.append(p)
shutil.copytree(c_old, c_new)
for p in rng.sample(paths, 200):
    data = bytearray(open(os.path.join(c_new, p), "rb").read())
    at = rng.randrange(len(data))
    data[at:at + 100] = content(100)
    open(os.path.join(c_new, p), "wb").write(data)
os.makedirs(os.path.join(c_new, "moved"))
for p in rng.sample(paths, 20):
    if os.path.exists(os.path.join(c_new, p)):
        os.rename(os.path.join(c_new, p), os.path.join(c_new, "moved", os.path.basename(p)))
PY

bytes_of() { find "$@" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}'; }
# The files under $1 that are not in the listing $2, summed.
added_bytes() {
    (cd "$1" && find . -type f -printf '%P %s\n') | sort > "$work/after.list"
    join -v1 "$work/after.list" "$2" | awk '{s += $2} END {print s + 0}'
}

printf '%-3s %-28s %14s %14s %10s\n' "" contender "store" "added" "chunks"
for s in a b c; do
    d=$work/$s
    # The depot: the old release, then the new one into the same store.
    "$publish" --depot-only "$d/old" "$d/web" 2>/dev/null
    store=$d/web.releases/chunks
    (cd "$store" && find . -type f -printf '%P %s\n') | sort > "$d/depot.before"
    start=$(date +%s.%N)
    "$publish" --depot-only "$d/new" "$d/web" 2> "$d/publish.log"
    secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')
    printf '%-3s %-28s %14s %14s %10s  (publish of the new tree %.1f s)\n' "$s" "depot (zstd -19)" \
        "$(bytes_of "$store")" "$(added_bytes "$store" "$d/depot.before")" \
        "$(find "$store" -name '*.zst' | wc -l)" "$secs"

    # casync at its defaults: a blob index for one file, a directory index for a tree.
    castr=$d/casync.castr
    if [ "$s" = c ]; then old="$d/old/"; new="$d/new/"; ext=caidx; else old="$d/old/data.pak"; new="$d/new/data.pak"; ext=caibx; fi
    casync make --store="$castr" "$d/old.$ext" "$old" >/dev/null
    (cd "$castr" && find . -type f -printf '%P %s\n') | sort > "$d/casync.before"
    casync make --store="$castr" "$d/new.$ext" "$new" >/dev/null
    printf '%-3s %-28s %14s %14s %10s\n' "$s" "casync (defaults)" "$(bytes_of "$castr")" \
        "$(( $(added_bytes "$castr" "$d/casync.before") + $(stat -c %s "$d/new.$ext") ))" \
        "$(find "$castr" -name '*.cacnk' | wc -l)"

    # zsync and zstd --patch-from work on one file: a tree goes in as a tar.
    if [ "$s" = c ]; then
        tar -C "$d/old" -cf "$d/old.tar" . && tar -C "$d/new" -cf "$d/new.tar" .
        oldf=$d/old.tar; newf=$d/new.tar
    else
        oldf=$d/old/data.pak; newf=$d/new/data.pak
    fi
    zsyncmake -o "$d/new.zsync" "$newf" >/dev/null 2>&1
    printf '%-3s %-28s %14s %14s %10s\n' "$s" "zsync control file" "-" "$(stat -c %s "$d/new.zsync")" "-"
    zstd -q -19 --long=31 --patch-from="$oldf" "$newf" -o "$d/patch.zst"
    printf '%-3s %-28s %14s %14s %10s\n' "$s" "zstd --patch-from -19" "-" "$(stat -c %s "$d/patch.zst")" "-"
done

# The launcher and the anchors, each from the same web server.
ubench=$build/bench/update_bench
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=
[ "$(id -u)" = 0 ] && user="user root;"
mkdir -p "$work/nginx"
log=$work/nginx/access.log
cat > "$work/nginx/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
    log_format bench '\$request_uri \$status \$body_bytes_sent';
    access_log $log bench;
    client_body_temp_path $work/nginx/body;
    include /etc/nginx/mime.types;
    server {
        listen 127.0.0.1:$port;
        root $work;
        # As the example configuration serves it.
        location ~ /files\.xml\$ {
            gzip on;
            gzip_types text/xml application/xml;
        }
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
touch "$log"
lines() { wc -l < "$log"; }
# The body bytes nginx sent for the requests logged after line $1 (nginx logs a request as it
# ends, before the client has all of it: wait for the log to settle first).
sent_since() {
    local previous=-1
    while [ "$(lines)" != "$previous" ]; do previous=$(lines); sleep 0.3; done
    awk -v from="$1" 'NR > from { s += $3 } END { print s + 0 }' "$log"
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
# The launcher's extra peak memory, from update_bench's report.
peak() { sed -n 's/.*(+\([0-9]*\) KiB).*/\1/p' "$1" | tail -1; }

echo
printf '%-3s %-34s %14s %10s %12s\n' "" "update of the old install" "bytes fetched" "seconds" "peak +MiB"
for s in a b c; do
    d=$work/$s
    l=$d/launcher
    mkdir -p "$l"
    if [ "$s" = c ]; then oldp="$d/old/"; newp="$d/new/"; ext=caidx; else oldp="$d/old/data.pak"; newp="$d/new/data.pak"; ext=caibx; fi
    "$publish" --depot --zstd-level "$level" "$d/old" "$l/web" 2>/dev/null

    # (d) the fresh install of the old release: the depot, then the .bz2 route.
    for route in depot bz2; do
        flags=(--static-host)
        [ "$route" = bz2 ] && flags+=(--no-depot)
        n=$(lines); t0=$(now)
        "$ubench" "$base/$s/launcher/web/" "$l/fresh-$route" "${flags[@]}" > "$l/fresh-$route.log" 2>&1 ||
            echo "$s fresh install ($route) failed: $(tail -1 "$l/fresh-$route.log")" >&2
        secs=$(since "$t0")
        printf '%-3s %-34s %14s %10s %12s\n' "$s" "fresh install, launcher ($route)" "$(sent_since "$n")" "$secs" \
            "$(awk -v k="$(peak "$l/fresh-$route.log")" 'BEGIN { printf "%.1f", k / 1024 }')"
    done

    # The new release; the launcher updates the install it made.
    "$publish" --depot --zstd-level "$level" "$d/new" "$l/web" 2>/dev/null
    n=$(lines); t0=$(now)
    "$ubench" "$base/$s/launcher/web/" "$l/fresh-depot" --static-host > "$l/update.log" 2>&1 ||
        echo "$s update failed: $(tail -1 "$l/update.log")" >&2
    secs=$(since "$t0")
    printf '%-3s %-34s %14s %10s %12s\n' "$s" "launcher (depot)" "$(sent_since "$n")" "$secs" \
        "$(awk -v k="$(peak "$l/update.log")" 'BEGIN { printf "%.1f", k / 1024 }')"

    # casync at its defaults, its store and index served by the same nginx, the old tree its seed.
    rm -rf "$l/castr" && casync make --store="$l/castr" "$l/new.$ext" "$newp" > /dev/null
    n=$(lines); t0=$(now)
    if [ "$s" = c ]; then
        casync extract --store="$base/$s/launcher/castr" --seed="$d/old" "$base/$s/launcher/new.$ext" "$l/casync-out" > /dev/null 2>&1
    else
        casync extract --store="$base/$s/launcher/castr" --seed="$d/old/data.pak" "$base/$s/launcher/new.$ext" "$l/casync-out.pak" > /dev/null 2>&1
    fi || echo "$s casync failed" >&2
    secs=$(since "$t0")
    printf '%-3s %-34s %14s %10s %12s\n' "$s" "casync extract --seed (defaults)" "$(sent_since "$n")" "$secs" "-"

    # zsync: one file (a tree as a tar), the old one its seed.
    if [ "$s" = c ]; then oldf=$d/old.tar; newf=$d/new.tar; else oldf=$d/old/data.pak; newf=$d/new/data.pak; fi
    zsyncmake -u "$base/${newf#"$work"/}" -o "$l/new.zsync" "$newf" > /dev/null 2>&1
    n=$(lines); t0=$(now)
    (cd "$l" && zsync -q -i "$oldf" -o "$l/zsync-out" "$base/$s/launcher/new.zsync" > /dev/null 2>&1) ||
        echo "$s zsync failed" >&2
    secs=$(since "$t0")
    printf '%-3s %-34s %14s %10s %12s\n' "$s" "zsync -i old" "$(sent_since "$n")" "$secs" "-"
done

# (d) fresh installs, each route three times in turn: the release (c) serves by now and the mixed tree
# of the Windows bench (3 files of 25-35 MB, 600 of 1-50 KB), on every core and on two (the
# launcher's, nginx runs beside it).
d=$work/d
python3 "$here/mixed_tree.py" "$d/tree"
"$publish" --depot --zstd-level "$level" "$d/tree" "$d/web" 2>/dev/null
echo
printf '%-3s %-34s %-9s %s\n' "" "fresh install" "cores" "seconds (3 rounds in turn; median)"
for tree in c/launcher/web d/web; do
    for cores in all 2; do
        pin=()
        [ "$cores" = 2 ] && pin=(taskset -c 0,1)
        declare -A took=()
        for _ in 1 2 3; do
            for route in depot bz2; do
                flags=(--static-host)
                [ "$route" = bz2 ] && flags+=(--no-depot)
                rm -rf "$d/game"
                t0=$(now)
                "${pin[@]}" "$ubench" "$base/$tree/" "$d/game" "${flags[@]}" > "$d/fresh.log" 2>&1 ||
                    echo "$tree fresh install ($route) failed: $(tail -1 "$d/fresh.log")" >&2
                took[$route]+="$(since "$t0") "
            done
        done
        for route in depot bz2; do
            printf '%-3s %-34s %-9s %s\n' "${tree%%/*}" "launcher ($route)" "$cores" \
                "$(tr ' ' '\n' <<<"${took[$route]}" | sed '/^$/d' | sort -n | tr '\n' ' ' |
                    awk '{ printf "%s  median %s", $0, $2 }')"
        done
        unset took
    done
done
