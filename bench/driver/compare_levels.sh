#!/usr/bin/env bash
# Builds the driver benchmark (Release) and prints, for each screen dump and
# zlib level, the CPU time to encode one picture and the PNG's size, each
# also as a ratio to the default level's.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KUVET_BENCH_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKUVET_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j8 --target bench_driver_png_level >/dev/null
# The default is chosen by content (driver/png_encoder.cpp); level 9, the
# palette and grey pictures' level, is the reference.
default=9
echo "reference level: $default"
"$build"/bin/bench_driver_png_level --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, -v def="$default" '
    $9 == "true" { problem = $10 }
    $1 ~ /_median"$/ {
      name = $1; gsub(/"/, "", name); n = split(name, part, "/")
      screen = part[2]; level = part[3]; sub(/_median$/, "", level); level += 0
      t[screen, level] = $4; b[screen, level] = $11
      if (!(screen in seen)) { seen[screen] = 1; order[++count] = screen }
    }
    END {
      if (count == 0) {
        gsub(/"/, "", problem)
        print "compare_levels.sh: no measurement: " problem > "/dev/stderr"
        exit 1
      }
      printf "%-16s %5s %10s %7s %9s %7s\n", "screen", "level", "cpu (ms)", "x def", "bytes", "x def"
      for (i = 1; i <= count; i++) {
        s = order[i]
        for (l = 0; l <= 9; l++)
          printf "%-16s %5d %10.3f %7.2f %9d %7.2f\n", s, l, t[s, l] / 1e6, t[s, l] / t[s, def],
                 b[s, l], b[s, l] / b[s, def]
      }
    }'
