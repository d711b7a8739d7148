#!/usr/bin/env bash
# Wall time of `vesmo fatture` (the portal's pages) for N received invoices
# with their metadata files against the practice portal, next to, in the
# same run:
#   - `vesmo login` (the sign-in share of every run),
#   - `vesmo utenza` (sign-in and the choice of the working user, which
#     every run makes too), and
#   - the floor: the same 2N files fetched by one curl process over one
#     signed-in session.
# Medians over interleaved runs (hyperfine, no shell in between), then the
# cost per invoice beyond sign-in, and vesmo's own peak memory (not
# Chrome's) for one run.
# Usage: bench/fatture.sh <build dir> [invoices] [runs]
set -euo pipefail
build=${1:-build/default}
n=${2:-200}
runs=${3:-5}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
for f in "$bin" "$portal"; do
  [[ -x "$f" ]] || { echo "fatture.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "fatture.sh: hyperfine is not installed" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"
start_portal "$portal" "$tmp/origin" --invoices "$n" --from 01/01/2024 --to 31/12/2024 --page-size 50

export TMPDIR="$tmp" HOME="$tmp" VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
creds="-u utente.prova -p segreto-di-prova --pin 1234567890"

# The floor: one signed-in curl fetching every file of the run, in order.
curl -s -c "$tmp/jar" -o /dev/null -d "username=utente.prova&password=segreto-di-prova&pin=1234567890" \
  "$origin/sam/UI/Login?realm=/agenziaentrate"
mkdir -p "$tmp/floor"
: > "$tmp/urls"
python3 - "$n" "$origin" "$tmp" >> "$tmp/urls" <<'PY'
import sys
n, origin, tmp = int(sys.argv[1]), sys.argv[2], sys.argv[3]
# The received invoices are the second set the portal fills: ids n+1 .. 2n.
for i in range(n + 1, 2 * n + 1):
    for kind in ("file", "metadati"):
        print(f'url = "{origin}/cons/cons-web/dati/fattura/{i}/{kind}"')
        print(f'output = "{tmp}/floor/{i}-{kind}"')
PY

args="fatture $creds --tipoutenza meStesso --dalladata 01/01/2024 --alladata 31/12/2024 --tipologia R --tipodata E"
hyperfine --shell=none --style none --warmup 1 --runs "$runs" --export-json "$tmp/result.json" \
  -n floor "curl -s -b $tmp/jar -K $tmp/urls" \
  -n "vesmo login" "$bin login $creds" \
  -n "vesmo utenza" "$bin utenza $creds --tipoutenza meStesso" \
  -n "vesmo fatture" "$bin $args" >/dev/null
files=$(ls "$tmp/floor" | wc -l)
[[ "$files" -eq $((2 * n)) ]] || { echo "fatture.sh: the floor fetched $files files, not $((2 * n))" >&2; exit 1; }

# vesmo's own peak resident memory for one run: its VmHWM, read while it
# runs (the rusage of a waited process would include the Chrome it reaped).
"$bin" $args >/dev/null &
peak_rss $!
echo "$hwm" > "$tmp/rss"

python3 - "$tmp/result.json" "$runs" "$n" "$tmp/rss" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
runs, n = sys.argv[2], int(sys.argv[3])
rss = int(open(sys.argv[4]).read().split()[-1])
print(f"vesmo fatture (pages), {n} received invoices with metadata: median wall time over {runs} runs")
for name, r in results.items():
    print(f"  {name:<14} median {r['median']:7.3f} s   mean {r['mean']:7.3f} s   "
          f"min {r['min']:7.3f} s   max {r['max']:7.3f} s")
f, l, u, floor = (results[k]["median"] for k in ("vesmo fatture", "vesmo login", "vesmo utenza", "floor"))
print(f"  per invoice beyond sign-in: {(f - l) / n * 1000:.1f} ms   (goal: under 60 ms)")
# Every run also chooses the working user, whose redirect wait looks first
# after half a second: a fixed cost, not a cost per invoice.
print(f"  per invoice beyond sign-in and working user: {(f - u) / n * 1000:.1f} ms")
print(f"  floor per invoice (2 files): {floor / n * 1000:.1f} ms")
print(f"  vesmo's own peak RSS: {rss / 1024:.1f} MB   (goal: under 40 MB at 2,000 invoices)")
PY
