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

drifted=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then drifted+=("$f"); fi
done
if [ ${#drifted[@]} -gt 0 ]; then
  echo "check_format: these files differ from .clang-format's layout (run: clang-format -i FILE):" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files laid out as .clang-format says"
