#!/usr/bin/env bash
# Wall time of `vesmo login` against the practice portal, next to the floor
# measured in the same run: Chromium starting headless and loading one page
# of the same portal (chromium --headless --no-sandbox --dump-dom URL).
# Medians over interleaved runs (hyperfine, no shell in between).
# Usage: bench/login.sh <build dir> [runs]
set -euo pipefail
build=${1:-build/default}
runs=${2:-15}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
portal="$build/fakeportal"
for f in "$bin" "$portal"; do
  [[ -x "$f" ]] || { echo "login.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "login.sh: hyperfine is not installed" >&2; exit 1; }
chrome=${VESMO_CHROME:-$(command -v chromium || command -v google-chrome || true)}
[[ -n "$chrome" ]] || { echo "login.sh: no chromium to measure the floor with" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"
start_portal "$portal" "$tmp/origin"

export TMPDIR="$tmp" VESMO_LOGIN_HOST="$origin" VESMO_SERVICES_HOST="$origin"
url="$origin/sam/UI/Login?realm=/agenziaentrate"
hyperfine --shell=none --style none --warmup 2 --runs "$runs" --export-json "$tmp/result.json" \
  -n floor "$chrome --headless --no-sandbox --disable-gpu --user-data-dir=$tmp/floor-profile --dump-dom $url" \
  -n "vesmo login" "$bin login -u utente.prova -p segreto-di-prova --pin 1234567890" >/dev/null

python3 - "$tmp/result.json" "$runs" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print(f"vesmo login against the practice portal: median wall time over {sys.argv[2]} runs")
for name, r in results.items():
    print(f"  {name:<12} median {r['median']:6.3f} s   mean {r['mean']:6.3f} s   "
          f"min {r['min']:6.3f} s   max {r['max']:6.3f} s")
v, f = results["vesmo login"]["median"], results["floor"]["median"]
print(f"  vesmo login - floor: {v - f:+.3f} s   ratio {v / f:.2f}   (goal: at most +0.5 s)")
PY
