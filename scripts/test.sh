#!/usr/bin/env bash
# Sets up a fresh machine, builds kuvet and runs every test.  The build has
# the configuration of scripts/convert-sample.sh (scripts/build.sh), with
# the tests added, so running one after the other builds nothing twice.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
scripts/build.sh -DBUILD_TESTING=ON "$@"
build=${KUVET_BUILD_DIR:-build}
results=$build/test-results.xml
[[ $results == /* ]] || results=$PWD/$results
status=0
ctest --test-dir "$build" --output-on-failure -j "${KUVET_JOBS:-$(nproc)}" \
  --output-junit "$results" || status=$?
/usr/bin/python3 scripts/skipped-tests.py "$results"
exit "$status"
