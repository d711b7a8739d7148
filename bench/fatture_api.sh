#!/usr/bin/env bash
# Wall time of `vesmo fatture --api` for N received invoices with their
# metadata files (about 20 KB each) against the practice portal, next to
# `vesmo login` (sign-in alone), `vesmo utenza` (sign-in and the working
# user, which every run chooses too) and to curl fetching the same 2N files over
# one connection in the same run; medians over interleaved runs (hyperfine).
# Then vesmo's own peak memory (VmHWM of the vesmo process, not the browser)
# for a run of M invoices.
# Usage: bench/fatture_api.sh <build dir> [runs] [N] [M]
set -euo pipefail
build=${1:-build/default}
runs=${2:-7}
n=${3:-200}
m=${4:-2000}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
for f in "$bin" "$portal"; do
  [[ -x "$f" ]] || { echo "fatture_api.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "fatture_api.sh: hyperfine is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "fatture_api.sh: curl is not installed" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"

# serve <invoices> <origin file>: starts the practice portal with them
serve() { start_portal "$portal" "$2" --invoices "$1" --from 01/01/2024 --to 31/12/2024 --file-size 20480; }
serve "$n" "$tmp/origin"

export TMPDIR="$tmp" VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
creds="-u utente.prova -p segreto-di-prova --pin 1234567890"
search="--tipoutenza meStesso --dalladata 01/01/2024 --alladata 31/12/2024 --tipologia R --tipodata E --workdir $tmp/work"

# curl: sign in, load the web application once for its token and B2B
# cookie, then fetch every file the list names over one connection.
cat > "$tmp/curl.sh" <<EOF
#!/usr/bin/env bash
set -euo pipefail
jar=\$(mktemp -p "$tmp")
curl -sf -c "\$jar" -b "\$jar" -o /dev/null -d username=utente.prova -d password=segreto-di-prova \
  -d pin=1234567890 "$origin/sam/UI/Login"
token=\$(curl -sf -c "\$jar" -b "\$jar" "$origin/cons/cons-web/sessione.js" | sed -n 's/.*token = "\([^"]*\)".*/\1/p')
b2b=\$(awk '\$6 == "B2BCookie" {print \$7}' "\$jar")
# The portal answers three months at most: the year is four lists.
list=\$(for q in 01012024/al/31032024 01042024/al/30062024 01072024/al/30092024 01102024/al/31122024; do
  curl -sf -b "\$jar" -H "x-token: \$token" -H "x-b2bcookie: \$b2b" \
    "$origin/cons/cons-services/rs/fe/ricevute/dal/\$q/ricerca/emissione"; echo; done)
cfg=\$(mktemp -p "$tmp")
printf '%s' "\$list" | python3 -c 'import json,sys
for f in (f for line in sys.stdin if line.strip() for f in json.loads(line)["fatture"]):
    for k in ("FILE_FATTURA", "FILE_METADATI"):
        print("url = \"$origin/cons/cons-services/rs/fatture/file/%s%s?tipoFile=%s&download=1\"" % (f["tipoInvio"], f["idFattura"], k))
        print("output = \"/dev/null\"")' > "\$cfg"
curl -sf -b "\$jar" -H "x-token: \$token" -H "x-b2bcookie: \$b2b" -K "\$cfg"
rm -f "\$jar" "\$cfg"
EOF
chmod +x "$tmp/curl.sh"

hyperfine --shell=none --style none --warmup 1 --runs "$runs" --export-json "$tmp/result.json" \
  -n "vesmo login" "$bin login $creds" \
  -n "vesmo utenza" "$bin utenza $creds --tipoutenza meStesso" \
  -n "vesmo fatture --api" "$bin fatture $creds $search --api" \
  -n "curl" "bash $tmp/curl.sh" >/dev/null

python3 - "$tmp/result.json" "$runs" "$n" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
runs, n = sys.argv[2], int(sys.argv[3])
print(f"vesmo fatture --api, {n} received invoices with metadata (20 KB files): medians over {runs} runs")
for name, r in results.items():
    print(f"  {name:<20} median {r['median']:7.3f} s   min {r['min']:7.3f} s   max {r['max']:7.3f} s")
api, login, curl = (results[k]["median"] for k in ("vesmo fatture --api", "vesmo login", "curl"))
per = (api - login) / n * 1000
print(f"  beyond sign-in: {api - login:.3f} s = {per:.1f} ms per invoice (goal: at most 12 ms)")
print(f"  curl: {curl / n * 1000:.1f} ms per invoice (2 files)   vesmo beyond sign-in / curl: {(api - login) / curl:.2f}")
# Every run also chooses the working user, whose redirect wait looks first
# after half a second: a fixed cost, not a cost per invoice.
u = results["vesmo utenza"]["median"]
print(f"  beyond sign-in and working user: {(api - u) / n * 1000:.1f} ms per invoice")
PY

# Peak memory of the vesmo process at M invoices.
stop_portal
serve "$m" "$tmp/origin-m"
export VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
"$bin" fatture $creds $search --api > /dev/null &
peak_rss $! || { echo "fatture_api.sh: vesmo fatture --api failed at $m invoices" >&2; exit 1; }
echo "vesmo's peak resident memory at $m invoices: $((hwm / 1024)) MB (goal: under 40 MB)"
