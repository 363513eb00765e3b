#!/usr/bin/env bash
# Serves the web player (web/dist, written by web/build.sh) on 127.0.0.1 and
# prints its address. Usage: web/serve.sh [PORT]   (default 8017; 0 picks a
# free one)
#
# The module, the scripts and the page go out gzipped to a browser that
# accepts it (each file compressed once, again when it changes), the module
# as application/wasm so that the page can compile it while it downloads.
set -euo pipefail
dist="$(cd "$(dirname "$0")" && pwd)/dist"
port=${1:-8017}
[ -f "$dist/index.html" ] || { echo "no $dist/index.html: run web/build.sh first" >&2; exit 1; }
# The server prints "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/)";
# unbuffered, so that the address shows at once.
exec python3 -u - "$port" "$dist" <<'PY'
import gzip
import http.server
import os
import sys

port, root = int(sys.argv[1]), sys.argv[2]
TYPES = {".wasm": "application/wasm", ".mjs": "text/javascript", ".js": "text/javascript",
         ".html": "text/html; charset=utf-8", ".css": "text/css", ".json": "application/json"}
packed = {}  # path -> (mtime, size, gzipped bytes)


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def send_head(self):
        path = self.translate_path(self.path)
        ext = os.path.splitext(path)[1]
        gzip_ok = "gzip" in self.headers.get("Accept-Encoding", "")
        if ext not in TYPES or not gzip_ok or not os.path.isfile(path):
            return super().send_head()
        st = os.stat(path)
        entry = packed.get(path)
        if entry is None or entry[:2] != (st.st_mtime_ns, st.st_size):
            with open(path, "rb") as f:
                entry = (st.st_mtime_ns, st.st_size, gzip.compress(f.read(), 9, mtime=0))
            packed[path] = entry
        body = entry[2]
        self.send_response(200)
        self.send_header("Content-Type", TYPES[ext])
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Last-Modified", self.date_time_string(int(st.st_mtime)))
        self.end_headers()
        return _Body(body)


class _Body:
    """The gzipped bytes as the file object that do_GET copies out."""

    def __init__(self, data):
        self.data = data

    def read(self, n=-1):
        out, self.data = (self.data, b"") if n < 0 else (self.data[:n], self.data[n:])
        return out

    def close(self):
        pass


with http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler) as httpd:
    host, real_port = httpd.server_address[:2]
    print(f"Serving HTTP on {host} port {real_port} (http://{host}:{real_port}/) ...")
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
PY
