# shellcheck shell=bash disable=SC2154  # work is the caller's
# Runs an ovmsim in the background for the scripts that need one. Sourced;
# the caller calls sim_workdir, or sets work (its temporary folder) and
# sim_pid="" itself and calls sim_stop from its exit trap. The password lives in "$work/password", the
# simulator's certificate goes to "$work/manager.pem" and its output to
# "$work/ovmsim.log".

# sim_workdir: a temporary folder in work, removed with the simulator at exit.
sim_workdir() {
  work="$(mktemp -d)"
  sim_pid=""
  trap 'sim_stop; rm -rf "$work"' EXIT
}

# A fresh password, readable by this user only.
sim_password() {
  (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/password")
}

# sim_start OVMSIM ADDRESS [OPTION...]: true once it listens (a big seed may
# take a while to load); otherwise false, stopped.
sim_start() {
  "$1" --listen "$2" --password-file "$work/password" \
    --cert-out "$work/manager.pem" "${@:3}" >"$work/ovmsim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 1200); do
    grep -q "listening" "$work/ovmsim.log" 2>/dev/null && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  sim_stop
  return 1
}

# sim_start_anywhere OVMSIM PREFIX [OPTION...]: starts on a free address
# PREFIX.x.y (e.g. 127.42), tried up to five times, so that another program
# on the machine does not stand in the way; sets address. Exits with the
# simulator's output when none started.
sim_start_anywhere() {
  local ovmsim="$1" prefix="$2"
  shift 2
  for _ in 1 2 3 4 5; do
    address="$prefix.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"
    sim_start "$ovmsim" "$address" "$@" && return 0
  done
  echo "ovmsim did not start:" >&2
  cat "$work/ovmsim.log" >&2
  exit 1
}

sim_stop() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
