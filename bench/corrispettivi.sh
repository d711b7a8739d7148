#!/usr/bin/env bash
# `vesmo corrispettivi` against the practice portal (fakeportal
# --corrispettivi), medians over interleaved rounds: each round runs every
# command of a comparison once (hyperfine, no shell in between), the
# register's work directory emptied before each run so that every send is
# recorded.
#
#   1. A year of one shop: a cash register (RT) that sent every day of 2025,
#      three VAT rates each (365 sends), from the sign-in to the register,
#      next to the floor (bench/corrispettivi_floor): vesmo's own sign-in,
#      working user and services page, then the same requests (each
#      window's summary and list, each send's detail, one after the other
#      as vesmo issues them) from one script in the page.
#      Goal: under 2 x the floor.
#   2. A practice's clients: a --clienti run of C shops of one month each,
#      next to C runs of one shop each. Goal: at most 0.4 x their time.
#   3. vesmo's own peak memory (VmHWM of the vesmo process, not the
#      browser's) in the year run. Goal: under 60 MB.
#
# Before the timing, one run of each is checked (what it printed, and the
# portal's request log: the same requests, and where the time goes between
# the first request of the sign-in, the first request for takings and the
# last one).
#
# Usage: bench/corrispettivi.sh <build dir> [runs] [C]
#
# Last figures (`bench/corrispettivi.sh build/default 3 20`, 18/12/2026, 2
# cores shared with another developer's benchmarks: load 15 at the start,
# 8 at the end; every time is inflated by it, the ratios less so):
#   1. vesmo 9.818 s, floor 9.169 s: 1.07 (goal: under 2). In the checked
#      runs, 373 requests for takings each (4 summaries, 4 lists, 365
#      details): vesmo's took 4.38 s (11.8 ms each), the floor's 2.84 s
#      (7.6 ms each): a request of vesmo is a script evaluated from the
#      program, the floor's a fetch inside one script. The rest of both
#      runs is Chromium's start, the sign-in and the working user.
#   2. --clienti run of 20 shops 25.6 s, 20 runs 78.9 s: 0.33 (goal: at
#      most 0.40).
#   3. vesmo's own peak RSS in the year run: 16.6 MB (goal: under 60 MB).
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
c=${3:-20}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
floor="$build/bench/corrispettivi_floor"
for f in "$bin" "$portal" "$floor"; do
  [[ -x "$f" ]] || { echo "corrispettivi.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "corrispettivi.sh: hyperfine is not installed" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"
export TMPDIR="$tmp" HOME="$tmp"
creds="-u utente.prova -p segreto-di-prova --pin 1234567890"
shop=01234567890

# serve <origin file> <request log> [flags...]: the practice portal, and
# vesmo pointed at it.
serve() {
  local origin_file="$1" log="$2"
  shift 2
  start_portal "$portal" "$origin_file" --request-log "$log" "$@"
  export VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
}

# rounds <name> <runs> hyperfine-arguments...: <runs> rounds of one run of
# each command, into $tmp/<name>-<round>.json.
rounds() {
  local name="$1" n="$2"
  shift 2
  for i in $(seq "$n"); do
    hyperfine --shell=none --style none --runs 1 --export-json "$tmp/$name-$i.json" "$@" >/dev/null
  done
}

# mark <request log>: the log's current length, to read what a run adds.
mark() { wc -l <"$1"; }

# ---- 1. A year of one shop
serve "$tmp/origin-year" "$tmp/year.log" --corrispettivi "$shop" --from 01/01/2025 --to 31/12/2025
year="corrispettivi $creds --tipoutenza meStesso --piva $shop --dalladata 01/01/2025 --alladata 31/12/2025"
year="$year --workdir $tmp/year"

at=$(mark "$tmp/year.log")
out=$("$bin" $year)
grep -q $'^RT\t365\t365\t' <<<"$out" || { echo "corrispettivi.sh: the year run printed: $out" >&2; exit 1; }
sed -n "$((at + 1)),\$p" "$tmp/year.log" >"$tmp/year-vesmo.log"
at=$(mark "$tmp/year.log")
out=$("$floor" utente.prova segreto-di-prova 1234567890 "$shop" 01/01/2025 31/12/2025)
[[ "$out" == '{"details":365,"listed":365}' ]] || { echo "corrispettivi.sh: the floor printed: $out" >&2; exit 1; }
sed -n "$((at + 1)),\$p" "$tmp/year.log" >"$tmp/year-floor.log"

rounds year "$runs" --prepare "rm -rf $tmp/year" \
  -n "vesmo corrispettivi" "$bin $year" \
  -n floor "$floor utente.prova segreto-di-prova 1234567890 $shop 01/01/2025 31/12/2025"

# ---- 3. vesmo's own peak memory in the year run
rm -rf "$tmp/year"
"$bin" $year >/dev/null &
peak_rss $! || { echo "corrispettivi.sh: the year run for its memory failed" >&2; exit 1; }
stop_portal

# ---- 2. C shops of one month: one --clienti run against C runs
vat() { printf '%011d\n' $((10000000000 + $1)); }
{
  echo "tipoutenza;delegante;piva"
  for i in $(seq "$c"); do printf 'delegaDiretta;CLIENTE%05d;%s\n' "$i" "$(vat "$i")"; done
} >"$tmp/clienti.csv"
serve "$tmp/origin-clienti" "$tmp/clienti.log" --clienti "$c" \
  --corrispettivi "$(for i in $(seq "$c"); do vat "$i"; done | paste -sd,)" --from 01/03/2025 --to 31/03/2025
month="--dalladata 01/03/2025 --alladata 31/03/2025"
{
  echo 'set -euo pipefail'
  echo "rm -rf $tmp/separate"
  for i in $(seq "$c"); do
    printf '"%s" corrispettivi %s --tipoutenza delegaDiretta --delegante CLIENTE%05d --piva %s %s --workdir %s >/dev/null\n' \
      "$bin" "$creds" "$i" "$(vat "$i")" "$month" "$tmp/separate"
  done
} >"$tmp/separate.sh"
clients="corrispettivi $creds --clienti $tmp/clienti.csv $month --workdir $tmp/clients"

out=$("$bin" $clients)
ok=$(grep -c $'^CLIENTE[0-9]*\tRT\t31\t31\t' <<<"$out" || true)
[[ "$ok" == "$c" ]] || { echo "corrispettivi.sh: the clients run printed: $out" >&2; exit 1; }
bash "$tmp/separate.sh"

rounds clients "$runs" \
  -n "vesmo --clienti ($c)" --prepare "rm -rf $tmp/clients" "$bin $clients" \
  -n "$c x vesmo corrispettivi" --prepare true "bash $tmp/separate.sh"

python3 - "$tmp" "$runs" "$c" "$hwm" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import glob, json, statistics, sys
tmp, runs, c, hwm, cores, load = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]

