#!/usr/bin/env bash
# Checks the library the way a consumer meets it: builds and installs it into
# a temporary prefix, builds examples/ against the installed CMake package
# (not the build tree), compiles a program through pkg-config, builds a
# project that takes the library in with add_subdirectory, runs the example
# against the installed ovmsim, and builds the .deb and lists it.
# Standalone and idempotent: everything goes into a temporary folder that is
# removed at the end (OVM_CHECK_KEEP=1 keeps it). Exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# shellcheck source-path=SCRIPTDIR source=lib-sim.sh
. "$here/scripts/lib-sim.sh"

bash "$here/scripts/install-deps.sh" package

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  sim_stop
  if [ "${OVM_CHECK_KEEP:-0}" = 1 ]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "check-install: $*" >&2
  exit 1
}

build="$work/build"
prefix="$work/prefix"
jobs="$(nproc)"
version="$(sed -n 's/^project(OracleVMSDKWrapper VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
[ -n "$version" ] || fail "no version in CMakeLists.txt"

step "configure and build $version (shared library, tools; no tests)"
cmake -S "$here" -B "$build" -DOVM_WARNINGS_AS_ERRORS=ON -DOVM_BUILD_TESTS=OFF \
  -DOVM_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure failed"; }
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; fail "build failed"; }

step "install into a temporary prefix"
cmake --install "$build" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
(cd "$prefix" && find . -type f -o -type l | sort)
headers="$prefix/include/OracleVMSDKWrapper"
for header in OracleVMWrapper.h OracleVMDefs.h OracleVMParser.h DebugLog.h SettingsStore.h \
  JsonUtil.h HttpTransport.h; do
  [ -f "$headers/$header" ] || fail "missing header $header"
done
library="$(find "$prefix" -name "libOracleVMSDKWrapper.so.$version" -print -quit)"
[ -n "$library" ] || fail "no libOracleVMSDKWrapper.so.$version installed"
libdir="$(dirname "$library")"
soname="$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libOracleVMSDKWrapper.so.${version%%.*}" ] || fail "SONAME is '$soname'"
echo "SONAME $soname"
[ -x "$prefix/bin/ovmctl" ] && [ -x "$prefix/bin/ovmsim" ] || fail "ovmctl or ovmsim not installed"
ctl_version="$("$prefix/bin/ovmctl" --version)"
echo "$ctl_version"
case "$ctl_version" in *"$version"*) ;; *) fail "ovmctl --version does not show $version" ;; esac

step "build examples/ against the installed CMake package"
cmake -S "$here/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/example-configure.log" ||
  { cat "$work/example-configure.log"; fail "example configure failed"; }
found="$(sed -n 's/^OracleVMSDKWrapper_DIR:PATH=//p' "$work/example/CMakeCache.txt")"
case "$found" in "$prefix"/*) echo "package found in $found" ;;
  *) fail "example found the package in '$found', not in the prefix" ;; esac
cmake --build "$work/example" -j "$jobs" >"$work/example-build.log" 2>&1 ||
  { cat "$work/example-build.log"; fail "example build failed"; }

step "compile and run a program through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion OracleVMSDKWrapper)" = "$version" ] || fail "pkg-config version"
pkg-config --cflags --libs OracleVMSDKWrapper
printf '%s\n' '#include "OracleVMWrapper.h"' \
  'int main() { return OracleVMSDKWrapper::COracleVMWrapper().CheckConnection() ? 0 : 1; }' \
  >"$work/pc.cpp"
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror "$work/pc.cpp" -o "$work/pc" \
  $(pkg-config --cflags --libs OracleVMSDKWrapper) -Wl,-rpath,"$libdir" ||
  fail "pkg-config program does not build"
"$work/pc" || fail "pkg-config program failed"
unset PKG_CONFIG_PATH

step "take the library in with add_subdirectory"
mkdir -p "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES CXX)
add_subdirectory("$here" ovm)
add_executable(app "$work/pc.cpp")
target_link_libraries(app PRIVATE OracleVMSDKWrapper::OracleVMSDKWrapper)
EOF
cmake -S "$work/parent" -B "$work/parent/build" >"$work/parent-configure.log" ||
  { cat "$work/parent-configure.log"; fail "subproject configure failed"; }
cmake --build "$work/parent/build" -j "$jobs" >"$work/parent-build.log" 2>&1 ||
  { tail -50 "$work/parent-build.log"; fail "subproject build failed"; }
"$work/parent/build/app" || fail "subproject program failed"
targets="$(cmake --build "$work/parent/build" --target help)"
for unwanted in ovmctl ovmsim ovmsim_core; do
  ! grep -qw "$unwanted" <<<"$targets" || fail "subproject build has target $unwanted"
done
echo "subproject build: library only"

step "run the example against the installed ovmsim"
address=127.61.0.1
sim_password
sim_start "$prefix/bin/ovmsim" "$address" || { cat "$work/ovmsim.log"; fail "ovmsim did not start"; }
OVM_PASSWORD="$(cat "$work/password")" OVM_LOG_FILE="$work/library.log" \
  "$work/example/agent_example" "$address" admin "$work/manager.pem" ||
  { tail -20 "$work/library.log" 2>/dev/null; fail "the example failed against ovmsim"; }
sim_stop

step "build the .deb and list it"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$(find "$work/package" -maxdepth 1 -name '*.deb' -print -quit)"
[ -n "$deb" ] || fail "no .deb made"
echo "$(basename "$deb")"
dpkg-deb --field "$deb" Package Version Depends
dpkg-deb --contents "$deb" >"$work/deb-contents.txt"
cat "$work/deb-contents.txt"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the .deb has another version"
for wanted in "include/OracleVMSDKWrapper/OracleVMWrapper.h" "libOracleVMSDKWrapper.so.$version" \
  "pkgconfig/OracleVMSDKWrapper.pc" "cmake/OracleVMSDKWrapper/OracleVMSDKWrapperConfig.cmake" \
  "bin/ovmctl" "bin/ovmsim"; do
  grep -q "$wanted" "$work/deb-contents.txt" || fail "the .deb lacks $wanted"
done

step "all install checks passed"
