#!/usr/bin/env bash
# A monthly re-run that finds nothing new: `vesmo fatture --api --solo-nuove`
# over N received invoices all in the register already, next to
# `vesmo utenza` (sign-in and the working user, which the re-run makes too)
# in the same hyperfine run. Goal: the re-run within 0.3 s of `vesmo utenza`.
# Also vesmo's own peak memory during the re-run (goal: under 60 MB).
# Usage: bench/solo_nuove.sh <build dir> [invoices] [runs]
set -euo pipefail
build=${1:-build/default}
n=${2:-200}
runs=${3:-5}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
for f in "$bin" "$portal"; do
  [[ -x "$f" ]] || { echo "solo_nuove.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "solo_nuove.sh: hyperfine is not installed" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"
start_portal "$portal" "$tmp/origin" --invoices "$n" --from 01/01/2024 --to 31/01/2024

export TMPDIR="$tmp" HOME="$tmp" VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
creds="-u utente.prova -p segreto-di-prova --pin 1234567890"
args="fatture $creds --tipoutenza meStesso --dalladata 01/01/2024 --alladata 31/01/2024 --tipologia R --tipodata E"
args="$args --api --solo-nuove --workdir $tmp/work"

# The first run fetches and records them all.
zip=$("$bin" $args)
[[ -f "$zip" ]] || { echo "solo_nuove.sh: the first run made no archive" >&2; exit 1; }
out=$("$bin" $args)
[[ -z "$out" ]] || { echo "solo_nuove.sh: a re-run printed $out: it fetched something" >&2; exit 1; }

hyperfine --shell=none --style none --warmup 1 --runs "$runs" --export-json "$tmp/result.json" \
  -n "vesmo utenza" "$bin utenza $creds --tipoutenza meStesso" \
  -n "vesmo fatture --solo-nuove" "$bin $args" >/dev/null

"$bin" $args >/dev/null &
peak_rss $!

python3 - "$tmp/result.json" "$runs" "$n" "$hwm" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
runs, n, hwm = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
print(f"--solo-nuove re-run, {n} received invoices all recorded: medians over {runs} runs")
for name, r in results.items():
    print(f"  {name:<28} median {r['median']:7.3f} s   min {r['min']:7.3f} s   max {r['max']:7.3f} s")
gap = results["vesmo fatture --solo-nuove"]["median"] - results["vesmo utenza"]["median"]
print(f"  beyond vesmo utenza: {gap:.3f} s   (goal: within 0.3 s)")
print(f"  vesmo's own peak RSS: {hwm / 1024:.1f} MB   (goal: under 60 MB)")
PY
