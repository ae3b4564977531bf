#!/usr/bin/env bash
# nginx and download.php under php-fpm follow a publish at once: a file or a batch asked for
# right after the link is switched comes from the new release, from a worker that served the
# old one.
# Usage: switch_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/switch-check.XXXXXX)
chmod 755 "$work"
fail() { echo "switch check: $*" >&2; exit 1; }
cleanup() {
    local status=$?
    for pidfile in "$work/nginx.pid" "$work/php-fpm.pid"; do
        [ -f "$pidfile" ] && { kill "$(cat "$pidfile")" 2>/dev/null || true; }
    done
    sleep 0.3
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=$(id -un)
[ "$user" = root ] && user=www-data
mkdir -p "$work/game" "$work/temp"
echo "first" > "$work/game/a.txt"
echo "same" > "$work/game/b.txt"
"$build/tools/publish/publish" "$work/game" "$work/www"
cp "$root/server/download.php" "$work/www/"
cat > "$work/php-fpm.conf" <<CONF
[global]
pid = $work/php-fpm.pid
error_log = $work/php-fpm.log
[www]
user = $user
group = $user
listen = $work/php-fpm.sock
listen.owner = $user
pm = static
pm.max_children = 1
CONF
cat > "$work/nginx.conf" <<CONF
user $user;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/temp/body;
    fastcgi_temp_path $work/temp/fastcgi;
    proxy_temp_path $work/temp/proxy;
    scgi_temp_path $work/temp/scgi;
    uwsgi_temp_path $work/temp/uwsgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        location = /download.php {
            fastcgi_pass unix:$work/php-fpm.sock;
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root/download.php;
        }
        location / { try_files \$uri =404; }
    }
}
CONF
/usr/sbin/php-fpm8.2 --fpm-config "$work/php-fpm.conf" 2>/dev/null
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work" 2>/dev/null
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/files.xml" >/dev/null && break; sleep 0.1; done

batch() { # the launcher's request for a.txt and b.txt, decoded
    local list
    list=$(printf 'a.txt.bz2*b.txt.bz2' | bzip2 -9 | python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.stdin.buffer.read(), safe=""))')
    curl -sf --data "files=$list" "http://127.0.0.1:$port/download.php" | bzip2 -dc
}
[ "$(batch)" = "$(printf 'first\nsame')" ] || fail "first release: $(batch)"
# The single worker has now resolved the script's path; publish again.
echo "second" > "$work/game/a.txt"
"$build/tools/publish/publish" "$work/game" "$work/www"
[ "$(curl -sf "http://127.0.0.1:$port/a.txt.bz2" | bzip2 -dc)" = second ] || fail "nginx did not follow"
[ "$(batch)" = "$(printf 'second\nsame')" ] || fail "download.php served the old release: $(batch)"
echo "switch check: nginx and download.php both serve the new release right after the switch"
