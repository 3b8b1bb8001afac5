#!/usr/bin/env bash
# zlib (as the driver uses it), libdeflate and ISA-L's igzip on the IDAT data
# of the PNGs kuvet writes for bench/compare's pictures (run bench/compare.sh
# --quick first, or pass PNG files).  Needs libdeflate-dev and libisal-dev.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_COMPARE_BUILD:-build-compare}
mkdir -p "$build"
c++ -O2 -std=c++20 -o "$build/deflate_compare" bench/driver/deflate_compare.cpp -lz -ldeflate -lisal
if (($# == 0)); then
  for f in desk grey desk8 big_true_xvfb big_pseudo_xvfb; do
    "$build/bin/kuvet" convert --format png:threads=1 "bench/results/inputs/$f.xwd" "$build/$f.png"
    set -- "$@" "$build/$f.png"
  done
fi
"$build/deflate_compare" "$@"
