#!/usr/bin/env bash
# Reads a generated site of many VMs (default 10,000) with every ovmctl list,
# show and tree command, checks the list commands' counts against the seed,
# and prints each command's wall time and peak memory. Not part of the test
# suite: it takes a few minutes.
#   scripts/scale.sh [VMS] [extra ovmsim options, e.g. --latency-ms 20]
#   OVM_BUILD_DIR  the build to use (default build/; built when missing)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVM_BUILD_DIR:-$here/build}"
vms="${1:-10000}"
shift || true

# shellcheck source-path=SCRIPTDIR source=lib-sim.sh
. "$here/scripts/lib-sim.sh"

[ -x "$build/tools/ovmctl" ] || bash "$here/scripts/build.sh"

sim_workdir

# The seed only gives the counts to check: the simulator makes the same site
# itself (--site), since a seed of 30,000 VMs is larger than a seed file it reads.
"$build/tools/ovmsim" --generate-seed "$vms" >"$work/seed.json"
sim_password
sim_start_anywhere "$build/tools/ovmsim" 127.43 --site "$vms" "$@"
OVM_PASSWORD="$(cat "$work/password")"
export OVM_PASSWORD
# The kept session's file goes with the work folder.
export XDG_CACHE_HOME="$work/cache"

ctl() { "$build/tools/ovmctl" --host "$address" --ca-file "$work/manager.pem" "$@"; }

# How many objects of a type the seed holds.
seeded() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])).get(sys.argv[2], [])))' "$work/seed.json" "$1"; }
# How many elements the JSON list on standard input holds.
counted() { python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }

failed=0
check() {  # check WHAT EXPECTED GOT
  if [ "$2" != "$3" ]; then
    echo "MISMATCH: $1: the seed has $2, ovmctl shows $3" >&2
    failed=1
  fi
}
check "vm list" "$(seeded Vm)" "$(ctl --json vm list | counted)"
check "server list" "$(seeded Server)" "$(ctl --json server list | counted)"
check "pool list" "$(seeded ServerPool)" "$(ctl --json pool list | counted)"
check "repo list" "$(seeded Repository)" "$(ctl --json repo list | counted)"
check "network list" "$(seeded Network)" "$(ctl --json network list | counted)"

disk_id="$(ctl --json disk list --vm vm00100 | python3 -c 'import json,sys; print(json.load(sys.stdin)["virtualDisks"][0]["id"]["value"])')"
fs_name="$(ctl --json fs list | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["id"]["name"] or "")')"

printf '%-58s %9s %12s %12s\n' "command ($vms VMs)" "seconds" "peak RSS MB" "output KB"
run() {
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$build/tools/ovmctl" --host "$address" \
    --ca-file "$work/manager.pem" "$@" >"$work/out" 2>"$work/err" || status=$?
  read -r seconds rss_kb <"$work/time"
  printf '%-58s %9s %12s %12s\n' "ovmctl $*" "$seconds" "$((rss_kb / 1024))" \
    "$(($(wc -c <"$work/out") / 1024))"
  if [ "$status" -ne 0 ]; then
    echo "FAILED (exit $status): $(head -c 500 "$work/err")" >&2
    failed=1
  fi
}
run tree
run pool list
run pool show pool01 --servers --vms
run server list
run server show ovs0001 --repos
run vm list
run vm list --details
run --json vm list --details
run vm show vm00100 --disks --nics --server-version
run repo list
run repo show repo01 --vms
run fs list
[ -n "$fs_name" ] && run fs show "$fs_name"
run network list
run network show vm-net
run disk list --repo repo01
run disk list --vm vm00100
run disk show "$disk_id"
run nic list --vm vm00100
run manager show
exit "$failed"
