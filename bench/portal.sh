# The practice portal for the scripts that run vesmo against it (bench/*.sh,
# scripts/demo). Sourced, not run:
#
#   source "$(dirname "$0")/portal.sh"
#   tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX); remove_at_exit "$tmp"
#   start_portal "$build/fakeportal" "$tmp/origin" --invoices 20 ...
#
# start_portal <fakeportal> <origin file> [flags...] starts the portal on a
# port of the system's choosing with `flags`, waits for the origin it
# prints into <origin file> and sets $origin to it; it fails the script when
# the portal does not start. The portal ends when this script closes its
# standard input (--stdin-eof): stop_portal ends the last one started, and
# at exit every one still running ends and every folder given to
# remove_at_exit is removed. peak_rss measures a process's own peak memory.

portal_fds=()
portal_dirs=()

start_portal() {
  local program="$1" origin_file="$2" fd
  shift 2
  exec {fd}> >("$program" --port 0 --stdin-eof "$@" >"$origin_file")
  local pid=$!
  portal_fds+=("$fd")
  # Until it has printed its origin, or has ended without (a wrong flag).
  for _ in $(seq 200); do
    [[ -s "$origin_file" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  origin=$(head -n1 "$origin_file" 2>/dev/null || true)
  [[ -n "$origin" ]] || { echo "$(basename "$0"): the practice portal did not start" >&2; exit 1; }
}

stop_portal() {
  local last=$((${#portal_fds[@]} - 1)) fd
  ((last >= 0)) || return 0
  fd=${portal_fds[last]}
  exec {fd}>&-
  unset "portal_fds[$last]"
}

remove_at_exit() { portal_dirs+=("$@"); }

# peak_rss <pid>: sets $hwm to the peak resident memory (VmHWM, kB) of the
# process <pid>, read while it runs (the rusage of a waited process would
# include the browser it reaped), then waits for it: its exit status.
peak_rss() {
  local pid="$1" v
  hwm=0
  while kill -0 "$pid" 2>/dev/null; do
    v=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n "$v" ]] && hwm=$v
    sleep 0.05
  done
  wait "$pid"
}

portal_cleanup() {
  while ((${#portal_fds[@]} > 0)); do stop_portal; done
  ((${#portal_dirs[@]} == 0)) || rm -rf "${portal_dirs[@]}"
}
trap portal_cleanup EXIT
