#!/usr/bin/env bash
# check-abi.sh PREFIX WORK: checks the library installed in PREFIX as an
# agent meets it, in the folder WORK (made by the caller, check-install.sh):
#   - the shared library exports only names of namespace OracleVMSDKWrapper
#     that its installed headers declare (check-symbols.sh), and those
#     headers define no macro without the prefix ORACLEVMSDKWRAPPER_;
#   - a program with its own StringUtil.h, DebugLog.h, HttpTransport and a
#     global UINT64 builds and runs through CMake and through pkg-config,
#     and pkg-config's link line names nothing but the library;
#   - a program that exports its own NowSeconds, SleepMs, DebugLog and
#     HttpTransport runs job waits on the library's facilities and then on
#     its own, handed in (tests/abi/interposition.cpp);
#   - every member of the components' interface compiles (tests/abi/interface_calls.cpp);
#   - abidiff compares the library with the ABI baseline abi/OracleVMSDKWrapper.abi.gz.
# An incompatible change to the baseline fails, unless the baseline is marked
# provisional (abi/PROVISIONAL): then the comparison is reported only. The
# baseline belongs to one SOVERSION: an incompatible change raises
# OVM_SOVERSION and renews the baseline in the same commit:
#   OVM_ABI_RENEW=1 bash scripts/check-install.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 2 ] || { echo "usage: $0 PREFIX WORK" >&2; exit 2; }
prefix="$1"
work="$2"
step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "check-abi: $*" >&2
  exit 1
}
jobs="${OVM_JOBS:-$(nproc)}"
library="$(find "$prefix" -name 'libOracleVMSDKWrapper.so.*.*.*' -print -quit)"
[ -n "$library" ] || fail "no shared library installed in $prefix"
libdir="$(dirname "$library")"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
abi="$here/tests/abi"

step "the shared library exports the installed interface only"
bash "$here/scripts/check-symbols.sh" "$library" "$prefix/include"

# Every macro an installed header defines carries the library's prefix.
macros="$(grep -RhoE '^[[:space:]]*#[[:space:]]*define[[:space:]]+[A-Za-z_][A-Za-z0-9_]*' \
  "$prefix/include/OracleVMSDKWrapper" | awk '{ print $NF }' | sort -u)"
foreign="$(grep -v '^ORACLEVMSDKWRAPPER_' <<<"$macros" || true)"
[ -z "$foreign" ] || fail "installed headers define macros without the prefix: $foreign"
echo "installed macros: $(tr '\n' ' ' <<<"$macros")"

step "an agent's own StringUtil.h, DebugLog.h, HttpTransport and UINT64 beside ours"
cmake -S "$abi/include_check" -B "$work/include-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/include-cmake.log" ||
  { cat "$work/include-cmake.log"; fail "the include check does not configure"; }
cmake --build "$work/include-cmake" -j "$jobs" >>"$work/include-cmake.log" 2>&1 ||
  { tail -30 "$work/include-cmake.log"; fail "the include check does not build through CMake"; }
LD_LIBRARY_PATH="$libdir" "$work/include-cmake/include_check" ||
  fail "the include check built through CMake fails"
# The library's include path first, as a plain pkg-config line puts it.
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags OracleVMSDKWrapper) \
  -I"$abi/include_check/agent" "$abi/include_check/main.cpp" -o "$work/include-pc" \
  $(pkg-config --libs OracleVMSDKWrapper) -Wl,-rpath,"$libdir" ||
  fail "the include check does not build through pkg-config"
"$work/include-pc" || fail "the include check built through pkg-config fails"
libs="$(pkg-config --libs OracleVMSDKWrapper)"
case "$libs" in *boost* | *curl* | *ssl* | *crypto*)
  fail "pkg-config --libs brings more than the library: $libs" ;;
esac
echo "pkg-config --libs: $libs"

step "an agent's own NowSeconds, SleepMs, DebugLog and HttpTransport"
cmake -S "$abi" -B "$work/interposition" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/interposition.log" ||
  { cat "$work/interposition.log"; fail "the interposition check does not configure"; }
cmake --build "$work/interposition" -j "$jobs" >>"$work/interposition.log" 2>&1 ||
  { tail -30 "$work/interposition.log"; fail "the interposition check does not build"; }
LD_LIBRARY_PATH="$libdir" "$work/interposition/interposition_check" 127.63.0.2 \
  "$work/interposition/ca.pem" || fail "the interposition check fails"

step "every member of the components' interface compiles"
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags OracleVMSDKWrapper) \
  "$abi/interface_calls.cpp" || fail "a member of the components' interface does not compile"
echo "interface_calls.cpp compiles against the installed headers"
unset PKG_CONFIG_PATH

step "the ABI against the baseline"
baseline="$here/abi/OracleVMSDKWrapper.abi.gz"
command -v abidiff >/dev/null || bash "$here/scripts/install-deps.sh" package
abidw --no-corpus-path --no-comp-dir-path --short-locs --no-show-locs --drop-private-types \
  --headers-dir "$prefix/include/OracleVMSDKWrapper" --out-file "$work/current.abi" "$library" ||
  fail "abidw cannot read $library"
# The baseline is kept in the repository: no path of the machine that made it.
! grep -q "path='/" "$work/current.abi" || fail "abidw wrote absolute paths into the ABI"
if [ "${OVM_ABI_RENEW:-0}" = 1 ]; then
  gzip -9n <"$work/current.abi" >"$baseline"
  echo "baseline renewed: abi/OracleVMSDKWrapper.abi.gz ($(sed -n "s/.* soname='\([^']*\)'.*/\1/p" \
    "$work/current.abi" | head -1))"
fi
[ -f "$baseline" ] || fail "no ABI baseline (abi/OracleVMSDKWrapper.abi.gz); OVM_ABI_RENEW=1 takes it"
gzip -dc "$baseline" >"$work/baseline.abi"
soname_of() { sed -n "s/.* soname='\([^']*\)'.*/\1/p" "$1" | head -1; }
provisional=0
[ -f "$here/abi/PROVISIONAL" ] && provisional=1
# The whole report, additions included; then the decision without the
# additions: abidiff counts a changed layout as an ABI change, not as an
# incompatible one, so any change left once additions are set aside breaks
# programs built against the baseline.
all=0
abidiff --no-show-locs "$work/baseline.abi" "$work/current.abi" >"$work/abidiff.txt" || all=$?
cat "$work/abidiff.txt"
status=0
abidiff --no-show-locs --no-added-syms "$work/baseline.abi" "$work/current.abi" >/dev/null ||
  status=$?
problem=""
if [ $(((status | all) & 3)) -ne 0 ]; then
  problem="abidiff failed (status $status)"
elif [ $((status & 12)) -ne 0 ]; then
  problem="an incompatible ABI change against the baseline (a member or signature changed or removed); raise OVM_SOVERSION and renew the baseline in the same commit"
elif [ "$(soname_of "$work/baseline.abi")" != "$(soname_of "$work/current.abi")" ]; then
  problem="the baseline is of $(soname_of "$work/baseline.abi"), the library $(soname_of "$work/current.abi"): renew the baseline"
fi
if [ -z "$problem" ]; then
  [ $((all & 4)) -ne 0 ] && echo "compatible ABI changes (additions) against the baseline"
  echo "ABI compatible with the baseline ($(soname_of "$work/baseline.abi"))"
elif [ "$provisional" = 1 ]; then
  echo "check-abi: $problem" >&2
  echo "check-abi: the baseline is provisional (abi/PROVISIONAL): reported, not failed" >&2
else
  fail "$problem"
fi
