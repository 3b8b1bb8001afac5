#!/usr/bin/env bash
# The import benchmark of two builds, interleaved on one machine, so both
# see the same load: BEFORE and AFTER are build folders configured with
# -DKUVET_BUILD_BENCH=ON (Release), each with its bench_xwd_import built.
# Runs ROUNDS rounds (default 5), each round BEFORE then AFTER, of the
# benchmarks FILTER selects (default trace: the filter's decode alone), and
# prints each benchmark's median wall time per import and the change.
#
#   bench/xwd/compare_builds.sh BEFORE AFTER [ROUNDS] [FILTER]
#
# Inputs are taken from KUVET_LARGE_DIR, or made once into a temporary
# folder with AFTER's kuvet_make_large_xwd.
set -euo pipefail
before=$1 after=$2 rounds=${3:-5} filter=${4:-trace}
work=$(mktemp -d /tmp/kuvet-compare-builds-XXXXXX)
trap 'rm -rf "$work"' EXIT
inputs=${KUVET_LARGE_DIR:-$work}
if [[ -z ${KUVET_LARGE_DIR:-} ]]; then
  for kind in true_xvfb true_netpbm true_im pseudo_xvfb; do
    "$after/bin/kuvet_make_large_xwd" "$kind" "$inputs/big_$kind.xwd"
  done
fi
for round in $(seq "$rounds"); do
  for side in before after; do
    build=$before
    [[ $side == after ]] && build=$after
    KUVET_LARGE_DIR="$inputs" "$build/bin/bench_xwd_import" --benchmark_filter="$filter" \
      --benchmark_min_time=0.5 --benchmark_format=json >"$work/$side.$round.json" 2>/dev/null
  done
done
/usr/bin/python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {"before": {}, "after": {}}
for side in times:
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{work}/{side}.{r}.json"))["benchmarks"]:
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            times[side].setdefault(b["name"], []).append(b["real_time"] * scale)
print(f"{'benchmark':48} {'before ms':>10} {'after ms':>10} {'change':>8}   ({rounds} interleaved rounds, medians)")
for name in times["before"]:
    a, b = statistics.median(times["before"][name]), statistics.median(times["after"][name])
    print(f"{name:48} {a:10.2f} {b:10.2f} {100 * (b - a) / a:+7.1f}%")
PY
