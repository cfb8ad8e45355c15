#!/usr/bin/env bash
# Checks the library the way a consumer meets it: builds and installs it into
# a temporary prefix, checks that each installed header compiles on its own,
# the installed documents' links, the man pages of ovmctl and ovmsim and
# ovmctl's completion, builds ovmctl and ovmsim (tools/) and examples/
# against the installed CMake package (not the build tree), builds and runs
# a test program that embeds the installed simulator (COMPONENTS
# Simulator), compiles a program through
# pkg-config, builds a project that takes the library in with
# add_subdirectory, runs the example against the installed ovmsim, and builds
# the three .debs and checks their contents and dependencies; check-abi.sh
# checks the installed library as an agent links it (symbols, names, ABI).
# The library and tools are those of the test suite's build (build/, or
# $OVM_BUILD_DIR), brought up to date, when it is there; otherwise they are
# built without tests into the check's folder.
# Standalone and idempotent: everything else goes into a folder that is
# removed at the end (OVM_CHECK_KEEP=1 keeps it): check-install/ in the
# suite's build, so that the builds in it find their compiled files in the
# cache again, or a temporary folder. Exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# shellcheck source-path=SCRIPTDIR source=lib-sim.sh
. "$here/scripts/lib-sim.sh"
# shellcheck source-path=SCRIPTDIR source=lib-ccache.sh
. "$here/scripts/lib-ccache.sh"

bash "$here/scripts/install-deps.sh" package
ccache_use "$here"

suite="${OVM_BUILD_DIR:-$here/build}"
if [ -f "$suite/CMakeCache.txt" ]; then
  work="$suite/check-install"
  rm -rf "$work"
  mkdir "$work"
else
  suite=""
  work="$(mktemp -d)"
fi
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

build="${suite:-$work/build}"
prefix="$work/prefix"
jobs="${OVM_JOBS:-$(nproc)}"  # parallel build jobs
version="$(sed -n 's/^project(OracleVMSDKWrapper VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
[ -n "$version" ] || fail "no version in CMakeLists.txt"
soversion="$(sed -n 's/^set(OVM_SOVERSION \([0-9]*\))/\1/p' "$here/CMakeLists.txt")"
[ -n "$soversion" ] || fail "no OVM_SOVERSION in CMakeLists.txt"

if [ -n "$suite" ]; then
  step "bring the suite's build of $version up to date ($build)"
else
  step "configure and build $version (shared library, tools; no tests)"
  cmake -S "$here" -B "$build" -DOVM_WARNINGS_AS_ERRORS=ON -DOVM_BUILD_TESTS=OFF \
    -DOVM_BUILD_BENCH=OFF "${launcher_args[@]}" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "configure failed"; }
fi
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; fail "build failed"; }

step "install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "install failed"; }
(cd "$prefix" && find . -type f -o -type l | sort)
headers="$prefix/include/OracleVMSDKWrapper"
# The facade, the five components, the records and the facilities their
# headers name, and nothing else of the internals (the simulator's go to
# their own folder).
public="DebugLog.h FileUtil.h HttpTransport.h JsonUtil.h OracleVMConnection.h OracleVMDefs.h"
public="$public OracleVMErrorHandler.h OracleVMExport.h OracleVMJournal.h OracleVMLinks.h OracleVMOperations.h"
public="$public OracleVMOutcome.h"
public="$public OracleVMParser.h OracleVMQueries.h OracleVMRecords.h OracleVMSettings.h"
public="$public OracleVMWrapper.h RecordFolder.h Redaction.h SettingsStore.h StringUtil.h"
installed="$(cd "$headers" && find . -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ' |
  sed 's/ $//')"
