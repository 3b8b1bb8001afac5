#!/usr/bin/env bash
# Every header of the tree has the one include guard style: #ifndef and
# #define of KUVET_ followed by its path (include/kuvet/ dropped) in capitals
# with every other character an underscore, closed by a bare #endif.
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o -name '*.h' -print | sed 's|^\./||')
fi
bad=0
for file in "${files[@]}"; do
  path=${file#include/kuvet/}
  guard=KUVET_$(printf '%s' "$path" | tr 'a-z' 'A-Z' | tr -c 'A-Z0-9\n' '_')
  if ! grep -qx "#ifndef $guard" "$file" || ! grep -qx "#define $guard" "$file" ||
     [[ $(tail -n 1 "$file") != "#endif" ]] || grep -q '^#pragma once' "$file"; then
    echo "$file: guard should be $guard (#ifndef, #define, closing #endif)"
    bad=1
  fi
done
exit $bad
