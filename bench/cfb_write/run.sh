#!/usr/bin/env bash
# `kuvet cfb pack` against libgsf's `gsf createole` on the same folder: 1000
# files of 10 KB in Items/ plus one file Big of 25, 50 and 100 MB.  Prints
# the median wall time of each tool over several runs (the output is
# removed before every run, the inputs are in the page cache), the ratio,
# and pack's time per MB, which stays flat when time is linear in size.
# Then runs the Google Benchmark of the writer itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}
runs=${KUVET_BENCH_RUNS:-9}

if ! command -v gsf >/dev/null; then
  echo "gsf is not installed (Debian package libgsf-bin)" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUVET_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j8 >/dev/null
kuvet=$PWD/$build/bin/kuvet

work=$(mktemp -d /tmp/kuvet-cfb-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Wall time in seconds of one run of "$@".
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %10s %10s %12s %8s %10s\n' "Big" "document" "pack s" "createole s" ratio "pack ms/MB"
worst=""
for mb in 25 50 100; do
  dir=$work/in$mb
  mkdir -p "$dir/Items"
  head -c $((mb * 1000000)) /dev/urandom >"$dir/Big"
  for ((i = 0; i < 1000; i++)); do
    head -c 10240 /dev/urandom >"$dir/Items/$(printf 'i%04d' "$i")"
  done
  cat "$dir/Big" "$dir"/Items/* >/dev/null # into the page cache
  # The two tools take turns, so a busy machine slows both alike; every run
  # writes a new file.
  packs=() gsfs=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/pack.cfb" "$work/gsf.cfb"
    packs+=("$(seconds "$kuvet" cfb pack "$dir" "$work/pack.cfb")")
    gsfs+=("$(seconds bash -c 'cd "$1" && exec gsf createole "$2" Big Items' _ "$dir" "$work/gsf.cfb")")
  done
  pack=$(printf '%s\n' "${packs[@]}" | median)
  gsf=$(printf '%s\n' "${gsfs[@]}" | median)
  size=$(stat -c %s "$work/pack.cfb")
  ratio=$(awk -v p="$pack" -v g="$gsf" 'BEGIN { printf "%.2f", g / p }')
  per=$(awk -v p="$pack" -v s="$size" 'BEGIN { printf "%.3f", 1000 * p / (s / 1e6) }')
  printf '%-8s %7.1f MB %10s %12s %7sx %10s\n' "$mb MB" "$(awk -v s="$size" 'BEGIN { print s / 1e6 }')" \
    "$pack" "$gsf" "$ratio" "$per"
  [[ $mb == 50 ]] && worst=$ratio
  rm -rf "$dir"
done
echo
echo "kuvet cfb pack is ${worst}x as fast as gsf createole on 1000 x 10 KB + 50 MB (target: at least 2x)"
echo
"$build/bin/bench_cfb_write" --benchmark_min_time=0.5 "$@"
