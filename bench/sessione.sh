#!/usr/bin/env bash
# What a kept session (--sessione) saves, against the practice portal, all
# measured in the same run (medians over interleaved runs, hyperfine, no
# shell in between):
#
#   vesmo utenza, fresh sign-in     every run signs in (no kept session)
#   vesmo utenza, kept session      a live kept session: no sign-in
#                                   goal: at most 0.5 x the fresh one
#   floor                           Chromium starting headless on a kept
#                                   profile and loading one page of the
#                                   portal (the signed-in page)
#   vesmo login, kept session       goal: at most the floor (Chrome's start
#                                   plus one page load)
#
# The portal answers every request after --latency-ms (default 0; a real
# portal is some tens of milliseconds away: try 50).
# Usage: bench/sessione.sh <build dir> [runs] [latency ms]
#
# Last figures (18/12/2026, 2 cores, nothing else running; medians of 10):
#                        0 ms    50 ms
#   floor                2.043   2.005 s
#   utenza, fresh        3.331   3.144 s
#   utenza, kept         2.615   2.612 s   kept / fresh 0.79, 0.83
#   login, kept          1.586   1.665 s   0.46 s and 0.34 s under the floor
# The kept utenza cannot reach half the fresh one here: half is 1.67 s and
# 1.57 s, under the floor itself (Chromium's start and one page, 2.0 s),
# and the kept run still chooses the working user (about 1 s, the same in
# both). What a kept session saves is the sign-in: 0.5-0.7 s on the
# practice portal; with the real portal's slower sign-in the ratio falls.
set -euo pipefail
build=${1:-build/default}
runs=${2:-10}
latency=${3:-0}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
for f in "$bin" "$portal"; do
  [[ -x "$f" ]] || { echo "sessione.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "sessione.sh: hyperfine is not installed" >&2; exit 1; }
chrome=${VESMO_CHROME:-$(command -v chromium || command -v google-chrome || true)}
[[ -n "$chrome" ]] || { echo "sessione.sh: no chromium to measure the floor with" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"
start_portal "$portal" "$tmp/origin" --latency-ms "$latency"

export TMPDIR="$tmp" XDG_CACHE_HOME="$tmp/cache" VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
export VESMO_PASSWORD=segreto-di-prova VESMO_PIN=1234567890
unset VESMO_SESSIONE
utenza=(utenza -u utente.prova --tipoutenza meStesso)
# The kept session, signed in once before the timing.
"$bin" "${utenza[@]}" --sessione >/dev/null
signins_before=$(curl -s "$origin/_prova/accessi")
mkdir -p "$tmp/floor-profile"
url="$origin/PortaleWeb/home"
hyperfine --shell=none --style basic --warmup 2 --runs "$runs" --export-json "$tmp/result.json" \
  -n "floor" "$chrome --headless --no-sandbox --disable-gpu --user-data-dir=$tmp/floor-profile --dump-dom $url" \
  -n "vesmo utenza, fresh sign-in" "$bin ${utenza[*]}" \
  -n "vesmo utenza, kept session" "$bin ${utenza[*]} --sessione" \
  -n "vesmo login, kept session" "$bin login -u utente.prova --sessione" >&2
signins_after=$(curl -s "$origin/_prova/accessi")

python3 - "$tmp/result.json" "$runs" "$latency" "$signins_before" "$signins_after" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
runs, latency = sys.argv[2], sys.argv[3]
print(f"kept session against the practice portal ({latency} ms per request): median wall time over {runs} runs")
for name, r in results.items():
    print(f"  {name:<30} median {r['median']:6.3f} s   mean {r['mean']:6.3f} s   "
          f"min {r['min']:6.3f} s   max {r['max']:6.3f} s")
m = {k: v["median"] for k, v in results.items()}
print(f"  utenza kept / fresh: {m['vesmo utenza, kept session'] / m['vesmo utenza, fresh sign-in']:.2f}   (goal: at most 0.50)")
print(f"  login kept - floor: {m['vesmo login, kept session'] - m['floor']:+.3f} s   (goal: at most 0)")
fresh_runs = int(runs) + 2  # hyperfine's warm-up runs sign in too
extra = int(sys.argv[5]) - int(sys.argv[4]) - fresh_runs
print(f"  sign-ins by the kept-session runs: {extra}   (expected 0)")
PY
