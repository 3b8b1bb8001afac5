#!/usr/bin/env bash
# Replacing one 1 MB stream of a 1 GB document (127 streams of 8 MB and the
# 1 MB one), three ways, each on a fresh copy of the document:
#   kuvet edit     bench_cfb_edit: qelEditPutBytes and one commit
#   olefile        write_stream, which can only overwrite with the same size
#   unpack + pack  kuvet cfb unpack, the file replaced, kuvet cfb pack
# and the whole document compacted (kuvet cfb compact) for scale.
# Prints bytes written, wall time and peak memory of each.
# KUVET_BENCH_DOC_MB sets the document's size (1024 by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}
mb=${KUVET_BENCH_DOC_MB:-1024}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUVET_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${KUVET_JOBS:-4}" --target kuvet_cli kuvet bench_cfb_edit >/dev/null
kuvet=$PWD/$build/bin/kuvet
bench=$PWD/$build/bin/bench_cfb_edit

work=$(mktemp -d "${TMPDIR:-/tmp}/kuvet-edit-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
for ((i = 0; i < mb / 8 - 1; i++)); do
  head -c 8M /dev/urandom >"$work/tree/f$i"
done
head -c 1M /dev/urandom >"$work/tree/target"
head -c 1M /dev/urandom >"$work/new"
"$kuvet" cfb pack "$work/tree" "$work/doc.cfb"
size=$(stat -c %s "$work/doc.cfb")
echo "document: $size bytes; replacing the 1 MB stream 'target'"
printf '%-14s %14s %9s %12s\n' way bytes-written seconds peak-KB

cp "$work/doc.cfb" "$work/a.cfb"
sync
read -r written secs rss < <("$bench" "$work/a.cfb" target "$work/new")
printf '%-14s %14s %9s %12s\n' "kuvet edit" "$written" "$secs" "$rss"
"$kuvet" cfb cat "$work/a.cfb" target | cmp - "$work/new"

if /usr/bin/python3 -c 'import olefile' 2>/dev/null; then
  cp "$work/doc.cfb" "$work/b.cfb"
  sync
  /usr/bin/python3 - "$work/b.cfb" "$work/new" <<'PY'
import olefile, resource, sys, time
def wchar():
    for line in open('/proc/self/io'):
        k, v = line.split()
        if k == 'wchar:':
            return int(v)
data = open(sys.argv[2], 'rb').read()
w0, t0 = wchar(), time.monotonic()
ole = olefile.OleFileIO(sys.argv[1], write_mode=True)
ole.write_stream('target', data)
ole.close()
t1, w1 = time.monotonic(), wchar()
print('%-14s %14d %9.4f %12d' % ('olefile', w1 - w0, t1 - t0,
                                 resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
PY
fi

# Compacting writes the whole document afresh: time linear in its size.
cp "$work/doc.cfb" "$work/d.cfb"
sync
/usr/bin/time -f '%e %M' -o "$work/time" "$kuvet" cfb compact --force "$work/d.cfb"
read -r secs rss <"$work/time"
printf '%-14s %14s %9s %12s\n' "kuvet compact" "$(stat -c %s "$work/d.cfb")" "$secs" "$rss"
rm -f "$work/d.cfb"

cp "$work/doc.cfb" "$work/c.cfb"
sync
t0=$(date +%s.%N)
"$kuvet" cfb unpack "$work/c.cfb" "$work/out"
cp "$work/new" "$work/out/target"
"$kuvet" cfb pack --force "$work/out" "$work/c.cfb"
t1=$(date +%s.%N)
printf '%-14s %14s %9s %12s\n' "unpack + pack" "$((size + $(du -sb "$work/out" | cut -f1)))" \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')" "-"
