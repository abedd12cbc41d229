#!/usr/bin/env bash
# Fails when a C or C++ source of the tree is not laid out as .clang-format says, and prints the
# files that drifted. The generated lower-case table is left as its generator writes it.
#
#   check_format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
top=$1
clang_format=${2:-clang-format}
cd "$top"

mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' ':!:apps/installer/src/common/lower_case_data.cpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check_format: no sources found under $top" >&2
  exit 1
fi

# One clang-format for every file: a process per file took longer than the check itself.
present=()
for f in "${files[@]}"; do [ -f "$f" ] && present+=("$f"); done
status=0
report=$("$clang_format" --style=file --dry-run --Werror "${present[@]}" 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 0 ]; then
  mapfile -t drifted < <(printf '%s\n' "$report" | sed -nE 's/^(.*):[0-9]+:[0-9]+: error: .*/\1/p' | sort -u)
  if [ ${#drifted[@]} -eq 0 ]; then
    echo "check_format: $clang_format failed:" >&2
    printf '%s\n' "$report" >&2
    exit 1
  fi
  echo "check_format: these files differ from .clang-format's layout (run: clang-format -i FILE):" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  exit 1
fi
echo "check_format: ${#present[@]} files laid out as .clang-format says"
