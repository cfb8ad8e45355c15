#!/usr/bin/env bash
# Keeps the README's promise on a fresh machine: bootstraps a minimal Debian
# 12 root (debootstrap's minbase, from the Debian mirror this machine's apt
# uses), puts a clean clone of HEAD into it (at this checkout's path) and
# runs there, as root, exactly the README's two commands, then
# docs/getting-started.md through
# scripts/check-getting-started.sh. Nothing but what the project's own
# scripts install is there: no certificates, no curl, no sudo, no man.
# The root shares this machine's network (the tests bind 127.x.y.z
# addresses on loopback); /proc, /dev, /dev/pts and /sys are mounted into it
# and unmounted at exit, and so is this machine's compiler cache (see
# scripts/lib-ccache.sh), at the place the root's builds look for it: what
# is checked here is the install steps and the commands, not what the
# compiler makes of the same sources again. Needs root. OVM_CHECK_KEEP=1
# keeps the root (its mounts are undone all the same).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source-path=SCRIPTDIR source=lib-ccache.sh
. "$here/scripts/lib-ccache.sh"

fail() {
  echo "check-fresh-root: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "bootstrapping a root needs root"
bash "$here/scripts/install-deps.sh" fresh
ccache_use "$here"

# The first Debian mirror of the machine's apt sources that serves bookworm
# itself (not its security or updates suite), in either of apt's formats.
mirror_of_apt() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       if ($(i + 1) == "bookworm") { print $i; exit } }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822 stanzas, separated by blank lines.
    awk 'function flush() { if (deb && uri != "" && suites ~ /(^| )bookworm( |$)/) { print uri; exit }
                            deb = 0; uri = ""; suites = "" }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
         /^URIs:/ { uri = $2 }
         /^Suites:/ { $1 = ""; suites = $0 " " }
         /^Enabled:[ \t]*no/ { deb = 0 }
         END { flush() }' "$file"
  done
}
mirror="$(mirror_of_apt | head -1)"
[ -n "$mirror" ] || fail "no Debian bookworm mirror in the machine's apt sources"
case "$mirror" in http://* | https://*) ;; *) fail "the apt mirror '$mirror' is not an http(s) address" ;; esac

root="$(mktemp -d)"
bootlog="$(mktemp)"
case "$root$here" in *[[:space:]\']*) fail "the folders '$root' or '$here' hold a blank or a quote" ;; esac
mounted=()
cleanup() {
  local i proc
  # Whatever the runs left behind in the root (a simulator, a test) ends
  # first, or its mounts could not be undone.
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" != "$root" ] || kill -9 "${proc#/proc/}" 2>/dev/null || true
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
  done
  # Never remove a tree with anything of the machine still mounted in it.
  if grep -q " $root/" /proc/mounts; then
    echo "check-fresh-root: $root still has mounts; left in place" >&2
  elif [ "${OVM_CHECK_KEEP:-0}" = 1 ]; then
    echo "kept $root"
  else
    rm -rf --one-file-system "$root"
  fi
  rm -f "$bootlog"
}
trap cleanup EXIT

start=$SECONDS
step() { printf '\n== [%4ds] %s\n' "$((SECONDS - start))" "$*"; }

step "bootstrap a minimal Debian 12 root from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$bootlog" 2>&1 ||
  { tail -30 "$bootlog"; fail "debootstrap failed"; }
# Name resolution as the machine has it, so that apt reaches the mirror.
cp /etc/resolv.conf "$root/etc/resolv.conf"

# /dev is bound as a slave, so that nothing mounted or unmounted below it
# here reaches the machine's own /dev.
# Each mount is recorded before anything else is done to it, so that the
# clean-up undoes it whatever fails next.
# The root's builds run as root with HOME=/root: its cache is
# /root/.cache/ccache.
targets=(proc sys dev dev/pts)
if [ -n "${CCACHE_DIR:-}" ]; then
  mkdir -p "$root/root/.cache/ccache"
  targets+=(root/.cache/ccache)
fi
for target in "${targets[@]}"; do
  case "$target" in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sysfs "$root/sys" ;;
    dev) mount --bind /dev "$root/dev" ;;
    dev/pts) mount --bind /dev/pts "$root/dev/pts" ;;
    root/.cache/ccache) mount --bind "$CCACHE_DIR" "$root/$target" ;;
  esac
  mounted+=("$root/$target")
  [ "$target" != dev ] || mount --make-rslave "$root/dev"
done

# The clone sits where this checkout does, so that the paths the tests
# are built with (their programs' and data's) are the same and the cache
# serves every file.
step "a clean clone of HEAD in $here"
git clone --quiet --no-local "$here" "$root$here"
git -C "$root$here" log -1 --format='%h %s'

# in_root COMMAND: runs COMMAND in the clone, as a root login would, with
# nothing of this machine's environment.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd '$here' && $1"
}

step "the README's first command: bash scripts/demo.sh"
in_root "bash scripts/demo.sh" >"$root/demo.log" 2>&1 ||
  { tail -40 "$root/demo.log"; fail "bash scripts/demo.sh failed in the fresh root"; }
tail -3 "$root/demo.log"

# The install steps and the command are what a fresh machine checks; the
# reruns under the simulator's variants ran on the host already.
step "the README's second command: bash scripts/test.sh (the variant reruns left out)"
in_root "OVM_TEST_EXCLUDE_LABEL=variants bash scripts/test.sh" >"$root/test.log" 2>&1 ||
  { grep -E 'Failed|\*\*\*' "$root/test.log" | tail -40; tail -20 "$root/test.log"
    fail "bash scripts/test.sh failed in the fresh root"; }
grep -E 'tests passed|tests failed' "$root/test.log"

step "docs/getting-started.md, followed literally"
in_root "bash scripts/check-getting-started.sh" >"$root/getting-started.log" 2>&1 ||
  { tail -40 "$root/getting-started.log"; fail "getting-started failed in the fresh root"; }
tail -1 "$root/getting-started.log"

step "a fresh Debian 12 root runs the README and getting-started"
