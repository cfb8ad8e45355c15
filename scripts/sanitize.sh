#!/usr/bin/env bash
# Builds the tree under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-asan/) and runs the whole test suite there, then builds the
# concurrency tests under ThreadSanitizer (build-tsan/) and runs them.
# Both build at -O1 with line tables only: the sanitizers' usual level,
# quicker to compile than the plain build's -O2 -g.
# Fails on any test failure and on any sanitizer report, also one from a
# child process (ovmctl): every report goes to a file under
# <build>/sanitizer-reports/, which must stay empty.
# The soak-like tests run a smaller budget here: the random workload a few
# seeds, the crash tables every second crash point. Their full budget runs
# in the plain build (scripts/test.sh), the workload's long runs in
# scripts/soak.sh.
#   OVM_ASAN_BUILD_DIR, OVM_TSAN_BUILD_DIR  the two build folders
#   OVM_SANITIZE_RANDOM_OPS  the random workload's operations (default 80)
#   OVM_CRASH_EVERY          the crash points the tables take (default 2:
#                            every second one)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source-path=SCRIPTDIR source=lib-ccache.sh
. "$here/scripts/lib-ccache.sh"
bash "$here/scripts/install-deps.sh" test fuzz
ccache_use "$here"
asan="${OVM_ASAN_BUILD_DIR:-$here/build-asan}"
tsan="${OVM_TSAN_BUILD_DIR:-$here/build-tsan}"
jobs="$(nproc)"

configure() {  # build folder, sanitizers
  cmake -S "$here" -B "$1" -DOVM_SANITIZE="$2" -DOVM_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DOVM_BUILD_BENCH=OFF \
    -DOVM_RANDOM_CI_OPS="${OVM_SANITIZE_RANDOM_OPS:-80}" "${launcher_args[@]}" >/dev/null
}

# Runs ctest in a build folder with the given arguments; fails on a failed
# test or a report file.
run() {
  local build="$1"
  shift
  local reports="$build/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  (cd "$build" && ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan" \
    UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/ubsan" \
    TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$reports/tsan" \
    ctest --output-on-failure --timeout 300 "$@") || status=$?
  local count
  count=$(find "$reports" -type f | wc -l)
  if [ "$count" -ne 0 ]; then
    echo "FAILED: $count sanitizer report(s) in $reports:"
    for report in "$reports"/*; do
      echo "--- $report"
      head -60 "$report"
    done
    status=1
  fi
  return "$status"
}

# Leak checking is on; a report stops the program with a failing status.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp"
export OVM_CRASH_EVERY="${OVM_CRASH_EVERY:-2}"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite"
configure "$asan" "address,undefined"
cmake --build "$asan" -j "$jobs"
asan_status=0
# The suites played again under each simulator variant run once, in the
# plain build: the code they reach is the code the suite reaches here.
run "$asan" -j "$jobs" -LE variants || asan_status=$?

echo "== ThreadSanitizer: the concurrency tests"
configure "$tsan" "thread"
cmake --build "$tsan" -j "$jobs" --target concurrency_test
tsan_status=0
run "$tsan" -L concurrency --no-tests=error || tsan_status=$?

if [ "$asan_status" -ne 0 ] || [ "$tsan_status" -ne 0 ]; then
  echo "sanitizers: FAILED (asan+ubsan $asan_status, tsan $tsan_status)"
  exit 1
fi
echo "sanitizers: no report"
