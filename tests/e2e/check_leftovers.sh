#!/bin/sh
# Runs after every test that starts a browser: no browser process and no
# temporary profile of ours may be left.
status=0
procs=$(pgrep -af -- '--user-data-dir=[^ ]*vesmo-chrome-' || true)
if [ -n "$procs" ]; then
  echo "browser processes left behind:"
  echo "$procs"
  status=1
fi
for d in /tmp "${TMPDIR:-/tmp}"; do
  for p in "$d"/vesmo-chrome-*; do
    if [ -e "$p" ]; then
      echo "temporary profile left behind: $p"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "no browser and no profile left behind"
exit $status
