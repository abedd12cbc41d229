#!/usr/bin/env python3
"""Fails when clang-tidy, with the checks .clang-tidy turns on, finds anything in the C++ sources
under the given folders, and prints what it found. The sources and their flags come from the build
folder's compile_commands.json, so only files this build compiles are checked; the files run in
parallel, one clang-tidy per processor.

  check_tidy.py SOURCE_DIR BUILD_DIR CLANG_TIDY FOLDER... [--except FOLDER...]

The folders after --except are left out, though they lie under one of the others.
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys

# clang prints a count of the warnings it kept quiet; it says nothing about the checks.
COUNT_LINE = re.compile(r"^\d+ warnings? (and \d+ errors? )?generated\.$")



def processors():
    try:
        return int(subprocess.run(["nproc"], capture_output=True, text=True, check=True).stdout)
    except (OSError, ValueError, subprocess.CalledProcessError):
        return os.cpu_count() or 1

def sources(top, build, folders, left_out):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    top = os.path.realpath(top)

    def roots(names):
        return [os.path.normpath(os.path.join(top, name)) + os.sep for name in names]

    def under(path, some_roots):
        return any(path.startswith(root) for root in some_roots)

    wanted, unwanted = roots(folders), roots(left_out)
    found = set()
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.endswith(".cpp") and under(path, wanted) and not under(path, unwanted):
            found.add(path)
    return sorted(found)


def tidy(clang_tidy, build, path):
    run = subprocess.run([clang_tidy, "-p", build, "--quiet", "--warnings-as-errors=*", path],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    said = [line for line in run.stdout.splitlines() if not COUNT_LINE.match(line)]
    return path, run.returncode, said


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    top, build, clang_tidy, folders = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    left_out = []
    if "--except" in folders:
        at = folders.index("--except")
        folders, left_out = folders[:at], folders[at + 1:]
    files = sources(top, build, folders, left_out)
    if not files:
        print(f"check_tidy: no sources of {' '.join(folders)} in {build}/compile_commands.json",
              file=sys.stderr)
        return 1
    failed = []
    # The processors this process may use, which taskset or a container may hold below the count
    # (nproc knows them on every system).
    jobs = processors()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs or 1) as pool:
        for path, code, said in pool.map(lambda p: tidy(clang_tidy, build, p), files):
            if code != 0:
                failed.append(os.path.relpath(path, top))
                print("\n".join(said), file=sys.stderr)
    if failed:
        print("check_tidy: clang-tidy found faults in these files (fix them, or turn the check off "
              "in .clang-tidy with the reason):", file=sys.stderr)
        for path in failed:
            print(f"  {path}", file=sys.stderr)
        return 1
    print(f"check_tidy: {len(files)} files clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
