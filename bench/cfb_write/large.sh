#!/usr/bin/env bash
# The large cases of `kuvet cfb pack` beside libgsf's `gsf createole`: one
# 5 GiB file (sparse, so the input costs no disk; the documents are written
# whole) and 100,000 files of 64-113 bytes in 100 folders.  Prints wall time
# and peak resident memory (GNU time's maximum RSS) of each tool, and pack's
# bytes of memory per entry above its own peak for one small file.  The
# documents are removed after each case; the 5 GiB case needs some 11 GB of
# free disk in TMPDIR.  KUVET_KUVET=path/to/kuvet measures another build;
# KUVET_BEFORE=path/to/kuvet adds rows for an earlier one, run in turn.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}
if [[ -z ${KUVET_KUVET:-} ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j8 --target kuvet_cli kuvet >/dev/null
fi
kuvet=${KUVET_KUVET:-$PWD/$build/bin/kuvet}
for tool in gsf /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kuvet-cfb-large-XXXXXX")
trap 'rm -rf "$work"' EXIT

# "seconds peak-kB exit-status" of one run of "$@".
measure() {
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
  echo "$(tail -n 1 "$work/time") $status"
}

printf '%-28s %10s %10s %14s\n' case tool seconds "peak RSS MB"
row() { # case tool "seconds kB status"
  read -r s kb status <<<"$3"
  printf '%-28s %10s %10s %14.1f %s\n' "$1" "$2" "$s" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
    "$([[ $status == 0 ]] || echo "(exit $status)")"
}

mkdir -p "$work/one"
head -c 100 /dev/urandom >"$work/one/f"
read -r _ base _ <<<"$(measure "$kuvet" cfb pack "$work/one" "$work/one.cfb")"

mkdir -p "$work/big"
truncate -s 5G "$work/big/Big"
row "one 5 GiB file" pack "$(measure "$kuvet" cfb pack "$work/big" "$work/pack.cfb")"
rm -f "$work/pack.cfb"
if [[ -n ${KUVET_BEFORE:-} ]]; then
  row "one 5 GiB file" "pack before" "$(measure "$KUVET_BEFORE" cfb pack "$work/big" "$work/pack.cfb")"
  rm -f "$work/pack.cfb"
fi
row "one 5 GiB file" createole \
  "$(measure bash -c 'cd "$1" && exec gsf createole "$2" Big' _ "$work/big" "$work/gsf.cfb")"
rm -rf "$work/gsf.cfb" "$work/big"

python3 - "$work/many" <<'PY'
import os, sys
for i in range(100000):
    d = os.path.join(sys.argv[1], 'd%03d' % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d)
    with open(os.path.join(d, 'f%05d' % i), 'wb') as f:
        f.write(os.urandom(64 + i % 50))
PY
many=$(measure "$kuvet" cfb pack "$work/many" "$work/pack.cfb")
row "100,000 small files" pack "$many"
rm -f "$work/pack.cfb"
if [[ -n ${KUVET_BEFORE:-} ]]; then
  row "100,000 small files" "pack before" \
    "$(measure "$KUVET_BEFORE" cfb pack "$work/many" "$work/pack.cfb")"
  rm -f "$work/pack.cfb"
fi
row "100,000 small files" createole \
  "$(measure bash -c 'cd "$1" && exec gsf createole "$2" d*' _ "$work/many" "$work/gsf.cfb")"
read -r _ kb _ <<<"$many"
echo
echo "pack: $(( (kb - base) * 1024 / 100000 )) bytes of memory per entry above $((base / 1024)) MB" \
  "(target: 100,000 files under 48 MB; a 5 GiB file under 32 MB)"