def medians(name):
    times = {}
    for f in sorted(glob.glob(f"{tmp}/{name}-*.json")):
        for r in json.load(open(f))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    return {k: (statistics.median(v), min(v), max(v)) for k, v in times.items()}

def show(m):
    for name, (med, lo, hi) in m.items():
        print(f"  {name:<26} median {med:7.3f} s   min {lo:7.3f} s   max {hi:7.3f} s")

# A run's requests from the portal's log: "<ms> <method> <path>".
def phases(path):
    rows = [line.split(" ", 2) for line in open(path) if line.strip()]
    takings = [int(r[0]) for r in rows if "/rs/corrispettivi/" in r[2]]
    return len(takings), (takings[0] - int(rows[0][0])) / 1000, (takings[-1] - takings[0]) / 1000

print(f"vesmo corrispettivi against the practice portal, {cores} cores, load {load}: medians over {runs} interleaved rounds")
year = medians("year")
print("1. a year of one shop: 365 cash-register sends of 3 VAT rates")
show(year)
counts = set()
for who in ("vesmo", "floor"):
    n, before, during = phases(f"{tmp}/year-{who}.log")
    counts.add(n)
    print(f"  {who:<6} {n} requests for takings; first request to the first for takings {before:.3f} s, "
          f"those requests {during:.3f} s ({during / n * 1000:.2f} ms each)")
if len(counts) != 1:
    print("  the floor's requests are not vesmo's: the ratio below compares different work")
v, f = year["vesmo corrispettivi"][0], year["floor"][0]
print(f"  vesmo / floor: {v / f:.2f}   (goal: under 2)")
clients = medians("clients")
print(f"2. {c} shops of 31 sends each")
show(clients)
run, sep = clients[f"vesmo --clienti ({c})"][0], clients[f"{c} x vesmo corrispettivi"][0]
print(f"  clients run / separate runs: {run / sep:.2f}   (goal: at most 0.40)")
print(f"3. vesmo's own peak RSS in the year run: {hwm / 1024:.1f} MB   (goal: under 60 MB)")
PY
