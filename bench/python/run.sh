#!/usr/bin/env bash
# The Python package's targets beside ImageMagick and olefile (compare.py):
# builds a release tree (build-bench), makes the inputs once in
# ${KUVET_PYTHON_BENCH_WORK:-/tmp/kuvet-python-bench} (a 48 MB dump, a 308 MB
# document; delete the folder when done) and prints the comparison.
# Needs imagemagick, python3-pil and python3-olefile.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}
work=${KUVET_PYTHON_BENCH_WORK:-/tmp/kuvet-python-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${KUVET_JOBS:-8}" --target kuvet vordel kuvet_cli >/dev/null
/usr/bin/python3 bench/python/compare.py "$build" "$work" "${1:-5}"
