#!/usr/bin/env bash
# Peak memory and speed of `kuvet convert` on 4000 x 3000 XWD pictures.
#
# Builds a release tree (build-bench), makes the large inputs in a temporary
# folder (with make-large.sh from the shared corpus when ImageMagick, netpbm,
# Xvfb and xwd are installed, else with kuvet_make_large_xwd, which writes
# the same layouts), measures the peak resident memory of each conversion
# with /usr/bin/time and prints it against the 32 MB target, then runs the
# Google Benchmark of the import.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}
target_mb=32

log=$(mktemp)
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUVET_BUILD_BENCH=ON -DBUILD_TESTING=OFF &&
       cmake --build "$build" -j8; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"

work=$(mktemp -d /tmp/kuvet-large-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_large=../shared/corpus/xwd/make-large.sh
if [[ -f $make_large ]] && command -v convert-im6.q16 >/dev/null && command -v pnmtoxwd >/dev/null &&
   command -v Xvfb >/dev/null && command -v xwd >/dev/null; then
  echo "inputs: make-large.sh (real Xvfb, netpbm and ImageMagick files)"
  bash "$make_large" "$work" >/dev/null
else
  echo "inputs: kuvet_make_large_xwd (make-large.sh's tools are not installed)"
  for kind in true_xvfb true_netpbm true_im pseudo_xvfb; do
    "$build/bin/kuvet_make_large_xwd" "$kind" "$work/big_$kind.xwd"
  done
fi

printf '\n%-22s %-7s %9s %9s %8s %s\n' input format "wall s" "peak MB" "target" verdict
worst=0
for input in "$work"/big_*.xwd; do
  for format in png ppm; do
    out="$work/out.$format"
    read -r rss wall < <(/usr/bin/time -f '%M %e' "$build/bin/kuvet" convert "$input" "$out" 2>&1 >/dev/null | tail -1)
    mb=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
    verdict=$(awk -v m="$mb" -v t="$target_mb" 'BEGIN { print (m < t) ? "under (" sprintf("%.0f", 100 * m / t) "% of target)" : "OVER" }')
    printf '%-22s %-7s %9s %9s %6s MB %s\n' "$(basename "$input" .xwd)" "$format" "$wall" "$mb" "$target_mb" "$verdict"
    rm -f "$out"
    worst=$(awk -v a="$worst" -v b="$mb" 'BEGIN { print (b > a) ? b : a }')
  done
done
echo
echo "largest peak: $worst MB (target: under $target_mb MB)"

# The same conversions by the independent tools that are installed, in this
# run, so the figures compare on one machine under one load.
peer() { # label format command...
  local label=$1 format=$2
  shift 2
  read -r rss wall < <(/usr/bin/time -f '%M %e' bash -c "$*" 2>&1 >/dev/null | tail -1)
  printf '%-22s %-7s %9s %9s    %s\n' "$(basename "$input" .xwd)" "$format" "$wall" \
    "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$label"
}
if command -v xwdtopnm >/dev/null || command -v convert-im6.q16 >/dev/null; then
  printf '\npeers on the same inputs\n%-22s %-7s %9s %9s    %s\n' input format "wall s" "peak MB" tool
  for input in "$work"/big_true_xvfb.xwd "$work"/big_pseudo_xvfb.xwd; do
    [[ -f $input ]] || continue
    if command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
      peer "xwdtopnm | pnmtopng" png "xwdtopnm '$input' 2>/dev/null | pnmtopng > '$work/peer.png'"
      peer "xwdtopnm" ppm "xwdtopnm '$input' > '$work/peer.ppm' 2>/dev/null"
    fi
    if command -v convert-im6.q16 >/dev/null; then
      peer "ImageMagick" png "convert-im6.q16 'xwd:$input' '$work/peer.png'"
      peer "ImageMagick" ppm "convert-im6.q16 'xwd:$input' '$work/peer.ppm'"
    fi
    rm -f "$work"/peer.*
  done
else
  echo "for comparison, the corpus README's peers on the real 4000 x 3000 files (wall s / peak MB):"
  echo "  big_true_xvfb to PNG: xwdtopnm | pnmtopng 3.25 / 3, ImageMagick 3.28 / 192, ffmpeg 2.84 / 232"
  echo "  big_true_xvfb to PPM: xwdtopnm 0.34 / 3 (16-bit PPM), ImageMagick 0.19 / 192, ffmpeg 0.20 / 181"
fi
echo
KUVET_LARGE_DIR="$work" "$build/bin/bench_xwd_import" --benchmark_min_time=0.5 "$@"