[ "$installed" = "$public" ] || fail "installed headers are [$installed], not [$public]"
library="$(find "$prefix" -name "libOracleVMSDKWrapper.so.$version" -print -quit)"
[ -n "$library" ] || fail "no libOracleVMSDKWrapper.so.$version installed"
libdir="$(dirname "$library")"
soname="$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libOracleVMSDKWrapper.so.$soversion" ] || fail "SONAME is '$soname'"
echo "SONAME $soname"
[ -x "$prefix/bin/ovmctl" ] && [ -x "$prefix/bin/ovmsim" ] || fail "ovmctl or ovmsim not installed"
[ -f "$prefix/share/man/man1/ovmctl.1" ] || fail "no man page for ovmctl"
[ -f "$prefix/share/man/man1/ovmsim.1" ] || fail "no man page for ovmsim"
grep -q '^\.B \\-\\-job\\-ms N$' "$prefix/share/man/man1/ovmsim.1" ||
  fail "ovmsim's man page lacks its options"
[ -f "$prefix/share/bash-completion/completions/ovmctl" ] || fail "no bash completion for ovmctl"
bash -c ". '$prefix/share/bash-completion/completions/ovmctl' && complete -p ovmctl" ||
  fail "the completion does not load"
for header in Simulator.h Faults.h Jobs.h Inventory.h; do
  [ -f "$headers/ovmsim/$header" ] || fail "missing simulator header $header"
done

