#!/usr/bin/env bash
# Builds the benchmarks (Release, -DKUVET_BUILD_BENCH=ON) into
# ${KUVET_BENCH_BUILD_DIR:-build-bench}, runs the stream benchmark and prints
# its throughput beside stdio's, with the ratios and their targets.
# KUVET_BENCH_MIB=N uses an N MiB file instead of 256 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KUVET_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUVET_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$build" -j 8 --target bench_io_stream >/dev/null
json="$build/bench_io_stream.json"
"$build/bin/bench_io_stream" --benchmark_out="$json" --benchmark_out_format=json "$@" >&2

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def rate(name):
    b = runs.get(name)
    return None if b is None or b.get("error_occurred") else b["bytes_per_second"] / 2**20
rows = [
    ("read 1 B",     "QelReadBytes",          [("fgetc", "StdioFgetc", 0.5), ("getc_unlocked", "StdioGetcUnlocked", None)]),
    ("read 100 B",   "QelRead/100",           [("fread", "StdioFread/100", None)]),
    ("read 4 KiB",   "QelRead/4096",          [("fread", "StdioFread/4096", 0.7)]),
    ("read 1 MiB",   "QelRead/1048576",       [("fread", "StdioFread/1048576", 0.7)]),
    ("read BE long", "QelReadLongBigEndian",  [("fread+bswap", "StdioReadLongBigEndian", None)]),
    ("write 1 B",    "QelWriteBytes",         [("fputc", "StdioFputc", None), ("putc_unlocked", "StdioPutcUnlocked", None)]),
    ("write 100 B",  "QelWrite/100",          [("fwrite", "StdioFwrite/100", None)]),
    ("write 4 KiB",  "QelWrite/4096",         [("fwrite", "StdioFwrite/4096", 0.7)]),
    ("write 1 MiB",  "QelWrite/1048576",      [("fwrite", "StdioFwrite/1048576", 0.7)]),
]
print(f"{'transfer':<14}{'qel MiB/s':>11}  {'stdio':<14}{'MiB/s':>9}{'ratio':>8}  target")
ok = True
for label, qel, others in rows:
    q = rate(qel)
    for other_label, other, target in others:
        o = rate(other)
        if q is None or o is None:
            print(f"{label:<14}{'-':>11}  {other_label:<14}{'-':>9}{'-':>8}")
            continue
        ratio = q / o
        verdict = ""
        if target is not None:
            met = ratio >= target
            ok &= met
            verdict = f">= {target}  {'met' if met else 'MISSED'}"
        print(f"{label:<14}{q:>11.0f}  {other_label:<14}{o:>9.0f}{ratio:>8.2f}  {verdict}")
        label = ""
print("all targets met" if ok else "some targets missed")
PY
