#!/usr/bin/env bash
# Sets up a fresh machine, builds kuvet and converts the bundled sample
# screen dump to build/sample.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh -DBUILD_TESTING=OFF
build=${KUVET_BUILD_DIR:-build}
"$build"/bin/kuvet --version
"$build"/bin/kuvet info samples/screen.xwd
"$build"/bin/kuvet convert samples/screen.xwd "$build"/sample.png
echo "wrote $build/sample.png"
