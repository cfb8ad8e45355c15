#!/usr/bin/env bash
# Follows docs/getting-started.md literally, as a new user would: in a fresh
# clone, runs every ```sh block of the document in order in one shell (HOME
# is a temporary folder, so "~/ovm" is a prefix of its own), with the
# ```cpp block saved as first.cpp. Only the loopback address is changed, so
# that runs on one machine do not meet. Fails when a command fails, when the
# first program prints anything on standard error, or when its output lacks
# the default site's VMs. OVM_CHECK_KEEP=1 keeps the temporary folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
doc="$here/docs/getting-started.md"

# shellcheck source-path=SCRIPTDIR source=lib-ccache.sh
. "$here/scripts/lib-ccache.sh"

# git, for the clone; the document installs the rest itself.
bash "$here/scripts/install-deps.sh" check

work="$(mktemp -d)"
cleanup() {
  # The document's own `kill %1` ends the simulator; this is for a failure.
  if [ -f "$work/ovmsim.pid" ]; then kill "$(cat "$work/ovmsim.pid")" 2>/dev/null || true; fi
  if [ "${OVM_CHECK_KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "check-getting-started: $*" >&2
  exit 1
}

git clone --quiet "$here" "$work/clone"
# The document's builds go through the user's compiler cache (its folder
# taken before HOME changes), with paths relative to the clone.
ccache_use "$work/clone"
mkdir -p "$work/home"
address="127.62.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"

# The blocks, in the document's order; the first C++ block is the program.
awk '/^```cpp$/ && !done { on = 1; next } on && /^```$/ { on = 0; done = 1 } on' "$doc" \
  >"$work/clone/first.cpp"
[ -s "$work/clone/first.cpp" ] || fail "no C++ block in the document"
{
  echo 'set -euo pipefail'
  awk '/^```sh$/ { on = 1; next } on && /^```$/ { on = 0; print ""; next } on' "$doc" |
    sed "s/127\.0\.0\.1/$address/g"
} >"$work/steps.sh"
# The simulator's pid, for the clean-up when a later step fails (expanded
# when the steps run, not here).
# shellcheck disable=SC2016
sed -i 's|^\(ovmsim .*\) &$|\1 \& echo $! > "$OVM_CHECK_WORK/ovmsim.pid"|' "$work/steps.sh"
grep -q 'ovmsim.pid' "$work/steps.sh" || fail "the document starts no simulator in the background"
grep -q '^\./first$' "$work/steps.sh" || fail "the document does not run ./first"
# The first program's output is kept apart to be checked.
# shellcheck disable=SC2016
sed -i 's|^\./first$|./first >"$OVM_CHECK_WORK/first.out" 2>"$OVM_CHECK_WORK/first.err"|' \
  "$work/steps.sh"

echo "== following docs/getting-started.md in a fresh clone ($work)"
(cd "$work/clone" && env -u OVM_LOG_LEVEL -u OVM_LOG_FILE -u OVM_SETTINGS_FILE \
  HOME="$work/home" OVM_CHECK_WORK="$work" timeout 1200 bash "$work/steps.sh") \
  >"$work/steps.log" 2>&1 || { tail -40 "$work/steps.log"; fail "a step of the document failed"; }

cat "$work/first.out"
[ ! -s "$work/first.err" ] || { cat "$work/first.err"; fail "first printed on standard error"; }
grep -q '^manager ' "$work/first.out" || fail "first did not print the manager's version"
[ "$(grep -c ' disks$' "$work/first.out")" -eq 14 ] || fail "first did not list the fourteen VMs"
grep -q 'Pool pool-prod' "$work/steps.log" || fail "ovmctl tree did not show the site"
[ -x "$work/home/ovm/bin/ovmctl" ] || fail "ovmctl is not in the prefix"
echo "== getting-started followed literally: every step worked"
