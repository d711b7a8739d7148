#!/usr/bin/env bash
# A practice's clients in one run: `vesmo fatture --api --clienti` over C
# clients of N received invoices each (with metadata, 20 KB files), against
# C separate `vesmo fatture --api` runs, one per client, in the same
# hyperfine run (goal: the clients run at most 0.4x their time); a clients
# run of one client gives the time per client beyond the first. Then
# vesmo's own peak memory (VmHWM of the vesmo process, not the browser) in a
# clients run of M clients (goal: under 60 MB).
# Usage: bench/clienti.sh <build dir> [runs] [C] [N] [M]
set -euo pipefail
build=${1:-build/default}
runs=${2:-3}
c=${3:-20}
n=${4:-20}
m=${5:-200}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
for f in "$bin" "$portal"; do
  [[ -x "$f" ]] || { echo "clienti.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "clienti.sh: hyperfine is not installed" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"

# serve <clients> <invoices> <origin file>: starts the practice portal with them
serve() {
  start_portal "$portal" "$3" --clienti "$1" --invoices "$2" --from 01/01/2024 --to 31/01/2024 --file-size 20480
}
# clients_file <count> <path>: the practice portal's clients, as delegating subjects
clients_file() {
  { echo "tipoutenza;delegante"; for i in $(seq "$1"); do printf 'delegaDiretta;CLIENTE%05d\n' "$i"; done; } > "$2"
}

serve "$c" "$n" "$tmp/origin"
export TMPDIR="$tmp" HOME="$tmp" VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
creds="-u utente.prova -p segreto-di-prova --pin 1234567890"
search="--dalladata 01/01/2024 --alladata 31/01/2024 --tipologia R --tipodata E --api --workdir $tmp/work"
clients_file "$c" "$tmp/clienti.csv"
clients_file 1 "$tmp/uno.csv"
{
  echo 'set -euo pipefail'
  echo "for i in \$(seq $c); do"
  echo "  \"$bin\" fatture $creds $search --tipoutenza delegaDiretta --delegante \"\$(printf 'CLIENTE%05d' \"\$i\")\" >/dev/null"
  echo 'done'
} > "$tmp/separate.sh"

# Each must deliver what it is timed for.
out=$("$bin" fatture $creds $search --clienti "$tmp/clienti.csv")
ok=$(grep -c $'\tok\t'"$n"$'\t' <<<"$out" || true)
[[ "$ok" == "$c" ]] || { echo "clienti.sh: the clients run did not deliver: $out" >&2; exit 1; }
bash "$tmp/separate.sh"

hyperfine --shell=none --style none --runs "$runs" --export-json "$tmp/result.json" \
  -n "vesmo --clienti (1)" "$bin fatture $creds $search --clienti $tmp/uno.csv" \
  -n "vesmo --clienti ($c)" "$bin fatture $creds $search --clienti $tmp/clienti.csv" \
  -n "$c x vesmo fatture" "bash $tmp/separate.sh" >/dev/null

# Peak memory at M clients (two invoices each).
stop_portal
serve "$m" 2 "$tmp/origin-m"
export VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
clients_file "$m" "$tmp/molti.csv"
start=$(date +%s)
"$bin" fatture $creds $search --clienti "$tmp/molti.csv" > "$tmp/molti.out" &
peak_rss $! || { echo "clienti.sh: the run of $m clients failed" >&2; exit 1; }
elapsed=$(( $(date +%s) - start ))
delivered=$(grep -c $'\tok\t' "$tmp/molti.out" || true)

python3 - "$tmp/result.json" "$runs" "$c" "$n" "$m" "$hwm" "$elapsed" "$delivered" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
runs, c, n, m, hwm, elapsed, delivered = sys.argv[2], *map(int, sys.argv[3:])
print(f"{c} clients of {n} received invoices each through the REST services: medians over {runs} runs")
for name, r in results.items():
    print(f"  {name:<24} median {r['median']:8.3f} s   min {r['min']:8.3f} s   max {r['max']:8.3f} s")
one = results["vesmo --clienti (1)"]["median"]
run = results[f"vesmo --clienti ({c})"]["median"]
sep = results[f"{c} x vesmo fatture"]["median"]
print(f"  clients run / separate runs: {run / sep:.2f}   (goal: at most 0.40)")
print(f"  per client beyond the first: {(run - one) / (c - 1):.3f} s   (separate: {sep / c:.3f} s per run)")
print(f"  {m} clients of 2 invoices: {delivered} delivered in {elapsed} s; vesmo's own peak RSS {hwm / 1024:.1f} MB"
      "   (goal: under 60 MB)")
PY
