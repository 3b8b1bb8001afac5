#!/usr/bin/env bash
# Configures and builds kuvet into ${KUVET_BUILD_DIR:-build} with
# ${KUVET_JOBS:-all cores} jobs.  Extra
# arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KUVET_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${KUVET_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j "${KUVET_JOBS:-$(nproc)}"
