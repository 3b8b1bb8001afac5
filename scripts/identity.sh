#!/usr/bin/env bash
# Checks that a change kept what kuvet writes: converts every XWD of the
# shared corpus, and copies of each cut short (at half its length and inside
# its colour map), to a driver trace and to PNG, with and without --strict,
# by this tree's build and by a reference build of COMMIT, and compares the
# outputs, standard error and exit statuses.  Prints each difference and
# then their number; exits 1 when there is any.
#
#   scripts/identity.sh [COMMIT]     (default: the commit the tree is at)
#
# The tree under test is ${KUVET_BUILD_DIR:-build} (built here if it is not).
# The reference is exported with git archive (no worktree is added) and built
# once into build-identity/COMMIT, which later runs reuse.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
corpus=${KUVET_CORPUS:-$root/../shared/corpus/xwd}
if [[ ! -d $corpus ]]; then
  echo "identity: no corpus at $corpus (set KUVET_CORPUS)" >&2
  exit 2
fi
# shellcheck source=scripts/identity_build.sh
source scripts/identity_build.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/kuvet-identity.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Where a file's colour map is cut in the middle of an entry: half its
# entries and five bytes further (none for a file without entries).
map_cut() { # file
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(100)
if len(data) == 100:
    for order in ">", "<":
        header_size, ncolors = struct.unpack(order + "I", data[:4])[0], struct.unpack(order + "I", data[76:80])[0]
        if 100 <= header_size < 1 << 20 and 0 < ncolors < 1 << 20:
            print(header_size + 12 * (ncolors // 2) + 5)
            break
PY
}

# The inputs: each corpus file as it is, a copy holding its first half (the
# header whole for most, the raster or colour map cut), and one cut inside
# its colour map.
mkdir -p "$work/in"
count=0
inputs=0
while IFS= read -r -d '' file; do
  name=$(printf '%03d' "$count")_$(basename "$file" .xwd)
  ln -s "$file" "$work/in/$name.xwd"
  size=$(stat -c %s "$file")
  head -c $((size / 2)) "$file" >"$work/in/${name}_cut.xwd"
  inputs=$((inputs + 2))
  at=$(map_cut "$file")
  if [[ -n $at && $at -lt $size ]]; then
    head -c "$at" "$file" >"$work/in/${name}_mapcut.xwd"
    inputs=$((inputs + 1))
  fi
  count=$((count + 1))
done < <(find "$corpus" -name '*.xwd' -print0 | sort -z)

# Runs one build over every input.  Both runs use the same relative names
# from inside their own folder, so names written into traces and messages
# agree.
convert_all() { # kuvet out-folder
  local kuvet=$1 out=$2 input base format strict
  mkdir -p "$out"
  cd "$out"
  for input in "$work"/in/*.xwd; do
    base=$(basename "$input" .xwd)
    ln -sf "$input" "$base.xwd"
    for format in trace png; do
      for strict in "" --strict; do
        local tag=$base${strict:+_strict}.$format
        local status=0
        "$kuvet" convert $strict "$base.xwd" "$tag" >"$tag.stdout" 2>"$tag.stderr" || status=$?
        echo "$status" >"$tag.status"
      done
    done
    rm -f "$base.xwd"
  done
  cd "$root"
}
convert_all "$reference/build/bin/kuvet" "$work/reference"
convert_all "$build/bin/kuvet" "$work/tree"

differences=0
while IFS= read -r line; do
  echo "$line"
  differences=$((differences + 1))
done < <(diff -rq "$work/reference" "$work/tree" | sed "s|$work/||g" || true)
echo "identity: $inputs inputs, $((inputs * 4)) conversions against ${commit:0:12}:" \
  "$differences differences"
[[ $differences -eq 0 ]]
