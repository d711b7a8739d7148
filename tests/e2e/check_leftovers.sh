#!/bin/sh
# Runs after every test that starts a browser: no browser process and no
# temporary profile of ours may be left behind.
#
# A profile's name carries the process that owns it (vesmo-chrome-<pid>-...;
# earlier versions kept it in .vesmo-owner, written just after the folder).
# One whose owner is still alive belongs to a run in progress elsewhere on
# the machine (a parallel test run, a user's vesmo), not to this one: it is
# not a leftover, and neither is one of an earlier version that has no owner
# yet. Every process of this test run has ended by the time this check runs.
status=0

owner_alive() {
  owner=$(basename "$1" | sed -n 's/^vesmo-chrome-\([0-9][0-9]*\)-.*/\1/p')
  if [ -z "$owner" ]; then
    [ -e "$1/.vesmo-owner" ] || return 0
    owner=$(cat "$1/.vesmo-owner" 2>/dev/null || true)
  fi
  [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null
}

# A kept session's profile (<cache>/vesmo/sessioni/<name>/profilo) belongs
# to the run that holds <cache>/vesmo/sessioni/<name>.lock: its browser is a
# leftover once nobody holds the lock.
kept_owner_alive() {
  session=$(dirname "$1")
  lock="$(dirname "$session")/$(basename "$session").lock"
  [ -e "$lock" ] && ! flock -n "$lock" true 2>/dev/null
}

# The browser processes whose owner has ended, one line each.
orphans() {
  pgrep -af -- '--user-data-dir=[^ ]*(vesmo-chrome-|/vesmo/sessioni/)' | while IFS= read -r line; do
    dir=$(echo "$line" | sed -n 's/.*--user-data-dir=\([^ ]*vesmo-chrome-[^ ]*\).*/\1/p')
    if [ -n "$dir" ] && [ -d "$dir" ] && owner_alive "$dir"; then continue; fi
    kept=$(echo "$line" | sed -n 's/.*--user-data-dir=\([^ ]*\/vesmo\/sessioni\/[^ ]*\).*/\1/p')
    if [ -n "$kept" ] && kept_owner_alive "$kept"; then continue; fi
    echo "$line"
  done
}

left=$(orphans)
if [ -n "$left" ]; then
  # A browser is ended by a kill of its whole process group; on a busy
  # machine its helpers may still be on their way out when the run that
  # owned it has already ended (another test run's, too). Each is given up
  # to ten seconds to end before it counts.
  for pid in $(echo "$left" | cut -d' ' -f1); do
    timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || true
  done
  left=$(orphans)
  if [ -n "$left" ]; then
    echo "browser processes left behind:"
    echo "$left"
    status=1
  fi
fi
for d in /tmp "${TMPDIR:-/tmp}"; do
  for p in "$d"/vesmo-chrome-*; do
    [ -e "$p" ] || continue
    owner_alive "$p" && continue
    echo "temporary profile left behind: $p"
    status=1
  done
done
[ $status -eq 0 ] && echo "no browser and no profile left behind"
exit $status
