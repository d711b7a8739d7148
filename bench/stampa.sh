#!/usr/bin/env bash
# Wall time of `vesmo stampa` over N invoices of L lines each (plain XML,
# one folder), next to what Chromium itself needs, measured in the same run
# by bench/print_bench:
#   - the floor: Page.printToPDF of the same kind of page already loaded,
#     in one tab, and in as many tabs as vesmo uses printing at once (how
#     far tabs multiply the rate on this machine's processors),
#   - the start of a headless Chromium with one tab.
# The goal: the whole run under 1.5 × (floor × N / tabs) + the start; and
# vesmo's own peak memory (not Chrome's) under 60 MB.
# Usage: bench/stampa.sh <build dir> [invoices] [lines] [runs]
set -euo pipefail
build=${1:-build/default}
n=${2:-200}
lines=${3:-20}
runs=${4:-3}
build="$(cd "$build" && pwd)"
bin="$build/vesmo"
floor="$build/bench/print_bench"
for f in "$bin" "$floor"; do
  [[ -x "$f" ]] || { echo "stampa.sh: $f not found (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "stampa.sh: hyperfine is not installed" >&2; exit 1; }

source "$(dirname "$0")/portal.sh"  # for peak_rss; no portal here
tmp=$(mktemp -d /tmp/vesmo-bench-XXXXXX)
remove_at_exit "$tmp"
export TMPDIR="$tmp" HOME="$tmp"
mkdir -p "$tmp/fatture"
python3 - "$n" "$lines" "$tmp/fatture" <<'PY'
import sys
n, lines, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
for i in range(1, n + 1):
    rows = "".join(
        f"<DettaglioLinee><NumeroLinea>{k}</NumeroLinea><Descrizione>Articolo {k} della fattura {i}: materiale "
        f"elettrico assortito, cavi e morsetti</Descrizione><Quantita>2.00</Quantita><UnitaMisura>PZ</UnitaMisura>"
        f"<PrezzoUnitario>10.125</PrezzoUnitario><PrezzoTotale>20.25</PrezzoTotale><AliquotaIVA>22.00</AliquotaIVA>"
        f"</DettaglioLinee>" for k in range(1, lines + 1))
    xml = (f'<?xml version="1.0" encoding="UTF-8"?><p:FatturaElettronica versione="FPR12" '
           f'xmlns:p="http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2"><FatturaElettronicaHeader>'
           f"<CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>01234567890</IdCodice>"
           f"</IdFiscaleIVA><Anagrafica><Denominazione>Alfa Servizi S.r.l.</Denominazione></Anagrafica>"
           f"</DatiAnagrafici></CedentePrestatore><CessionarioCommittente><DatiAnagrafici><CodiceFiscale>"
           f"RSSMRA80A01H501U</CodiceFiscale><Anagrafica><Denominazione>Beta S.p.A.</Denominazione></Anagrafica>"
           f"</DatiAnagrafici></CessionarioCommittente></FatturaElettronicaHeader><FatturaElettronicaBody>"
           f"<DatiGenerali><DatiGeneraliDocumento><TipoDocumento>TD01</TipoDocumento><Divisa>EUR</Divisa>"
           f"<Data>2024-03-15</Data><Numero>FT {i}/2024</Numero></DatiGeneraliDocumento></DatiGenerali>"
           f"<DatiBeniServizi>{rows}<DatiRiepilogo><AliquotaIVA>22.00</AliquotaIVA><ImponibileImporto>"
           f"{lines * 20.25:.2f}</ImponibileImporto><Imposta>0.00</Imposta></DatiRiepilogo></DatiBeniServizi>"
           f"</FatturaElettronicaBody></p:FatturaElettronica>")
    open(f"{out}/IT01234567890_{i:05}.xml", "w", encoding="utf-8").write(xml)
PY

hyperfine --shell=none --style none --warmup 1 --runs "$runs" --export-json "$tmp/result.json" \
  -n "vesmo stampa" "$bin stampa $tmp/fatture" >/dev/null
pdfs=$(ls "$tmp/fatture"/*.pdf | wc -l)
[[ "$pdfs" -eq "$n" ]] || { echo "stampa.sh: $pdfs PDFs written, not $n" >&2; exit 1; }

"$floor" --lines "$lines" --benchmark_format=json --benchmark_out="$tmp/floor.json" >/dev/null

# vesmo's own peak resident memory for one run: its VmHWM, read while it
# runs (the rusage of a waited process would include the Chrome it reaped).
"$bin" stampa "$tmp/fatture" >/dev/null &
peak_rss $!

tabs=$(nproc)
(( tabs < 2 )) && tabs=2
(( tabs > 4 )) && tabs=4
python3 - "$tmp/result.json" "$tmp/floor.json" "$runs" "$n" "$lines" "$tabs" "$hwm" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["results"][0]
bench = {b["name"].split("/min_time")[0].split("/iterations")[0]: b for b in json.load(open(sys.argv[2]))["benchmarks"]}
runs, n, lines, tabs, hwm = sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
ms = lambda b: b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
floor, page, start = ms(bench["FloorTabs/1"]), ms(bench["Page"]), ms(bench["Start"])
together = ms(bench[f"FloorTabs/{tabs}"]) / tabs
total = run["median"] * 1000
goal = 1.5 * (floor * n / tabs) + start
print(f"vesmo stampa, {n} invoices of {lines} lines, {tabs} tabs: median wall time over {runs} runs")
print(f"  vesmo stampa      median {total / 1000:7.3f} s   min {run['min']:7.3f} s   max {run['max']:7.3f} s")
print(f"  per invoice       {total / n:7.1f} ms")
print(f"  floor             {floor:7.1f} ms   (Page.printToPDF of a loaded page)")
print(f"  page in one tab   {page:7.1f} ms   (content set, load event, PDF)")
print(f"  Chrome start      {start:7.1f} ms")
print(f"  goal              {goal / 1000:7.3f} s    (1.5 x floor x {n} / {tabs} + start): "
      f"{'met' if total <= goal else 'NOT met'}")
print(f"  floor, {tabs} tabs at once {together:5.1f} ms per PDF   (Page.printToPDF in {tabs} loaded tabs together)")
print(f"  against it        {total / (together * n):7.2f} x   (vesmo stampa over {n} x that floor; Chrome's start included)")
print(f"  vesmo's own peak RSS: {hwm / 1024:.1f} MB   (goal: under 60 MB)")
PY
