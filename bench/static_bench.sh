#!/usr/bin/env bash
# 20,000 files of 1-4 KB from nginx serving only static files (no PHP): the launcher's GETs of
# their own over HTTP/2 with TLS and over HTTP/1.1, against the fastest way a user could fetch
# the same tree here: one GET of a tar.bz2 of it | tar xj, then md5sum over the files. One
# interleaved run (each contender once per round). Goals: HTTP/2 <= 1.5x the tar route's time,
# HTTP/1.1 <= 2x.
# Usage: bench/static_bench.sh BUILD_DIR [--rounds N] [--many N]
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
shift
rounds=3
many=20000
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --many) many=$2; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
work=/tmp/launcher-bench/static
mkdir -p "$work"

if [ "$(cat "$work/stamp" 2>/dev/null)" != "$many" ]; then
    echo "generating and publishing $many files..." >&2
    rm -rf "${work:?}/source" "$work/web" "$work/web.releases" && mkdir -p "$work/source"
    python3 - "$work/source" "$many" <<'PY'
import os, random, sys
d, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
words = [rng.randbytes(rng.randrange(3, 12)) for _ in range(4000)]
for i in range(n):
    p = os.path.join(d, "assets", "zone%03d" % (i // 200), "asset%05d.dat" % i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    size = rng.randrange(1024, 4097)
    data = b""
    while len(data) < size:
        data += rng.choice(words)
    open(p, "wb").write(data[:size])
PY
    "$build/tools/publish/publish" "$work/source" "$work/web" >/dev/null
    tar cjf "$work/tree.tar.bz2" -C "$work/source" .
    echo "$many" > "$work/stamp"
fi
bytes=$(du -sb "$work/source" | cut -f1)

# A CA of our own for nginx's TLS, trusted by the launcher through SSL_CERT_FILE.
if [ ! -f "$work/ca.pem" ]; then
    (cd "$work" &&
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
            -out ca.pem -days 30 -subj "/CN=Bench CA" 2>/dev/null &&
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
            -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null &&
        echo "subjectAltName=IP:127.0.0.1" > server.ext &&
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
            -days 30 -extfile server.ext 2>/dev/null)
fi
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
plain=$(free_port)
tls=$(free_port)
user=
[ "$(id -u)" = 0 ] && user="user root;"
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    server {
        listen 127.0.0.1:$plain;
        listen 127.0.0.1:$tls ssl http2;
        ssl_certificate $work/server.pem;
        ssl_certificate_key $work/server.key;
        root $work;
    }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
server=$!
trap 'kill $server' EXIT
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$plain/web/files.xml" > /dev/null && break
    sleep 0.1
done

times="$work/times.txt"
: > "$times"
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
launcher() { # ADDRESS
    SSL_CERT_FILE=$work/ca.pem "$build/bench/update_bench" "$1" "$work/game" --static-host \
        >> "$work/update_bench.log" 2>> "$work/update_bench.stderr"
}
tar_route() {
    curl -sS "http://127.0.0.1:$plain/tree.tar.bz2" | tar xjf - -C "$work/tar" &&
        find "$work/tar" -type f -print0 | xargs -0 md5sum > /dev/null
}
: > "$work/update_bench.log"
: > "$work/update_bench.stderr"
for r in $(seq "$rounds"); do
    echo "round $r of $rounds..." >&2
    rm -rf "$work/game" "$work/tar" && mkdir "$work/tar"
    timed launcher_h2 launcher "https://127.0.0.1:$tls/web/"
    rm -rf "$work/game"
    timed launcher_h1 launcher "http://127.0.0.1:$plain/web/"
    timed tar_bz2_route tar_route
done

report() { # NAME LABEL
    awk -v m="$(median "$1")" -v l="$2" 'BEGIN {
        if (m < 0) printf "  %-44s FAILED\n", l; else printf "  %-44s median %6.2f s\n", l, m }'
}
ratio() { # NAME REFERENCE GOAL
    awk -v a="$(median "$1")" -v b="$(median "$2")" -v n="$1" -v r="$2" -v g="$3" 'BEGIN {
        if (a < 0 || b < 0) printf "  %s vs %s: n/a\n", n, r
        else printf "  time %s / %s = %.2f  (goal: %s)\n", n, r, a / b, g }'
}
echo "$many files of 1-4 KB ($bytes bytes) from nginx without PHP, $rounds interleaved rounds, $(nproc) cores:"
report launcher_h2 "launcher, GETs over HTTP/2 + TLS"
report launcher_h1 "launcher, GETs over HTTP/1.1"
report tar_bz2_route "curl tar.bz2 | tar xj; md5sum"
ratio launcher_h2 tar_bz2_route "<= 1.5"
ratio launcher_h1 tar_bz2_route "<= 2"
echo "launcher runs:"
sed 's/^/  /' "$work/update_bench.log"
