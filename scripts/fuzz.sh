#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang into build-fuzz/ (or
# $OVM_FUZZ_BUILD_DIR) and runs each for a bounded time from the seed corpus
# (tests/data/documents, broken, regressions). Fails on any crash, leak,
# sanitizer report, broken promise or time-out; the input that did it is left
# in build-fuzz/artifacts/<target>/ for tests/data/regressions/.
#   OVM_FUZZ_SECONDS  time per target (default 45)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source-path=SCRIPTDIR source=lib-ccache.sh
. "$here/scripts/lib-ccache.sh"
bash "$here/scripts/install-deps.sh" test fuzz
ccache_use "$here"
build="${OVM_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${OVM_FUZZ_SECONDS:-45}"
data="$here/tests/data"

# Only the library and the fuzz targets: the tests and tools have their own builds.
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -DOVM_FUZZ=ON \
  -DOVM_WARNINGS_AS_ERRORS=ON -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVM_BUILD_TESTS=OFF -DOVM_BUILD_TOOLS=OFF -DOVM_BUILD_BENCH=OFF -DOVM_INSTALL=OFF \
  "${launcher_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

seeds=$(find "$data/documents" "$data/broken" "$data/regressions" -type f ! -name '*.md' | wc -l)
failed=0
summary=""
for target in "$build"/fuzz/*_fuzz; do
  name="$(basename "$target")"
  corpus="$build/corpus/$name"      # grows from run to run
  artifacts="$build/artifacts/$name"
  log="$build/$name.log"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  echo "== $name: ${seconds}s"
  status=0
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$data/documents" "$data/broken" \
    "$data/regressions" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$corpus" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    failed=1
    echo "FAILED: $name (exit $status); the last lines of $log:"
    tail -40 "$log"
    ls -l "$artifacts"
  fi
  summary+="$(printf '%-24s %12s executions  %6s corpus units' "$name" "${runs:-?}" "$units")"$'\n'
done

echo "== fuzzing: $seeds seed files"
printf '%s' "$summary"
exit "$failed"
