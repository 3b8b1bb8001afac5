#!/usr/bin/env bash
# Sets up a fresh machine, builds kuvet and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
scripts/build.sh -DBUILD_TESTING=ON -DKUVET_WERROR=ON "$@"
ctest --test-dir "${KUVET_BUILD_DIR:-build}" --output-on-failure -j "${KUVET_JOBS:-$(nproc)}"
