#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang) and runs each for a
# number of seconds.
#
#   fuzz/run_fuzzers.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
#   fuzz/run_fuzzers.sh 0                         builds only
#
# Environment: KUVET_FUZZ_BUILD_DIR (default build-fuzz), KUVET_FUZZ_JOBS
# (parallel fuzzing processes per target, default 1), KUVET_SHARED_DIR (the
# shared corpus, default ../shared beside the checkout), KUVET_FUZZ_NO_BUILD=1
# (run what is built, e.g. from several runs of this script at once).
#
# Seeds come from the shared corpus at run time (XWD files for the import,
# compound files for the reader); what the fuzzers find grows in
# build-fuzz/fuzz/corpus/TARGET, and crashes land in build-fuzz/fuzz/crashes.
# Neither is part of the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
build=${KUVET_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${KUVET_FUZZ_JOBS:-1}
shared=${KUVET_SHARED_DIR:-$root/../shared}

all=(fuzz_xwd_import fuzz_xwd_decoders fuzz_storage_read fuzz_cfb_read fuzz_storage_write
     fuzz_record_descriptor fuzz_text_lines fuzz_property_set)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

if [ "${KUVET_FUZZ_NO_BUILD:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DKUVET_BUILD_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j8 --target "${targets[@]}"
fi

[ "$seconds" -gt 0 ] || exit 0

out=$root/$build/fuzz
mkdir -p "$out/crashes"

# Seed folders of a target, besides its own growing corpus.
seeds() {
  case $1 in
    fuzz_xwd_import | fuzz_xwd_decoders) echo "$shared/corpus/xwd/cases" ;;
    fuzz_storage_read | fuzz_cfb_read) echo "$shared/corpus/cfb/files" ;;
  esac
}

# Inputs larger than this are cut: the corpus files above it are valid
# documents whose tail adds time, not paths.
max_len() {
  case $1 in
    fuzz_xwd_import | fuzz_xwd_decoders) echo 70000 ;;
    fuzz_storage_read | fuzz_cfb_read) echo 1100000 ;;
    *) echo 8192 ;;
  esac
}

status=0
for t in "${targets[@]}"; do
  corpus=$out/corpus/$t
  mkdir -p "$corpus"
  dirs=("$corpus")
  s=$(seeds "$t")
  if [ -n "$s" ]; then
    if [ -d "$s" ]; then dirs+=("$s"); else echo "run_fuzzers: $s missing, no seeds for $t" >&2; fi
  fi
  echo "== $t for ${seconds}s"
  # Leaks fail the run; an allocation above 512 MB is a finding too (no
  # valid input needs one).  New inputs go to the first folder only.
  # Parallel jobs write fuzz-N.log into the working directory: one per target.
  parallel=()
  [ "$jobs" -le 1 ] || parallel=(-jobs="$jobs" -workers="$jobs")
  mkdir -p "$out/logs/$t"
  if ! (cd "$out/logs/$t" && ASAN_OPTIONS=detect_leaks=1 \
        "$out/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
        -max_len="$(max_len "$t")" -artifact_prefix="$out/crashes/$t-" -print_final_stats=1 \
        "${parallel[@]}" "${dirs[@]}"); then
    echo "run_fuzzers: $t found a failure; see $out/crashes" >&2
    status=1
  fi
done
exit $status
