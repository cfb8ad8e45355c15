#!/usr/bin/env bash
# Installs, builds and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVM_BUILD_DIR:-$here/build}"

bash "$here/scripts/build.sh"
cd "$build"
args=(-j "$(nproc)" --output-on-failure --timeout 300)
# A label left out: the fresh-root check leaves out the reruns under the
# simulator's variants, which the run on the host has made already.
if [ -n "${OVM_TEST_EXCLUDE_LABEL:-}" ]; then
  args+=(-LE "$OVM_TEST_EXCLUDE_LABEL")
fi
ctest "${args[@]}"