step "each installed header compiles on its own, from the installed tree"
for header in "$headers"/*.h "$headers"/ovmsim/*.h; do
  printf '#include <%s>\n' "${header#"$prefix/include/"}" >"$work/one-header.cpp"
  g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" \
    "$work/one-header.cpp" || fail "$(basename "$header") does not compile on its own"
done
echo "$(find "$headers" -name '*.h' | wc -l) headers compile alone"

step "the installed README's links lead to installed documents"
docdir="$prefix/share/doc/OracleVMSDKWrapper"
links=0
while read -r link; do
  [ -f "$docdir/$link" ] || fail "the installed README links to $link, which is not installed"
  links=$((links + 1))
done < <(grep -o '](\([^)#]*\.md\)' "$docdir/README.md" | sed 's/^](//')
[ "$links" -gt 0 ] || fail "no links found in the installed README"
for doc in "$docdir"/docs/*.md; do
  while read -r link; do
    [ -f "$docdir/docs/$link" ] || fail "$(basename "$doc") links to $link, which is not installed"
  done < <(grep -o '](\([^)#:]*\.md\)' "$doc" | sed 's/^](//')
done
echo "$links README links, and every link between the documents, found"
ctl_version="$("$prefix/bin/ovmctl" --version)"
echo "$ctl_version"
case "$ctl_version" in *"$version"*) ;; *) fail "ovmctl --version does not show $version" ;; esac

# build_against_prefix NAME SOURCE BUILD: configures and builds SOURCE
# against the installed CMake package only (not the build tree).
build_against_prefix() {
  local name="$1" source="$2" binary="$3" found
  cmake -S "$source" -B "$binary" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$binary.configure.log" ||
    { cat "$binary.configure.log"; fail "$name configure failed"; }
  found="$(sed -n 's/^OracleVMSDKWrapper_DIR:PATH=//p' "$binary/CMakeCache.txt")"
  case "$found" in "$prefix"/*) echo "package found in $found" ;;
    *) fail "$name found the package in '$found', not in the prefix" ;; esac
  cmake --build "$binary" -j "$jobs" >"$binary.build.log" 2>&1 ||
    { tail -50 "$binary.build.log"; fail "$name build failed"; }
}

step "build examples/ against the installed CMake package"
build_against_prefix example "$here/examples" "$work/example"

step "build ovmctl and ovmsim against the installed package (headers only, no source tree)"
build_against_prefix tools "$here/tools" "$work/tools"
# No include path of the build leads into the source tree's src/ or platform/.
! grep -rqs -- "-I$here/\(src\|platform\|sim\)" "$work/tools" ||
  fail "the tools' build reached into the source tree"
LD_LIBRARY_PATH="$libdir" "$work/tools/ovmctl" --version | grep -q "$version" ||
  fail "the ovmctl built from the installed tree does not show $version"
LD_LIBRARY_PATH="$libdir" "$work/tools/ovmctl" --sim -q vm list >/dev/null ||
  fail "the ovmctl built from the installed tree cannot list the simulator's VMs"
echo "ovmctl and ovmsim built from the installed tree"

step "embed the installed simulator in a test program (COMPONENTS Simulator)"
mkdir -p "$work/simtest"
cat >"$work/simtest/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(SimTest LANGUAGES CXX)
find_package(OracleVMSDKWrapper 0.1 REQUIRED COMPONENTS Simulator)
add_executable(simtest simtest.cpp)
target_link_libraries(simtest PRIVATE OracleVMSDKWrapper::OracleVMSDKWrapper
                      OracleVMSDKWrapper::ovmsim_core)
EOF
cat >"$work/simtest/simtest.cpp" <<'EOF'
// A test of an agent's own: the simulator in-process, the library against it.
#include <cstdio>
#include <fstream>
#include <vector>

#include <OracleVMSDKWrapper/OracleVMWrapper.h>
#include <OracleVMSDKWrapper/SettingsStore.h>
#include <OracleVMSDKWrapper/ovmsim/Simulator.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ovmsim::Options options;
  options.address = argv[1];
  options.password = "a-password";
  ovmsim::Simulator sim(options);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  sim.SetJobPolls(1);
  std::ofstream(argv[2]) << sim.CertificatePem();
  OracleVMSDKWrapper::SettingsStore::SetOverride("Morvant", "sOracleVMCACertFile", argv[2]);
  OracleVMSDKWrapper::COracleVMWrapper ovm;
  std::vector<OracleVMSDKWrapper::SVMInfoLib> vms;
  if (!ovm.Connect(argv[1], "admin", "a-password") ||
      !ovm.GetVMInfoList(vms, OracleVMSDKWrapper::VM_PROP_VM_DISK_LIST)) {
    return 1;
  }
  std::printf("%zu VMs, %zu requests\n", vms.size(), sim.Requests().size());
  return vms.size() == sim.inventory().Count("Vm") ? 0 : 1;
}
EOF
cmake -S "$work/simtest" -B "$work/simtest/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/simtest-configure.log" ||
  { cat "$work/simtest-configure.log"; fail "simulator test configure failed"; }
cmake --build "$work/simtest/build" -j "$jobs" >"$work/simtest-build.log" 2>&1 ||
  { tail -50 "$work/simtest-build.log"; fail "simulator test build failed"; }
"$work/simtest/build/simtest" "127.63.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))" \
  "$work/simtest/ca.pem" ||
  fail "the embedded simulator test failed"

step "compile and run a program through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion OracleVMSDKWrapper)" = "$version" ] || fail "pkg-config version"
pkg-config --cflags --libs OracleVMSDKWrapper
printf '%s\n' '#include <OracleVMSDKWrapper/OracleVMWrapper.h>' \
  'int main() { return OracleVMSDKWrapper::COracleVMWrapper().CheckConnection() ? 0 : 1; }' \
  >"$work/pc.cpp"
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror "$work/pc.cpp" -o "$work/pc" \
  $(pkg-config --cflags --libs OracleVMSDKWrapper) -Wl,-rpath,"$libdir" ||
  fail "pkg-config program does not build"
"$work/pc" || fail "pkg-config program failed"
unset PKG_CONFIG_PATH

# ---- The library as an agent links it: its symbols, an agent's own names
# and headers beside ours, the components' interface, the ABI (check-abi.sh).
bash "$here/scripts/check-abi.sh" "$prefix" "$work" || fail "the ABI checks failed"
# ---- end of the ABI checks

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
# With the simulator library asked for, a parent's tests can link it.
mkdir -p "$work/parent-sim"
cat >"$work/parent-sim/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(ParentSim LANGUAGES CXX)
set(OVM_BUILD_SIMULATOR ON CACHE BOOL "")
add_subdirectory("$here" ovm)
add_executable(app "$work/pc.cpp")
target_link_libraries(app PRIVATE OracleVMSDKWrapper::OracleVMSDKWrapper
                      OracleVMSDKWrapper::ovmsim_core)
EOF
cmake -S "$work/parent-sim" -B "$work/parent-sim/build" >"$work/parent-sim-configure.log" ||
  { cat "$work/parent-sim-configure.log"; fail "subproject with the simulator does not configure"; }
targets="$(cmake --build "$work/parent-sim/build" --target help)"
grep -qw ovmsim_core <<<"$targets" || fail "OVM_BUILD_SIMULATOR gives no ovmsim_core"
! grep -qw ovmctl <<<"$targets" || fail "OVM_BUILD_SIMULATOR builds ovmctl too"
echo "subproject with OVM_BUILD_SIMULATOR: the library and ovmsim_core"

step "run the example against the installed ovmsim"
sim_password
# A free address of its own, so that another check on the machine does not meet it.
sim_start_anywhere "$prefix/bin/ovmsim" 127.61
OVM_PASSWORD="$(cat "$work/password")" OVM_LOG_FILE="$work/library.log" \
  "$work/example/agent_example" "$address" admin "$work/manager.pem" ||
  { tail -20 "$work/library.log" 2>/dev/null; fail "the example failed against ovmsim"; }
sim_stop

step "build the .debs and check them"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
# deb_of NAME: the package file of that name.
deb_of() { find "$work/package" -maxdepth 1 -name "${1}_*.deb" -print -quit; }
# deb_has NAME PATH...: each path is in the package.
deb_has() {
  local deb
  deb="$(deb_of "$1")"
  [ -n "$deb" ] || fail "no $1 package made"
  shift
  dpkg-deb --contents "$deb" >"$work/deb-contents.txt"
  for wanted in "$@"; do
    grep -q -- "$wanted" "$work/deb-contents.txt" || fail "$(basename "$deb") lacks $wanted"
  done
}
runtime="liboraclevmsdkwrapper$soversion"
for name in "$runtime" liboraclevmsdkwrapper-dev oraclevmsdkwrapper-tools; do
  deb="$(deb_of "$name")"
  [ -n "$deb" ] || fail "no $name package made"
  basename "$deb"
  dpkg-deb --field "$deb" Package Version Section Depends
  [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "$name has another version"
  dpkg-deb --contents "$deb" | awk '{ print "  " $NF }'
done
deb_has "$runtime" "libOracleVMSDKWrapper.so.$version"
deb_has liboraclevmsdkwrapper-dev "include/OracleVMSDKWrapper/OracleVMWrapper.h" \
  "include/OracleVMSDKWrapper/ovmsim/Simulator.h" "pkgconfig/OracleVMSDKWrapper.pc" \
  "cmake/OracleVMSDKWrapper/OracleVMSDKWrapperConfig.cmake" "libovmsim_core.a" \
  "libOracleVMSDKWrapper.so -> " "doc/OracleVMSDKWrapper/README.md" \
  "doc/OracleVMSDKWrapper/docs/getting-started.md"
deb_has oraclevmsdkwrapper-tools "bin/ovmctl" "bin/ovmsim" "man/man1/ovmctl.1" \
  "man/man1/ovmsim.1" \
  "bash-completion/completions/ovmctl"
! dpkg-deb --contents "$(deb_of "$runtime")" | grep -q "include/" ||
  fail "the runtime package holds headers"
dev_depends="$(dpkg-deb --field "$(deb_of liboraclevmsdkwrapper-dev)" Depends)"
for wanted in "$runtime (= $version)" libcurl4-openssl-dev libssl-dev libboost-json1.81-dev; do
  case "$dev_depends" in *"$wanted"*) ;; *) fail "the -dev package does not depend on $wanted" ;; esac
done
[ "$(dpkg-deb --field "$(deb_of "$runtime")" Recommends)" = ca-certificates ] ||
  fail "the runtime package does not recommend ca-certificates"
case "$(dpkg-deb --field "$(deb_of oraclevmsdkwrapper-tools)" Depends)" in
  *"$runtime"*) ;; *) fail "the tools do not depend on $runtime" ;;
esac

step "all install checks passed"
