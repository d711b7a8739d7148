#!/usr/bin/env bash
# Start-up cost of vesmo: `vesmo version` against /bin/true, median wall
# time over many runs (hyperfine, no shell in between).
# Usage: bench/version.sh <build dir> [runs]
set -euo pipefail
build=${1:-build/default}
runs=${2:-1000}
bin="$(cd "$build" && pwd)/vesmo"
[[ -x "$bin" ]] || { echo "version.sh: $bin not found (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "version.sh: hyperfine is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"  # vesmo's log folder goes here, not into the user's

hyperfine --shell=none --style none --warmup 50 --runs "$runs" \
  --export-json "$tmp/result.json" "$bin version" "/bin/true" >/dev/null

python3 - "$tmp/result.json" "$runs" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ms = {r["command"].split("/")[-1]: r for r in results}
print(f"start-up: median wall time over {sys.argv[2]} runs")
for name, r in ms.items():
    print(f"  {name:<16} median {r['median']*1e3:7.3f} ms   mean {r['mean']*1e3:7.3f} ms   "
          f"min {r['min']*1e3:7.3f} ms   max {r['max']*1e3:7.3f} ms")
v, t = ms["vesmo version"]["median"], ms["true"]["median"]
print(f"  vesmo version - /bin/true: {(v - t)*1e3:+.3f} ms")
PY
if command -v ldd >/dev/null; then
  echo "  shared objects mapped at start: $(ldd "$bin" | wc -l) (ldd)"
fi
