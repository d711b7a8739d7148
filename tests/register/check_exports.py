#!/usr/bin/env python3
"""Reads the register's exports back with readers that share no code with
their writers: Python's csv and json modules, openpyxl for xlsx.

  check_exports.py DIR

DIR holds, for each export, the file and <file>.want.json: its format, its
columns (header, JSON key, type), the rows it must hold as neutral values
(text; true/false; amounts as decimal strings; dates YYYY-MM-DD; times as
UTC seconds; null for an empty cell), and for the exports of one row per VAT
rate, the totals the rows of each document must add up to. Prints what
differs and exits 1, or exits 0.
"""
import csv
import datetime
import io
import json
import re
import sys
from decimal import Decimal
from pathlib import Path

FORMULA_START = ("=", "+", "-", "@", "\t", "\r")
problems = []


def problem(where, text):
    problems.append(f"{where}: {text}")


def utc(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)


def near_in_time(value, seconds):
    """A local time shown for `seconds`: within a day of it, whatever the zone."""
    return abs((value - utc(seconds).replace(tzinfo=None)).total_seconds()) <= 14 * 3600


# --- CSV: as Italian spreadsheets open it -----------------------------------

def csv_cell_ok(kind, want, got):
    if kind == "text":
        # A text a spreadsheet would run as a formula is shown as text.
        return got == ("'" + want if want.startswith(FORMULA_START) else want)
    if kind == "flag":
        return got == ("sì" if want else "no")
    if kind == "amount":
        if want is None:
            return got == ""
        return re.fullmatch(r"-?\d+,\d{2,8}", got) is not None and Decimal(got.replace(",", ".")) == Decimal(want)
    if kind == "date":
        if want is None:
            return got == ""
        return got == datetime.date.fromisoformat(want).strftime("%d/%m/%Y")
    if kind == "timestamp":
        try:
            return near_in_time(datetime.datetime.strptime(got, "%d/%m/%Y %H:%M:%S"), want)
        except ValueError:
            return False
    return False


def read_csv(path, spec):
    data = path.read_bytes()
    if not data.startswith(b"\xef\xbb\xbf"):
        problem(path.name, "no UTF-8 byte-order mark")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline=""), delimiter=";"))
    header, rows = rows[0], rows[1:]
    if header != [c["header"] for c in spec["columns"]]:
        problem(path.name, f"header {header}")
    check_rows(path.name, spec, rows, csv_cell_ok)
    return [[amount_of(c, unguarded(cell).replace(",", ".")) for c, cell in zip(spec["columns"], row)] for row in rows]


def unguarded(cell):
    """A CSV text without the quote that keeps a spreadsheet from running it."""
    return cell[1:] if cell.startswith("'") and cell[1:].startswith(FORMULA_START) else cell


# --- xlsx ---------------------------------------------------------------------

def xlsx_cell_ok(kind, want, cell):
    if cell.data_type == "f":
        return False  # never a formula
    v = cell.value
    if kind == "text":
        return v is None if want == "" else (cell.data_type in ("s", "inlineStr") and v == want)
    if kind == "flag":
        return v == ("sì" if want else "no")
    if kind == "amount":
        if want is None:
            return v is None
        return (cell.data_type == "n" and cell.number_format == "#,##0.00"
                and Decimal(repr(v)).quantize(Decimal("0.01")) == Decimal(want).quantize(Decimal("0.01")))
    if kind == "date":
        if want is None:
            return v is None
        return cell.is_date and cell.number_format == "dd/mm/yyyy" and v.date() == datetime.date.fromisoformat(want)
    if kind == "timestamp":
        return cell.is_date and near_in_time(v, want)
    return False


def read_xlsx(path, spec):
    import openpyxl
    from openpyxl.utils import get_column_letter
    ws = openpyxl.load_workbook(path).active
    columns = spec["columns"]
    rows = list(ws.iter_rows())
    header, rows = rows[0], rows[1:]
    if [c.value for c in header] != [c["header"] for c in columns]:
        problem(path.name, f"header {[c.value for c in header]}")
    if not all(c.font.b for c in header):
        problem(path.name, "header not bold")
    if ws.freeze_panes != "A2":
        problem(path.name, f"frozen at {ws.freeze_panes}, not below the header")
    want_filter = f"A1:{get_column_letter(len(columns))}{len(spec['rows']) + 1}"
    if ws.auto_filter.ref != want_filter:
        problem(path.name, f"filter on {ws.auto_filter.ref}, not {want_filter}")
    check_rows(path.name, spec, rows, xlsx_cell_ok)
    return [[amount_of(c, repr(cell.value)) if cell.value is not None and c["type"] == "amount" else cell.value
             for c, cell in zip(columns, row)] for row in rows]


# --- JSON ---------------------------------------------------------------------

def json_cell_ok(kind, want, got):
    if kind == "timestamp":
        return got == utc(want).strftime("%Y-%m-%dT%H:%M:%SZ")
    if kind == "flag":
        return got is want
    return got == want  # amounts: the exact decimal string


def read_json(path, spec):
    rows = json.loads(path.read_text(encoding="utf-8"))
    keys = [c["key"] for c in spec["columns"]]
    for i, row in enumerate(rows):
        if list(row) != keys:
            problem(path.name, f"row {i + 1} has keys {list(row)}")
    check_rows(path.name, spec, [[r.get(k) for k in keys] for r in rows], json_cell_ok)
    return [[amount_of(c, r.get(c["key"])) for c in spec["columns"]] for r in rows]


# --- shared -------------------------------------------------------------------

def amount_of(column, text):
    """The value of an amount column as a Decimal (None when empty); other columns as they are."""
    if column["type"] != "amount":
        return text
    try:
        return None if text in (None, "") else Decimal(text)
    except ArithmeticError:
        return None  # the cell check reports it


def check_rows(name, spec, rows, cell_ok):
    if len(rows) != len(spec["rows"]):
        problem(name, f"{len(rows)} rows, not {len(spec['rows'])}")
    for i, (want, got) in enumerate(zip(spec["rows"], rows)):
        for c, w, g in zip(spec["columns"], want, got):
            if not cell_ok(c["type"], w, g):
                shown = g.value if hasattr(g, "value") else g
                problem(name, f"row {i + 1}, {c['header']}: {shown!r} for {w!r}")


def check_sums(name, spec, values):
    """Each document's VAT rows add up to its total: taxable plus tax, or the
    amount (which holds its tax) where the row has one."""
    keys = [c["key"] for c in spec["columns"]]
    sums = {}
    for row in values:
        r = dict(zip(keys, row))
        doc = f"{r['idPortale']}|{r['numero']}"
        part = r["importo"] if r["importo"] is not None else (r["imponibile"] or 0) + (r["imposta"] or 0)
        sums[doc] = sums.get(doc, Decimal(0)) + part
    for doc, total in spec["totals"].items():
        if sums.get(doc) is None or sums[doc].quantize(Decimal("0.01")) != Decimal(total).quantize(Decimal("0.01")):
            problem(name, f"{doc}: rows add up to {sums.get(doc)}, not {total}")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    wants = sorted(Path(argv[1]).glob("*.want.json"))
    if not wants:
        problem(argv[1], "no export to check")
    for want in wants:
        spec = json.loads(want.read_text(encoding="utf-8"))
        path = want.with_name(spec["file"])
        values = {"csv": read_csv, "xlsx": read_xlsx, "json": read_json}[spec["format"]](path, spec)
        if spec.get("totals"):
            check_sums(path.name, spec, values)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
