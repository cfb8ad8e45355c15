#!/usr/bin/env bash
# Installs, builds, starts the manager simulator in the background and tours
# it with ovmctl.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVM_BUILD_DIR:-$here/build}"

bash "$here/scripts/build.sh"

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

address=127.0.0.1
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/password"
"$build/tools/ovmsim" --listen "$address" --password-file "$work/password" \
  --cert-out "$work/manager.pem" >"$work/ovmsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening" "$work/ovmsim.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening" "$work/ovmsim.log" || { cat "$work/ovmsim.log"; exit 1; }

export OVM_HOST="$address" OVM_USER=admin
OVM_PASSWORD="$(cat "$work/password")"
export OVM_PASSWORD

run() {
  printf '\n$ ovmctl %s\n' "$*"
  "$build/tools/ovmctl" --ca-file "$work/manager.pem" "$@"
}

run manager show
