#!/usr/bin/env bash
# Runs the random workload test (tests/sim/random_workload_test.cpp) for as
# long as asked: soak.sh [MINUTES [SEED]], 10 minutes by default, from a seed
# of the clock unless given. Each sequence takes the next seed; every
# failing seed is reported with the shortest sequence that still fails and
# one line that replays it exactly ("replay: VARIABLES ..."), and the run
# goes on to its time. The closing lines count the operations, faults and
# kills run and list every failing seed; the exit status is 1 when any
# failed. OVMSIM_VARIANTS, when set, is passed on and named in each replay.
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
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
OVM_RANDOM_SECONDS=$((minutes * 60)) OVM_RANDOM_SEED="$seed" \
  "$build/tests/random_workload_test" --gtest_brief=1 | tee "$log" || status=$?
replays="$(grep '^replay: ' "$log" | sed 's/ tests\/random_workload_test$//' | sort -u || true)"
echo "soak: $(printf '%s' "$replays" | grep -c . || true) failing seed(s)"
[ -z "$replays" ] || printf '%s\n' "$replays"
exit "$status"
