# shellcheck shell=bash disable=SC2034  # launcher_args is the caller's
# Puts ccache in front of every compiler the calling script's CMake builds
# use. Sourced; ccache_use SOURCE_ROOT. Without ccache (not installed yet) it
# does nothing and the builds compile as before.
#
# The cache lives in one fixed folder per user, outside any clone, so that
# a fresh clone (as CI makes for every run) starts from what the last one
# compiled: $CCACHE_DIR when set, otherwise ~/.cache/ccache (XDG_CACHE_HOME
# when set). scripts/check-fresh-root.sh binds it into the fresh root.
#
# Paths under the source root are hashed relative to it (base_dir), and the
# build folder is left out of the hash, so that two clones in different
# places share their results: a clone in /tmp and the fresh root's
# /root/src compile to the same entries.

# ccache_use SOURCE_ROOT: sets the environment, and launcher_args, the
# configure arguments that name the launcher (also in a build folder
# configured before ccache was there).
launcher_args=()
ccache_use() {
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
  export CCACHE_BASEDIR="$1"
  export CCACHE_NOHASHDIR=1
  # Also read by CMake when a build folder is configured for the first
  # time, as the commands of docs/getting-started.md do.
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  launcher_args=(-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER")
  mkdir -p "$CCACHE_DIR"
}
