#!/usr/bin/env python3
"""Install of a large signed archive from a loopback server: the harness against the pipeline a
user would type by hand (curl -o, minisign -Vm, tar -xzf into a staging folder, mv into place).

Usage: bench/install_bench.py HARNESS [--size-mb 100] [--runs 5]
Prints both medians, their ratio and the harness's peak resident set size.
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def make_release(root, size_mb):
    app = os.path.join(root, "src", "Vorly.app", "Contents", "MacOS")
    os.makedirs(app)
    exe = os.path.join(app, "vorly-desktop")
    with open(exe, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(exe, 0o755)
    # Incompressible payload, so the archive is as large as asked.
    with open(os.path.join(app, "payload.bin"), "wb") as f:
        for _ in range(size_mb):
            f.write(os.urandom(1 << 20))
    archive = os.path.join(root, "www", "Vorly.app.tar.gz")
    os.makedirs(os.path.dirname(archive))
    subprocess.run(["tar", "-czf", archive, "-C", os.path.join(root, "src"), "Vorly.app"], check=True)
    keys = os.path.join(root, "keys")
    os.makedirs(keys)
    pub, sec = os.path.join(keys, "pub"), os.path.join(keys, "sec")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["minisign", "-S", "-W", "-s", sec, "-m", archive], check=True, stdout=subprocess.DEVNULL)
    return archive, pub


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(directory):
    handler = lambda *a, **k: QuietHandler(*a, directory=directory, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_measured(argv, **kwargs):
    """Runs argv to its end; returns (seconds, peak RSS in KiB, stdout)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, **kwargs)
    out = proc.stdout.read() if proc.stdout else b""
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: {out[-2000:]!r}")
    return seconds, usage.ru_maxrss, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="vorly-bench-")
    try:
        archive, pub = make_release(root, args.size_mb)
        www = os.path.dirname(archive)
        server = serve(www)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        with open(archive + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(pub, "rb") as f:
            public_key = base64.b64encode(f.read()).decode()
        os.makedirs(os.path.join(www, "stable"))
        with open(os.path.join(www, "stable", "latest.json"), "w") as f:
            json.dump({"version": "9.9.9", "platforms": {"darwin-x86_64": {
                "url": base + "/Vorly.app.tar.gz", "signature": signature}}}, f)
        size = os.path.getsize(archive)

        apps = os.path.join(root, "Applications")
        home = os.path.join(root, "home")
        tmp = os.path.join(root, "tmp")
        env = dict(os.environ, HOME=home, TMPDIR=tmp)
        harness_times, hand_times, peak_kib = [], [], 0
        for _ in range(args.runs):
            for d in (apps, home, tmp):
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)
            request = b'{"id":1,"cmd":"start_install","args":{"desktopShortcut":false}}\n'
            with tempfile.TemporaryFile() as stdin:
                stdin.write(request)
                stdin.seek(0)
                seconds, rss, out = run_measured(
                    [args.harness, "--release-base-url", base, "--public-key", public_key,
                     "--system-applications", apps], stdin=stdin, env=env)
            if b'"step":"done"' not in out:
                sys.exit(f"harness install did not finish: {out[-2000:]!r}")
            harness_times.append(seconds)
            peak_kib = max(peak_kib, rss)

            for d in (apps, tmp):
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)
            file = os.path.join(tmp, "Vorly.tar.gz")
            staging = os.path.join(apps, ".staging")
            script = (f"curl -sS -o '{file}' '{base}/Vorly.app.tar.gz' && "
                      f"minisign -Vm '{file}' -x '{archive}.minisig' -p '{pub}' -q && "
                      f"mkdir '{staging}' && tar -xzf '{file}' -C '{staging}' && "
                      f"mv '{staging}/Vorly.app' '{apps}/Vorly.app' && rm -rf '{staging}' '{file}'")
            seconds, _, _ = run_measured(["bash", "-c", script])
            hand_times.append(seconds)
        server.shutdown()

        h, m = statistics.median(harness_times), statistics.median(hand_times)
        peak_mb = peak_kib / 1024
        archive_mb = size / (1 << 20)
        print(f"archive: {archive_mb:.1f} MiB, runs: {args.runs}")
        print(f"harness median: {h:.3f} s")
        print(f"hand pipeline median: {m:.3f} s")
        print(f"ratio harness/hand: {h / m:.3f} (target <= 1.0)")
        print(f"harness peak RSS: {peak_mb:.1f} MiB "
              f"(target <= {1.05 * archive_mb + 40:.1f} MiB = 1.05 x archive + 40)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
