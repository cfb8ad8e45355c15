#!/usr/bin/env bash
# Installs the dependencies and builds everything into build/ (or
# $OVM_BUILD_DIR): the library, the tools, the tests and the benchmarks.
# Further arguments go to cmake's configure step.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVM_BUILD_DIR:-$here/build}"

# shellcheck source-path=SCRIPTDIR source=lib-ccache.sh
. "$here/scripts/lib-ccache.sh"

bash "$here/scripts/install-deps.sh" test bench
ccache_use "$here"
# Said each time: a demo build in the same folder turned them off.
cmake -S "$here" -B "$build" -DOVM_WARNINGS_AS_ERRORS=ON -DOVM_BUILD_TESTS=ON \
  -DOVM_BUILD_BENCH=ON "${launcher_args[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
