#!/usr/bin/env bash
# Installs the Debian 12 packages one purpose needs, or every purpose:
#
#   install-deps.sh [demo] [test] [fuzz] [package] [bench] [check] [sim] [fresh]
#                                  (none: all but fresh)
#
#   demo     the library, ovmctl and ovmsim
#   test     the test suite and the format check (adds to demo)
#   fuzz     the libFuzzer targets and the sanitizer builds (adds to demo)
#   package  the .deb and the install and ABI checks (adds to demo)
#   bench    the benchmarks (adds to demo)
#   check    the checks that follow the documents in a clone (adds to demo)
#   sim      steering ovmsim from the shell, as docs/simulator.md does (adds to demo)
#   fresh    bootstrapping a Debian root for the fresh-machine check (adds to demo)
#
# ccache keeps what the scripts' builds compiled (scripts/lib-ccache.sh).
# ca-certificates is the system's certificate store, which libcurl opens on
# every TLS connection (a lone recommendation of libcurl's, which
# --no-install-recommends leaves out).
#
# Idempotent: apt-get runs only when a package is missing, and says little;
# its full output goes to a log that is shown when it fails.
set -euo pipefail

demo=(cmake g++ make pkg-config libcurl4-openssl-dev libssl-dev ca-certificates
  libboost1.81-dev libboost-json1.81-dev libcpp-httplib-dev libre2-dev zlib1g-dev ccache)
test=(libgtest-dev libgmock-dev clang-format)
fuzz=(clang-14 libclang-rt-14-dev)
package=(dpkg-dev file abigail-tools) # cpack's shared-library dependencies; abidw, abidiff
bench=(libbenchmark-dev time) # time: the peak RSS and CPU of a benchmark round
check=(git)
sim=(curl)
fresh=(debootstrap)

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(test fuzz package bench check sim)
packages=("${demo[@]}")
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    demo) ;;
    test) packages+=("${test[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    package) packages+=("${package[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    check) packages+=("${check[@]}") ;;
    sim) packages+=("${sim[@]}") ;;
    fresh) packages+=("${fresh[@]}") ;;
    *)
      echo "install-deps.sh: unknown purpose '$purpose' (demo, test, fuzz, package, bench, check, sim, fresh)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "Installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
log="$(mktemp)"
if ! { $sudo apt-get update -qq &&
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "install-deps.sh: apt-get failed" >&2
  exit 1
fi
rm -f "$log"
