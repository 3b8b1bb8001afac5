#!/usr/bin/env bash
# The large cases of reading: a 3 GiB document written by libgsf (one
# stream of 3 GiB, sparse input) read whole by `kuvet cfb cat` beside
# `gsf cat`; olefile lists it (reading the stream would hold all of it in
# memory) and 7-Zip refuses documents past 2 GiB, so both are timed on the
# listing only.  Prints wall time and peak resident memory of each.  The
# document is removed at the end; it needs some 3.5 GB of free disk in
# TMPDIR.  KUVET_KUVET=path/to/kuvet measures another build;
# KUVET_BEFORE=path/to/kuvet adds rows for an earlier one, run in turn.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}
if [[ -z ${KUVET_KUVET:-} ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j8 --target kuvet_cli kuvet >/dev/null
fi
kuvet=${KUVET_KUVET:-$PWD/$build/bin/kuvet}
command -v gsf >/dev/null || { echo "gsf is not installed (libgsf-bin)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kuvet-cfb-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
truncate -s 3G "$work/in/Big"
(cd "$work/in" && gsf createole "$work/doc.cfb" Big >/dev/null 2>&1)
rm -f "$work/in/Big"

measure() { # "seconds peak-kB exit-status" of one run of "$@"
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
  echo "$(tail -n 1 "$work/time") $status"
}
row() {
  read -r s kb status <<<"$3"
  printf '%-30s %16s %10s %12.1f %s\n' "$1" "$2" "$s" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
    "$([[ $status == 0 ]] || echo "(exit $status)")"
}
printf '%-30s %16s %10s %12s\n' case tool seconds "peak RSS MB"
cat "$work/doc.cfb" >/dev/null # into the page cache
row "3 GiB stream, read whole" "kuvet cfb cat" "$(measure "$kuvet" cfb cat "$work/doc.cfb" Big)"
if [[ -n ${KUVET_BEFORE:-} ]]; then
  row "3 GiB stream, read whole" "cat (before)" "$(measure "$KUVET_BEFORE" cfb cat "$work/doc.cfb" Big)"
fi
row "3 GiB stream, read whole" "gsf cat" "$(measure gsf cat "$work/doc.cfb" Big)"
row "3 GiB document, listed" "kuvet cfb ls" "$(measure "$kuvet" cfb ls "$work/doc.cfb")"
if [[ -n ${KUVET_BEFORE:-} ]]; then
  row "3 GiB document, listed" "ls (before)" "$(measure "$KUVET_BEFORE" cfb ls "$work/doc.cfb")"
fi
row "3 GiB document, listed" "gsf list" "$(measure gsf list "$work/doc.cfb")"
if /usr/bin/python3 -c 'import olefile' 2>/dev/null; then
  # olefile takes minutes over the FAT of a document this large: cut at 60 s.
  row "3 GiB document, listed" olefile "$(measure timeout 60 /usr/bin/python3 -c \
    'import olefile,sys; print(olefile.OleFileIO(sys.argv[1]).listdir())' "$work/doc.cfb")"
fi
if command -v 7zz >/dev/null; then
  row "3 GiB document, listed" "7zz l (refuses)" "$(measure 7zz l "$work/doc.cfb")"
fi
