#!/usr/bin/env bash
# Installs, builds, starts the manager simulator in the background with its
# default site and tours it with ovmctl: the inventory, a new disk mapped to
# a VM, a VM powered on and shut down, a clone with one disk left out, and
# the clone deleted with its disks. Every run starts a fresh simulator, so
# the tour can be run again and again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVM_BUILD_DIR:-$here/build}"

# shellcheck source-path=SCRIPTDIR source=lib-sim.sh
. "$here/scripts/lib-sim.sh"
# shellcheck source-path=SCRIPTDIR source=lib-ccache.sh
. "$here/scripts/lib-ccache.sh"

# Only what the demo needs: the library and the tools, no tests or benchmarks.
echo "Installing what the demo needs and building the library and tools into $build"
bash "$here/scripts/install-deps.sh" demo
ccache_use "$here"
mkdir -p "$build"
if ! { cmake -S "$here" -B "$build" -DOVM_BUILD_TESTS=OFF -DOVM_BUILD_BENCH=OFF \
  "${launcher_args[@]}" &&
  cmake --build "$build" -j "$(nproc)" --target ovmctl ovmsim; } >"$build/demo-build.log" 2>&1; then
  tail -40 "$build/demo-build.log" >&2
  echo "The build failed; its whole output is in $build/demo-build.log" >&2
  exit 1
fi
echo "Built $build/tools/ovmctl and $build/tools/ovmsim"

sim_workdir

# The password lives in a file and the environment, never on a command line.
sim_password

# A loopback address of its own, so that a test run or another demo on this
# machine does not stand in the way; another one is tried when it is taken.
sim_start_anywhere "$build/tools/ovmsim" 127.42
cat "$work/ovmsim.log"

export OVM_HOST="$address" OVM_USER=admin
OVM_PASSWORD="$(cat "$work/password")"
export OVM_PASSWORD

# The simulator's jobs end within a second: poll every second.
ovmctl=("$build/tools/ovmctl" --ca-file "$work/manager.pem" --poll-secs 1)

run() {
  printf '\n$ ovmctl %s\n' "$*"
  "${ovmctl[@]}" "$@"
}

run manager show
run tree
run vm list

# A new disk, mapped to a stopped VM; its id comes from the create's output.
run disk create --repo repo-lab --name demo-data --size 10G --sparse | tee "$work/disk.txt"
disk_id="$(awk '$1 == "Id:" { print $2; exit }' "$work/disk.txt")"
run disk map "$disk_id" --vm lab-test2
run disk list --vm lab-test2

run vm start lab-test2
run vm show lab-test2
run vm shutdown lab-test2

# lab-build has a system and a data disk: the clone leaves the data disk out.
run vm clone lab-build --name lab-build-copy --exclude-disk lab-build-data1
run vm delete lab-build-copy --with-disks
run vm list

printf '\nThe tour is over; stopping the simulator.\n'
printf '\novmctl and ovmsim are in %s. Next, try:\n  %s --sim tree\n' \
  "$build/tools" "${build#"$PWD"/}/tools/ovmctl"
