#!/usr/bin/env python3
"""Fails when a call or name that only Linux has appears in the installer's core or in tools/
outside apps/installer/src/platform/, the one place where macOS and Linux may differ.

    linux_only_calls_test.py SOURCE_ROOT   scans the tree, prints each find as file:line
    linux_only_calls_test.py --self-test   checks the scanner against a table of snippets

Comments are left out of the scan; string literals are kept, since a /proc path is one.
"""
import os
import re
import sys

SCANNED = ("apps/installer/src", "tools")
PLATFORM = "apps/installer/src/platform"

C_LIKE = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".m", ".mm", ".in"}
HASH_COMMENTED = {".py", ".sh"}

# (pattern, why it must stay in the platform folder)
FORBIDDEN = [
    (r"\bpipe2\b", "macOS has no pipe2: pipe, then FD_CLOEXEC on each end"),
    (r"\baccept4\b", "macOS has no accept4: accept, then fcntl"),
    (r"\bdup3\b", "macOS has no dup3"),
    (r"\bepoll(_\w+)?\b", "epoll is Linux's; macOS has kqueue"),
    (r"\bgetrandom\b", "macOS has no getrandom: getentropy or arc4random_buf"),
    (r"\brenameat2\b|\bRENAME_(EXCHANGE|NOREPLACE)\b", "macOS renames with renamex_np"),
    (r"\bstatx\b", "macOS has no statx"),
    (r"\bposix_spawn_file_actions_addclosefrom_np\b",
     "glibc only; macOS closes a child's descriptors with POSIX_SPAWN_CLOEXEC_DEFAULT"),
    (r"\bPOSIX_SPAWN_CLOEXEC_DEFAULT\b|\bposix_spawn_file_actions_addinherit_np\b",
     "macOS only; Linux closes a child's descriptors with addclosefrom_np"),
    (r"\bprctl\b", "macOS has no prctl"),
    (r"\bmemfd_create\b|\bMFD_\w+", "macOS has no memfd_create"),
    (r"\binotify(_\w+)?\b", "inotify is Linux's; macOS has FSEvents and kqueue"),
    (r"\b(signalfd|eventfd|timerfd)\w*", "Linux-only descriptor kinds"),
    (r"\bsendfile\b", "macOS's sendfile takes other arguments"),
    (r"\b(v?splice|copy_file_range)\b", "macOS has no splice or copy_file_range"),
    (r"\b(posix_)?fallocate\b", "macOS preallocates with F_PREALLOCATE"),
    (r"\b(close_range|openat2|faccessat2|syncfs|ppoll|gettid)\b", "not on macOS"),
    (r"\b(secure_getenv|getauxval|program_invocation_(short_)?name)\b", "glibc only"),
    (r"\bsched_(set|get)affinity\b", "not on macOS"),
    (r"\bpthread_setname_np\b",
     "names any thread with two arguments on Linux, only the calling one with one on macOS"),
    (r"\bstrerror_r\b", "the GNU and POSIX forms return different things"),
    (r"\bSOCK_(CLOEXEC|NONBLOCK)\b", "macOS sets these with fcntl after socket"),
    (r"\bMSG_NOSIGNAL\b", "macOS uses SO_NOSIGPIPE"),
    (r"\bSO_PEERCRED\b", "macOS uses getpeereid or LOCAL_PEERCRED"),
    (r"\bO_(PATH|TMPFILE|DIRECT|NOATIME|LARGEFILE)\b", "open flags macOS does not have"),
    (r"\bAT_EMPTY_PATH\b", "macOS has no AT_EMPTY_PATH"),
    (r"(?<![\w.])/(proc\b|sys/)", "macOS has no /proc or /sys"),
    (r"<linux/", "Linux kernel headers"),
    (r"\b(__linux__|__gnu_linux__|__APPLE__)\b", "only the platform folder tests the system"),
]
PATTERNS = [(re.compile(p), why) for p, why in FORBIDDEN]


