#!/usr/bin/env python3
"""Checks that a committed lower-case table is exactly what make_lower_case_data.py writes.

    check_lower_case_data.py TABLE

The generator reads the Unicode database of the Python that runs it. A Python carrying another
Unicode version than the table's would write another table, not a sign that the table drifted,
so there the check is skipped (exit 77) and says why; Debian 12's python3 carries the table's.
"""
import difflib
import os
import re
import subprocess
import sys
import unicodedata

SKIPPED = 77
GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_lower_case_data.py")
SHOWN_DIFF_LINES = 60


def main(table_path):
    with open(table_path, encoding="utf-8") as f:
        committed = f.read()
    m = re.search(r'UNICODE_VERSION = "([^"]*)"', committed)
    if not m:
        print("%s names no UNICODE_VERSION" % table_path)
        return 1
    if m.group(1) != unicodedata.unidata_version:
        print("skipped: the table is from Unicode %s, this Python (%s) carries Unicode %s" %
              (m.group(1), sys.executable, unicodedata.unidata_version))
        return SKIPPED
    generated = subprocess.run([sys.executable, GENERATOR], check=True, capture_output=True,
                               text=True).stdout
    if generated == committed:
        print("%s is what %s writes (Unicode %s)" % (table_path, GENERATOR, m.group(1)))
        return 0
    diff = list(difflib.unified_diff(committed.splitlines(), generated.splitlines(),
                                     table_path, "generated", lineterm=""))
    print("\n".join(diff[:SHOWN_DIFF_LINES]))
    if len(diff) > SHOWN_DIFF_LINES:
        print("... %d more diff lines" % (len(diff) - SHOWN_DIFF_LINES))
    print("the committed table differs from the generator's output; regenerate it with\n"
          "  python3 tools/lower_case/make_lower_case_data.py > "
          "apps/installer/src/common/lower_case_data.cpp")
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
