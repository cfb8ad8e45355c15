#!/usr/bin/env bash
# Runs the random workload test (tests/sim/random_workload_test.cpp) for as
# long as asked: soak.sh [MINUTES [SEED]], 10 minutes by default, from a seed
# of the clock unless given. Each sequence takes the next seed; the first
# failure stops the run and prints its seed and the shortest sequence that
# still fails. The last line counts the operations, faults and kills run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVM_BUILD_DIR:-$here/build}"
minutes="${1:-10}"
seed="${2:-$(date +%s)}"
case "$minutes$seed" in
  *[!0-9]*)
    echo "usage: soak.sh [MINUTES [SEED]] (whole numbers)" >&2
    exit 2
    ;;
esac

if [ ! -x "$build/tests/random_workload_test" ]; then
  bash "$here/scripts/build.sh"
else
  cmake --build "$build" -j "$(nproc)" --target random_workload_test >/dev/null
fi
echo "soak: $minutes minutes from seed $seed"
OVM_RANDOM_SECONDS=$((minutes * 60)) OVM_RANDOM_SEED="$seed" \
  "$build/tests/random_workload_test" --gtest_brief=1
