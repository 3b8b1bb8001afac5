#!/usr/bin/env bash
# Configures and builds kuvet into ${KUVET_BUILD_DIR:-build} with
# ${KUVET_JOBS:-all cores} jobs.  Extra
# arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KUVET_BUILD_DIR:-build}
# One configuration for the demo and the tests (they differ only in
# BUILD_TESTING, which adds targets and changes no flags), so the one run
# second reuses every object the first built.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${KUVET_BUILD_TYPE:-RelWithDebInfo} -DKUVET_WERROR=ON \
  "$@" >/dev/null
cmake --build "$build" -j "${KUVET_JOBS:-$(nproc)}"
