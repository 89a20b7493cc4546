#!/usr/bin/env bash
# Every file a document names in backticks exists, so the documents follow the tree when files
# move. A name is looked up under src/ first, then from the top of the tree.
# Usage: doc_paths_test.sh <source-dir> <document>...
set -uo pipefail

top=$1; shift
missing=0
for doc in "$@"; do
  while read -r path; do
    if [ -e "$top/src/$path" ] || [ -e "$top/$path" ]; then continue; fi
    echo "FAIL: $(basename "$doc") names $path, which is not in the tree" >&2
    missing=$((missing + 1))
  done < <(grep -oE '`[A-Za-z0-9_./-]+\.(cpp|hpp|frag|vert|cmake|md)`' "$doc" | tr -d '`' | sort -u)
done
[ "$missing" -eq 0 ] || exit 1
echo "every named file exists"
