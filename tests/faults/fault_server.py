#!/usr/bin/env python3
"""A web server that misbehaves on purpose, for the launcher's fault tests.

Serves files from --root (and download.php batches, as the real script does) on 127.0.0.1.
rules.json in the root (re-read on every request) says how each path misbehaves:
  {"/a.bz2": {"mode": "cut", "n": 100}, "/download.php": {"mode": "empty"}}
Modes: serve (the default), empty, status500, status500body, status404body, html200, cut (the
first n bytes of the real answer with its full length, then close), reset (n bytes, then a TCP
reset), trailing (the real answer plus n bytes of text), stall (n bytes, then silence), endless
(a body that never ends), slow (the real answer, n bytes every 20 ms), lowerlength (the real
answer announced as n bytes, the header's name in lower case as HTTP/2 sends every name). Every
request is appended to requests.log in the root, and each of its header lines to headers.log
("GET /a.bz2 If-Range: ...").
A rule with "times": k misbehaves for the first k requests of its path only. Files are served
with a strong ETag (the MD5 of the file, or the rule's "etag") and honour "Range: bytes=N-"
(206) unless an If-Range names another ETag (a rule with "plain": true sends neither; one with
"range_file": F answers ranges from the file F instead); each answer's range start and the body bytes
written are appended to sent.log ("GET /a.bz2 from=N sent=M").
"""
import argparse
import bz2
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def rule(self):
        try:
            with open(os.path.join(self.server.root, "rules.json")) as f:
                rules = json.load(f)
        except FileNotFoundError:
            rules = {}
        rule = rules.get(self.path, {"mode": "serve"})
        with self.server.lock:
            seen = self.server.seen.get(self.path, 0)
            self.server.seen[self.path] = seen + 1
        if "times" in rule and seen >= int(rule["times"]):
            return {"mode": "serve", "etag": rule.get("etag")}
        return rule

    def record(self):
        with self.server.lock:
            with open(os.path.join(self.server.root, "requests.log"), "a") as f:
                f.write(f"{self.command} {self.path}\n")
            with open(os.path.join(self.server.root, "headers.log"), "a") as f:
                for name, value in self.headers.items():
                    f.write(f"{self.command} {self.path} {name}: {value}\n")

    def real_body(self):
        """The answer a sound server would give, or None for 404."""
        if self.command == "POST" and self.path == "/download.php":
            length = int(self.headers.get("Content-Length", "0"))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode("ascii"), encoding="latin-1")
            names = bz2.decompress(form["files"][0].encode("latin-1")).decode("utf-8")
            body = b""
            for name in names.split("*"):
                path = os.path.join(self.server.root, name.replace("\\", "/"))
                if not os.path.isfile(path):
                    return body + b"Missing " + name.encode()
                with open(path, "rb") as f:
                    body += f.read()
            return body
        path = os.path.join(self.server.root, urllib.parse.unquote(self.path.lstrip("/")))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def head(self, status, length=None, kind="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

    def ranged(self, body, rule):
        """The part of a file's body to send from Range and If-Range: (status, body, headers)."""
        etag = '"%s"' % (rule.get("etag") or hashlib.md5(body).hexdigest())
        headers = [("ETag", etag), ("Accept-Ranges", "bytes")]
        wanted = self.headers.get("Range", "")
        condition = self.headers.get("If-Range")
        if wanted.startswith("bytes=") and wanted.endswith("-") and condition in (None, etag):
            start = int(wanted[6:-1])
            if start >= len(body):
                return 416, b"", headers + [("Content-Range", "bytes */%d" % len(body))]
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body))))
            return 206, body[start:], headers
        return 200, body, headers

    def sent(self, start, count):
        with self.server.lock:
            with open(os.path.join(self.server.root, "sent.log"), "a") as f:
                f.write(f"{self.command} {self.path} from={start} sent={count}\n")

    def answer(self):
        self.record()
        rule = self.rule()
        mode, n = rule.get("mode", "serve"), int(rule.get("n", 0))
        body = self.real_body()
        status, extra = 200, []
        if (body is not None and self.command == "GET" and self.path.endswith(".bz2")
                and not rule.get("plain")):
            full = len(body)
            status, body, extra = self.ranged(body, rule)
            start = full - len(body)
            if status == 206 and rule.get("range_file"):
                # A server whose range answers come from another file than its whole ones.
                with open(os.path.join(self.server.root, rule["range_file"]), "rb") as f:
                    body = f.read()[start:]
            if mode == "cut":
                self.sent(start, min(n, len(body)))
            elif mode == "serve":
                self.sent(start, len(body))
        if mode == "serve":
            if body is None:
                page = b"<html><body><h1>404 Not Found</h1></body></html>"
                self.head(404, len(page), "text/html")
                self.wfile.write(page)
            else:
                self.head(status, len(body), extra=extra)
                self.wfile.write(body)
        elif mode == "empty":
            self.head(200, 0)
        elif mode == "status500":
            self.head(500, 0)
        elif mode in ("status500body", "status404body", "html200"):
            page = b"<html><body><b>Fatal error</b>: Allowed memory size exhausted</body></html>"
            self.head({"status500body": 500, "status404body": 404, "html200": 200}[mode],
                      len(page), "text/html")
            self.wfile.write(page)
        elif mode == "cut":
            self.head(status, len(body), extra=extra)
            self.wfile.write(body[:n])
        elif mode == "reset":
            self.head(status, len(body), extra=extra)
            self.wfile.write(body[:n])
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        elif mode == "trailing":
            extra = b"<br />\nNotice: output after the files" * (n // 36 + 1)
            self.head(200, len(body) + n)
            self.wfile.write(body + extra[:n])
        elif mode == "stall":
            self.head(status, len(body), extra=extra)
            self.wfile.write(body[:n])
            self.wfile.flush()
            deadline = time.time() + 120
            while time.time() < deadline and not self.server.stopping:
                time.sleep(0.05)
        elif mode == "slow":
            self.head(status, len(body), extra=extra)
            for at in range(0, len(body), n):
                self.wfile.write(body[at:at + n])
                self.wfile.flush()
                time.sleep(0.02)
        elif mode == "lowerlength":
            self.send_response(200)
            self.send_header("content-length", str(n))
            self.end_headers()
            self.wfile.write(body)
        elif mode == "endless":
            self.head(200, None, "text/xml")
            chunk = b"<normal path='x' hash='0' />\n" * 2000
            sent = 0
            while sent < (4 << 30) and not self.server.stopping:
                self.wfile.write(chunk)
                sent += len(chunk)
        else:
            self.head(500, 0)

    def do_GET(self):
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_POST = do_GET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.lock = threading.Lock()
    server.stopping = False
    server.seen = {}
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    # Ends with its parent: the test closes stdin.
    threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
    server.serve_forever()
    server.stopping = True


if __name__ == "__main__":
    main()
