#!/usr/bin/env python3
"""Reads the exports of the daily takings back with Python's own readers
(csv, json, openpyxl) and prints, for each file, what a practice would take
from it: its lines, the takings and, per VAT rate or nature, the taxable
amount (returns and voids taken off) and the tax. A file of the sends is
added up here, cancelled sends left out; a file of the totals is read as it
stands. Usage: check_receipts_exports.py FILE...  (sends_* or totali_*)."""
import csv
import datetime
import json
import os
import re
import sys
from decimal import Decimal

import openpyxl

CENT = Decimal("0.01")


def amount(v):
    if v is None or v == "":
        return Decimal(0)
    if isinstance(v, float):
        return Decimal(repr(v)).quantize(CENT)
    return Decimal(str(v).replace(",", "."))


def csv_rows(path):
    data = open(path, "rb").read()
    assert data[:3] == b"\xef\xbb\xbf", "no byte-order mark"
    rows = list(csv.reader(data.decode("utf-8-sig").splitlines(), delimiter=";"))
    head = rows[0]
    out = [dict(zip(head, r)) for r in rows[1:]]
    for r in out:
        if "Data" in r:
            assert re.fullmatch(r"\d\d/\d\d/\d{4}", r["Data"]), r["Data"]
    return out


def xlsx_rows(path):
    ws = openpyxl.load_workbook(path).active
    rows = list(ws.iter_rows(values_only=True))
    head = rows[0]
    out = [dict(zip(head, r)) for r in rows[1:]]
    for r in out:
        if "Data" in r:
            assert isinstance(r["Data"], datetime.datetime), repr(r["Data"])
        for k in ("Natura", "Incasso"):
            if k in r and r[k] is None:
                r[k] = ""
    return out


def key(rate, nature):
    return "%s" % amount(rate).quantize(CENT) if rate not in (None, "") else nature


def flag(v):
    return v in (True, "sì")


def summary(totals, lines, takings):
    parts = ["righe=%d" % lines, "incasso=%s" % takings.quantize(CENT)]
    for k in sorted(totals):
        t = totals[k]
        parts.append("%s=%s/%s" % (k, t[0].quantize(CENT), t[1].quantize(CENT)))
    return " ".join(parts)


def tabular(path, rows):
    totals, takings = {}, Decimal(0)
    name = os.path.basename(path)
    for r in rows:
        if name.startswith("totali"):
            t = totals.setdefault(key(r["Aliquota"], r["Natura"]), [Decimal(0), Decimal(0)])
            t[0] += amount(r["Imponibile"])
            t[1] += amount(r["Imposta"])
            continue
        takings += amount(r["Incasso"])
        if flag(r["Annullato"]):
            continue
        t = totals.setdefault(key(r["Aliquota"], r["Natura"]), [Decimal(0), Decimal(0)])
        t[0] += amount(r["Imponibile"]) - amount(r["Resi"]) - amount(r["Annulli"])
        t[1] += amount(r["Imposta"])
    return summary(totals, len(rows), takings)


def from_json(path):
    items = json.load(open(path, encoding="utf-8"))
    totals, takings = {}, Decimal(0)
    name = os.path.basename(path)
    for o in items:
        if name.startswith("totali"):
            t = totals.setdefault(key(o.get("aliquota"), o.get("natura", "")), [Decimal(0), Decimal(0)])
            t[0] += Decimal(o["imponibile"])
            t[1] += Decimal(o["imposta"])
            continue
        assert re.fullmatch(r"\d\d/\d\d/\d{4}", o["data"]), o["data"]
        assert isinstance(o["annullato"], bool)
        for k in ("cliente", "canale", "dispositivo", "idInvio"):
            assert isinstance(o[k], str) and o[k], k
        if o["incasso"] is not None:
            takings += Decimal(o["incasso"])
        if o["annullato"]:
            continue
        for r in o["righe"]:
            assert ("aliquota" in r) != ("natura" in r), r
            t = totals.setdefault(key(r.get("aliquota"), r.get("natura", "")), [Decimal(0), Decimal(0)])
            t[0] += Decimal(r["imponibile"]) - Decimal(r["resi"]) - Decimal(r["annulli"])
            t[1] += Decimal(r["imposta"])
    return summary(totals, len(items), takings)


for p in sys.argv[1:]:
    if p.endswith(".csv"):
        print(tabular(p, csv_rows(p)))
    elif p.endswith(".xlsx"):
        print(tabular(p, xlsx_rows(p)))
    else:
        print(from_json(p))
