#!/bin/sh
# Makes the documents the compound-document benchmark reads, into OUTDIR:
#   big61.cfb             the corpus recipe (tools/recipe_big.sh): one 50,000,000-byte
#                         stream Big and Items/i0000..i0999 of 10,240 bytes, 61 MB
#   big25.cfb, big50.cfb, big100.cfb
#                         the same recipe scaled to 25, 50 and 100 MB: Big and the
#                         number of 10,240-byte items both grow with the size
# Contents come from the corpus's gen.py, the containers from libgsf's
# `gsf createole`, as the recipe makes them.
# Usage: sh make_docs.sh OUTDIR
set -e
OUT=$1
TOOLS=$(cd "$(dirname "$0")/../../../shared/corpus/cfb/tools" && pwd)
mkdir -p "$OUT"
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

sh "$TOOLS/recipe_big.sh" "$OUT/big61.cfb" "$SCRATCH/recipe" >/dev/null

# scaled MB: the recipe's 60,848,640 bytes hold 50,000,000 of Big and 1000 items.
for mb in 25 50 100; do
  big=$((50000000 * mb * 1000000 / 60848640))
  items=$((1000 * mb * 1000000 / 60848640))
  d="$SCRATCH/s$mb"
  mkdir -p "$d/Items"
  python3 "$TOOLS/gen.py" 50 "$big" "$d/Big"
  python3 - "$d/Items" "$TOOLS" "$items" <<'PY'
import sys; sys.path.insert(0, sys.argv[2]); from gen import content
for i in range(int(sys.argv[3])):
    open('%s/i%04d' % (sys.argv[1], i), 'wb').write(content(60000 + i, 10240))
PY
  find "$d" -exec touch -h -d "2001-02-03 04:05:06 UTC" {} +
  (cd "$d" && gsf createole "$OUT/big$mb.cfb" Big Items >/dev/null 2>&1)
  rm -rf "$d"
done
