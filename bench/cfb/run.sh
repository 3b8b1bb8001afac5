#!/usr/bin/env bash
# Reading every stream of large compound documents in 4 KiB reads, beside
# olefile, libgsf's gsf cat and 7-Zip.
#
# Builds a release tree (build-bench), makes the documents in a temporary
# folder with make_docs.sh (the corpus recipe, 61 MB, and copies scaled to
# 25, 50 and 100 MB; nothing is kept), runs the Google Benchmark and prints
# the ratios with compare.py.  Needs libgsf-bin, 7zip and python3-olefile
# (scripts/setup.sh --test installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUVET_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j8 --target bench_cfb_read kuvet_cli >/dev/null

work=$(mktemp -d /tmp/kuvet-cfb-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "making the documents in $work ..."
sh bench/cfb/make_docs.sh "$work/docs"

KUVET_CFB_DOCS="$work/docs" "$build/bin/bench_cfb_read" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json "$@"
python3 bench/cfb/compare.py "$work/bench.json" "$build/bin/kuvet" "$work/docs"
