#!/usr/bin/env bash
# kuvet beside its peers, in one command from a fresh clone:
#   bench/compare.sh            full run: 16 pictures (today's 9 and the content
#                               table's 7), 5 rounds, the PNG optimizers and
#                               effort 9 in the first round only (about 25
#                               minutes on 15 cores, plus a first build and the
#                               inputs)
#   bench/compare.sh --quick    6 pictures, 3 rounds
# KUVET_COMPARE_ROUNDS=N sets the rounds.
# Installs what is missing (Debian: netpbm imagemagick ffmpeg webp xvfb x11-apps
# xterm gnuplot-nox optipng zopfli), builds kuvet (Release, into build-compare), makes the
# inputs once (bench/results/inputs, kept for later runs), times XWD -> PNG
# and XWD -> PPM for kuvet and the peers, XWD -> lossless WebP at every effort
# beside cwebp and ImageMagick, and batches, interleaved, and
# writes bench/results/compare.md, compare.csv and compare.png; README's table
# is replaced by the new one.  The machine should be quiet while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=()
rounds=5
if [[ "${1:-}" == "--quick" ]]; then
  quick=(--quick)
  rounds=3
fi
scripts/setup.sh --compare
build=${KUVET_COMPARE_BUILD:-build-compare}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kuvet_cli kuvet vordel >/dev/null
cc -O2 -o "$build/measure" bench/compare/measure.c
inputs=bench/results/inputs
bench/compare/make-inputs.sh "$inputs" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kuvet-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/compare/run.py --kuvet "$build/bin/kuvet" --measure "$build/measure" \
  --inputs "$inputs" \
  --work "$work" --results bench/results --readme README.md --rounds "${KUVET_COMPARE_ROUNDS:-$rounds}" \
  --command "bench/compare.sh${1:+ $1}" "${quick[@]}"
