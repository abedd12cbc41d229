"""The loopback release server of the end-to-end test.

    release_server.py ROOT PORT_FILE LOG_FILE SECONDS_PER_ARCHIVE

Serves the files under ROOT on 127.0.0.1 (GET and HEAD) and records each request line in
LOG_FILE. Once it listens it prints "listening PORT" and keeps PORT in PORT_FILE: the port kept
there is taken again while it is free, because the program under test has the release address
built in and a new port means a rebuild. Archives (".tar.gz") are sent at a pace that takes about SECONDS_PER_ARCHIVE, as a
slow network would, so that a person (and the test) can watch the download screen.
"""

import http.server
import os
import sys
import time

root, port_file, log_file, seconds_per_archive = sys.argv[1:5]
seconds_per_archive = float(seconds_per_archive)
PIECE = 64 * 1024


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def record(self, note=""):
        with open(log_file, "a") as log:
            log.write(f"{self.command} {self.path}{note}\n")

    def do_HEAD(self):
        self.record()
        super().do_HEAD()

    def do_GET(self):
        self.record()
        if not self.path.endswith(".tar.gz"):
            super().do_GET()
            return
        source = self.send_head()
        if source is None:
            return
        with source:
            body = source.read()
        pieces = max(1, (len(body) + PIECE - 1) // PIECE)
        pause = seconds_per_archive / pieces
        try:
            for start in range(0, len(body), PIECE):
                if start:
                    time.sleep(pause)
                self.wfile.write(body[start:start + PIECE])
                self.wfile.flush()
            self.record(" (sent whole)")
        except (BrokenPipeError, ConnectionResetError):
            self.record(" (the client left)")


def last_port():
    try:
        with open(port_file) as f:
            return int(f.read())
    except (OSError, ValueError):
        return 0


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


try:
    server = Server(("127.0.0.1", last_port()), Handler)
except OSError:
    server = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
print(f"listening {server.server_address[1]}", flush=True)
server.serve_forever()
