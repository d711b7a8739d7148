#!/usr/bin/env bash
# The page flow against rebuilt consultation pages: how long after the
# consultation page has loaded the first REST request leaves, when the known
# search page is absent (goal: the probe bound, 20 s, plus under 1 s). The
# practice portal logs every request as it arrives; the time is taken from
# the last load of the consultation page to the first list request of the
# REST services, and so holds nothing of the sign-in or of the downloads.
# Medians over the runs; the page flow against the classic pages is
# bench/fatture.sh.
# Usage: bench/fallback.sh <build dir> [invoices] [runs]
set -euo pipefail
build=${1:-build/default}
n=${2:-20}
runs=${3:-3}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
for f in "$bin" "$portal"; do
  [[ -x "$f" ]] || { echo "fallback.sh: $f not found (build first)" >&2; exit 1; }
done

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"
start_portal "$portal" "$tmp/origin" --invoices "$n" --from 01/01/2024 --to 31/01/2024 --frontend nuova \
  --request-log "$tmp/requests"

export TMPDIR="$tmp" HOME="$tmp" VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
for r in $(seq "$runs"); do
  : > "$tmp/requests"
  zip=$("$bin" fatture -u utente.prova -p segreto-di-prova --pin 1234567890 --tipoutenza meStesso \
    --dalladata 01/01/2024 --alladata 31/01/2024 --tipologia R --tipodata E)
  [[ -f "$zip" ]] || { echo "fallback.sh: run $r made no archive" >&2; exit 1; }
  cp "$tmp/requests" "$tmp/run-$r"
done

python3 - "$tmp" "$runs" "$n" <<'PY'
import statistics, sys
tmp, runs, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
gaps = []
for r in range(1, runs + 1):
    page = first = None
    for line in open(f"{tmp}/run-{r}"):
        ms, method, path = line.split(" ", 2)
        path = path.strip()
        if path == "/cons/cons-web/" and first is None:
            page = int(ms)
        elif path.startswith("/cons/cons-services/rs/fe/") and first is None:
            first = int(ms)
    if page is None or first is None:
        sys.exit(f"fallback.sh: run {r}: no page load or no list request in the request log")
    gaps.append((first - page) / 1000)
probe = 20.0
med = statistics.median(gaps)
print(f"page flow on rebuilt pages, {n} received invoices: consultation page load -> first REST request")
print(f"  median {med:.3f} s   min {min(gaps):.3f} s   max {max(gaps):.3f} s   over {runs} runs")
print(f"  beyond the probe bound ({probe:.0f} s): {med - probe:.3f} s   (goal: under 1 s)")
PY
