#!/usr/bin/env bash
# Installs, builds and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVM_BUILD_DIR:-$here/build}"

bash "$here/scripts/build.sh"
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 300
