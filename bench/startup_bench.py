#!/usr/bin/env python3
"""Start-up of the installer's window against a bare WebKitGTK window: the time from exec to the
first request for the release manifest, runs of the two alternating in one process.

Usage (on an X display; scripts/with-display gives one with a window manager):
    scripts/with-display python3 bench/startup_bench.py PROGRAM [--runs 11] [--hold 1.0]

The yardstick is bench/bare_webkit_window.c (GTK 3, webkit2gtk-4.1, 640 x 400), compiled here
with cc and pkg-config; its page script fetches the URL the program asks for first,
RELEASE_BASE_URL/stable/latest.json. Both reach a loopback server of this script through the
proxy variables of their environment, the way the program's HTTP client and WebKit both honour
them, so neither needs a build of its own. A run lasts from exec until the request arrives; the
window is then kept open for --hold seconds before the peak resident set size of the window
process (VmHWM) is read and the run's process group is ended.

Prints both medians, their ratio (and the median of the ratios run by run, which a machine whose
speed drifts disturbs less) and both medians of peak RSS.
"""
import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def build_bare_window(scratch):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"],
                           check=True, capture_output=True, text=True).stdout.split()
    binary = os.path.join(scratch, "bare_webkit_window")
    subprocess.run(["cc", "-O2", os.path.join(HERE, "bare_webkit_window.c"), "-o", binary, *flags],
                   check=True)
    return binary


class Arrivals:
    """The monotonic time of the first request since the last reset."""

    def __init__(self):
        self.lock = threading.Lock()
        self.first = None
        self.arrived = threading.Event()

    def reset(self):
        with self.lock:
            self.first = None
            self.arrived.clear()

    def record(self, when):
        with self.lock:
            if self.first is None:
                self.first = when
                self.arrived.set()


def start_proxy(arrivals):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def refuse(self):
            arrivals.record(time.monotonic())
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()

        do_CONNECT = do_GET = do_HEAD = refuse

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmHWM")


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    # The web and network processes follow their window; take any that linger.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def one_run(command, env, arrivals, hold):
    arrivals.reset()
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if not arrivals.arrived.wait(60):
            raise RuntimeError(f"{command[0]}: no request within 60 s")
        seconds = arrivals.first - started
        time.sleep(hold)
        if process.poll() is not None:
            raise RuntimeError(f"{command[0]} ended with status {process.returncode}")
        return seconds, peak_rss_mib(process.pid)
    finally:
        end_group(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the vorly-setup executable")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--hold", type=float, default=1.0,
                        help="seconds each window stays open after the request, before its peak RSS is read")
    parser.add_argument("--base-url", default="https://releases.vorly.app",
                        help="the program's built-in release base URL")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("startup_bench: no DISPLAY; run it under scripts/with-display")

    scratch = tempfile.mkdtemp(prefix="vorly-startup-bench-")
    arrivals = Arrivals()
    server = start_proxy(arrivals)
    try:
        bare = build_bare_window(scratch)
        proxy = f"http://127.0.0.1:{server.server_address[1]}"
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items() if k.upper() not in ("NO_PROXY", "ALL_PROXY")}
        env.update(HOME=home, TMPDIR=scratch, HTTP_PROXY=proxy, http_proxy=proxy, HTTPS_PROXY=proxy,
                   https_proxy=proxy)
        url = args.base_url.rstrip("/") + "/stable/latest.json"
        commands = {"program": [os.path.abspath(args.program)], "bare": [bare, url]}

        times = {name: [] for name in commands}
        peaks = {name: [] for name in commands}
        for name, command in commands.items():  # warm-up, not counted
            one_run(command, env, arrivals, args.hold)
        for round_number in range(args.runs):
            # A B, then B A: neither always runs right after the other.
            order = list(commands.items())
            if round_number % 2:
                order.reverse()
            for name, command in order:
                seconds, peak = one_run(command, env, arrivals, args.hold)
                times[name].append(seconds)
                peaks[name].append(peak)
    finally:
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)

    for name in commands:
        runs = " ".join(f"{t * 1000:.0f}" for t in times[name])
        print(f"{name:8} runs (ms): {runs}")
    program_ms = statistics.median(times["program"]) * 1000
    bare_ms = statistics.median(times["bare"]) * 1000
    print(f"exec to the first manifest request, median of {args.runs}: program {program_ms:.0f} ms, "
          f"bare WebKitGTK window {bare_ms:.0f} ms, ratio {program_ms / bare_ms:.2f}")
    pairs = statistics.median(p / b for p, b in zip(times["program"], times["bare"]))
    print(f"median of the run-by-run ratios: {pairs:.2f}")
    print(f"peak RSS of the window process, median: program {statistics.median(peaks['program']):.1f} MiB, "
          f"bare WebKitGTK window {statistics.median(peaks['bare']):.1f} MiB")


if __name__ == "__main__":
    main()