def strip_c_comments(text):
    """Blanks // and /* */ comments, keeping line breaks and string and character literals."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            out.append(text[i:end])
            i = end
        elif c == '"' or (c == "'" and (i == 0 or not text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(text[i:end])
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def strip_hash_comments(text):
    """Blanks # comments of shell and Python lines, outside quotes on the same line."""
    lines = []
    for line in text.split("\n"):
        quote = None
        cut = len(line)
        for k, c in enumerate(line):
            if quote:
                if c == quote and (k == 0 or line[k - 1] != "\\"):
                    quote = None
            elif c in "'\"":
                quote = c
            elif c == "#" and (k == 0 or line[k - 1].isspace()):
                cut = k
                break
        lines.append(line[:cut])
    return "\n".join(lines)


def code_of(path, text):
    ext = os.path.splitext(path)[1]
    if ext in C_LIKE:
        return strip_c_comments(text)
    if ext in HASH_COMMENTED or text.startswith("#!"):
        return strip_hash_comments(text)
    return None


def finds_in(code):
    """(line number, matched text, why) for each forbidden name in code."""
    found = []
    for number, line in enumerate(code.split("\n"), 1):
        for pattern, why in PATTERNS:
            for m in pattern.finditer(line):
                found.append((number, m.group(0), why))
    return found


def scanned_files(root):
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            rel_folder = os.path.relpath(folder, root)
            if rel_folder == PLATFORM or rel_folder.startswith(PLATFORM + os.sep):
                dirs[:] = []
                continue
            dirs.sort()
            for name in sorted(files):
                yield os.path.join(rel_folder, name)


def scan(root):
    count, failures = 0, 0
    for rel in scanned_files(root):
        try:
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = f.read()
        except UnicodeDecodeError:
            continue
        code = code_of(rel, text)
        if code is None:
            continue
        count += 1
        for number, token, why in finds_in(code):
            print("%s:%d: %s: %s" % (rel, number, token, why))
            failures += 1
    if count == 0:
        print("no source files found under %s in %s" % (" and ".join(SCANNED), root))
        return 1
    if failures:
        print("%d Linux-only use(s) outside %s/; move them behind the platform file" %
              (failures, PLATFORM))
        return 1
    print("%d files scanned, no Linux-only calls outside %s/" % (count, PLATFORM))
    return 0


# (file name, text, the names the scan must report)
SELF_TEST_CASES = [
    ("a.cpp", "if (::pipe2(fds, O_CLOEXEC) != 0) {", ["pipe2"]),
    ("a.cpp", "pthread_setname_np(pthread_self(), \"context\");", ["pthread_setname_np"]),
    ("a.cpp", "int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);", ["SOCK_CLOEXEC"]),
    ("a.cpp", "std::string p = \"/proc/self/exe\";", ["/proc"]),
    ("a.cpp", "#include \"common/process.h\"\n#include <sys/types.h>", []),
    ("a.cpp", "// pipe2 is Linux's\n/* and so is\n accept4 */ int x;", []),
    ("a.cpp", "const char* s = \"// not a comment\"; int r = getrandom(b, n, 0);", ["getrandom"]),
    ("a.cpp", "const char* s = \"/* not a comment\"; epoll_wait(e, v, 1, 0);", ["epoll_wait"]),
    ("a.cpp", "char c = '\"'; int n = 1'000; statx(0, p, 0, 0, &s); // \"", ["statx"]),
    ("a.cpp", "auto s = R\"x(a \" // b)x\"; prctl(PR_SET_NAME, n);", ["prctl"]),
    ("a.cpp", "int pipe2_count = 0; int mypipe2 = 0;", []),
    ("a.py", "# os.pipe2 is Linux's\nr, w = os.pipe2(os.O_CLOEXEC)", ["pipe2"]),
    ("a.py", "s = '#'; f = open('/proc/mounts')", ["/proc"]),
    ("tool", "#!/bin/sh\n# /proc is Linux's\ncat /proc/cpuinfo", ["/proc"]),
]


def self_test():
    failures = 0
    for name, text, expected in SELF_TEST_CASES:
        found = [token for _, token, _ in finds_in(code_of(name, text))]
        if found != expected:
            print("scanner wrong on %r: found %s, expected %s" % (text, found, expected))
            failures += 1
    print("scanner self-test: %d of %d snippets wrong" % (failures, len(SELF_TEST_CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(self_test() if sys.argv[1] == "--self-test" else scan(sys.argv[1]))
