# shellcheck shell=bash
# Sourced by the identity scripts (scripts/identity*.sh): builds the tree
# under test and a reference build of a commit, both of the CLI, the library
# and the driver.  Expects root (the tree's top folder) and the commit in $1
# (default: the commit the tree is at); sets commit, build (the tree's build
# folder, ${KUVET_BUILD_DIR:-build}) and reference (build-identity/COMMIT,
# whose source is exported with git archive, so no worktree is added, and
# which later runs reuse).
: "${root:?set by the script that sources this}"
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")
jobs=${KUVET_JOBS:-$(nproc)}

# A folder configured before (with or without the tests) keeps its
# configuration.
build_kuvet() { # source build
  if [[ ! -f $2/CMakeCache.txt ]]; then
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$2" -j "$jobs" --target kuvet_cli kuvet vordel >/dev/null
}

build=${KUVET_BUILD_DIR:-build}
[[ $build == /* ]] || build=$root/$build
build_kuvet "$root" "$build"

reference=$root/build-identity/$commit
if [[ ! -x $reference/build/bin/kuvet ]]; then
  rm -rf "$reference"
  mkdir -p "$reference/source"
  git -C "$root" archive "$commit" | tar -x -C "$reference/source"
  build_kuvet "$reference/source" "$reference/build"
fi
