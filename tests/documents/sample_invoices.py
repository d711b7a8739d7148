#!/usr/bin/env python3
"""Sample electronic invoices (ordinary FPR12/FPA12 and simplified FSM10).

One writer for everything that needs invoice files: the reader's and the
extraction's tests (through make_fixtures.sh), the benchmarks, and the
practice portal when it serves invoices.

  sample_invoices.py samples DIR          the named samples the tests read
  sample_invoices.py bench DIR N SIZE     N different invoices of SIZE bytes

The samples vary what real files vary: prefixes (p:, ns2:, ns3:, none, on
every element), encodings (UTF-8 with and without BOM, ISO-8859-1,
windows-1252), several documents in one file, names as Denominazione or as
Nome and Cognome. The figures in them are the ones tests/documents/ tables
expect; change both together.
"""
import random
import sys
from dataclasses import dataclass, field
from pathlib import Path
from xml.sax.saxutils import escape

NS_ORDINARY = "http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2"
NS_SIMPLIFIED = "http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.0"


@dataclass
class Party:
    vat: tuple = None  # (IdPaese, IdCodice)
    cf: str = None  # CodiceFiscale
    denominazione: str = None
    nome: str = None
    cognome: str = None


@dataclass
class Row:
    """A DatiRiepilogo (ordinary) or a DatiBeniServizi (simplified)."""
    aliquota: str = None
    natura: str = None
    imponibile: str = None  # ordinary
    imposta: str = None
    importo: str = None  # simplified
    descrizione: str = "Servizi"


@dataclass
class Body:
    tipo: str
    data: str
    numero: str
    rows: list
    totale: str = None
    divisa: str = "EUR"
    detail_lines: int = 0  # DettaglioLinee to add (ordinary), for size


@dataclass
class Style:
    prefix: str = "p"  # of the root element; "" for a default namespace
    prefix_all: bool = False  # every element prefixed, not only the root
    encoding: str = "UTF-8"  # as declared; None for no XML declaration
    bom: bool = False


class Writer:
    def __init__(self, style):
        self.style = style
        self.out = []

    def tag(self, name):
        if self.style.prefix_all and self.style.prefix:
            return f"{self.style.prefix}:{name}"
        return name

    def leaf(self, name, value, indent):
        if value is not None:
            t = self.tag(name)
            self.out.append(f"{'  ' * indent}<{t}>{escape(value)}</{t}>")

    def open(self, name, indent, attrs=""):
        self.out.append(f"{'  ' * indent}<{self.tag(name)}{attrs}>")

    def close(self, name, indent):
        self.out.append(f"{'  ' * indent}</{self.tag(name)}>")

    def party_ids(self, p, indent):
        if p.vat:
            self.open("IdFiscaleIVA", indent)
            self.leaf("IdPaese", p.vat[0], indent + 1)
            self.leaf("IdCodice", p.vat[1], indent + 1)
            self.close("IdFiscaleIVA", indent)
        self.leaf("CodiceFiscale", p.cf, indent)

    def party_names(self, p, indent):
        self.leaf("Denominazione", p.denominazione, indent)
        self.leaf("Nome", p.nome, indent)
        self.leaf("Cognome", p.cognome, indent)

    def address(self, indent):
        self.open("Sede", indent)
        for name, value in (("Indirizzo", "Via Roma 1"), ("CAP", "00100"), ("Comune", "Roma"),
                            ("Provincia", "RM"), ("Nazione", "IT")):
            self.leaf(name, value, indent + 1)
        self.close("Sede", indent)

    def transmission(self, seller, formato, indent):
        self.open("DatiTrasmissione", indent)
        self.open("IdTrasmittente", indent + 1)
        self.leaf("IdPaese", "IT", indent + 2)
        self.leaf("IdCodice", (seller.vat or ("IT", seller.cf))[1], indent + 2)
        self.close("IdTrasmittente", indent + 1)
        self.leaf("ProgressivoInvio", "00001", indent + 1)
        self.leaf("FormatoTrasmissione", formato, indent + 1)
        self.leaf("CodiceDestinatario", "0000000", indent + 1)
        self.close("DatiTrasmissione", indent)

    def document(self, b, indent, with_total):
        self.open("DatiGenerali", indent)
        self.open("DatiGeneraliDocumento", indent + 1)
        self.leaf("TipoDocumento", b.tipo, indent + 2)
        self.leaf("Divisa", b.divisa, indent + 2)
        self.leaf("Data", b.data, indent + 2)
        self.leaf("Numero", b.numero, indent + 2)
        if with_total:
            self.leaf("ImportoTotaleDocumento", b.totale, indent + 2)
        self.close("DatiGeneraliDocumento", indent + 1)
        self.close("DatiGenerali", indent)

    def root_open(self, name, versione, ns):
        p = self.style.prefix
        qname = f"{p}:{name}" if p else name
        xmlns = f' xmlns:{p}="{ns}"' if p else f' xmlns="{ns}"'
        self.out.append(f'<{qname} versione="{versione}"{xmlns}>')
        return qname

    # Without a prefix the root's namespace is the default one; real files
    # then clear it on the header and bodies, as written here.
    def section_attrs(self):
        return ' xmlns=""' if not self.style.prefix else ""

    def text(self):
        decl = []
        if self.style.encoding:
            decl = [f'<?xml version="1.0" encoding="{self.style.encoding}"?>']
        s = "\n".join(decl + self.out) + "\n"
        codec = {"utf-8": "utf-8", "iso-8859-1": "latin-1", "windows-1252": "cp1252"}[
            (self.style.encoding or "utf-8").lower()]
        data = s.encode(codec)
        return (b"\xef\xbb\xbf" + data) if self.style.bom else data


def ordinary(versione, seller, buyer, bodies, style=Style()):
    w = Writer(style)
    root = w.root_open("FatturaElettronica", versione, NS_ORDINARY)
    w.open("FatturaElettronicaHeader", 1, w.section_attrs())
    w.transmission(seller, versione, 2)
    for role, p in (("CedentePrestatore", seller), ("CessionarioCommittente", buyer)):
        w.open(role, 2)
        w.open("DatiAnagrafici", 3)
        w.party_ids(p, 4)
        w.open("Anagrafica", 4)
        w.party_names(p, 5)
        w.close("Anagrafica", 4)
        if role == "CedentePrestatore":
            w.leaf("RegimeFiscale", "RF01", 4)
        w.close("DatiAnagrafici", 3)
        w.address(3)
        w.close(role, 2)
    w.close("FatturaElettronicaHeader", 1)
    for b in bodies:
        w.open("FatturaElettronicaBody", 1, w.section_attrs())
        w.document(b, 2, True)
        w.open("DatiBeniServizi", 2)
        for n in range(1, b.detail_lines + 1):
            w.open("DettaglioLinee", 3)
            w.leaf("NumeroLinea", str(n), 4)
            w.leaf("Descrizione", f"Articolo {n} - materiale di consumo, rif. ordine {1000 + n}", 4)
            w.leaf("Quantita", "1.00", 4)
            w.leaf("PrezzoUnitario", "1.00000000", 4)
            w.leaf("PrezzoTotale", "1.00", 4)
            w.leaf("AliquotaIVA", "22.00", 4)
            w.close("DettaglioLinee", 3)
        for r in b.rows:
            w.open("DatiRiepilogo", 3)
            w.leaf("AliquotaIVA", r.aliquota, 4)
            w.leaf("Natura", r.natura, 4)
            w.leaf("ImponibileImporto", r.imponibile, 4)
            w.leaf("Imposta", r.imposta, 4)
            w.close("DatiRiepilogo", 3)
        w.close("DatiBeniServizi", 2)
        w.close("FatturaElettronicaBody", 1)
    w.out.append(f"</{root}>")
    return w.text()


def simplified(seller, buyer, bodies, style=Style()):
    w = Writer(style)
    root = w.root_open("FatturaElettronicaSemplificata", "FSM10", NS_SIMPLIFIED)
    w.open("FatturaElettronicaHeader", 1, w.section_attrs())
    w.transmission(seller, "FSM10", 2)
    w.open("CedentePrestatore", 2)
    w.party_ids(seller, 3)
    w.party_names(seller, 3)
    w.address(3)
    w.leaf("RegimeFiscale", "RF01", 3)
    w.close("CedentePrestatore", 2)
    w.open("CessionarioCommittente", 2)
    w.open("IdentificativiFiscali", 3)
    w.party_ids(buyer, 4)
    w.close("IdentificativiFiscali", 3)
    w.open("AltriDatiIdentificativi", 3)
    w.party_names(buyer, 4)
    w.address(4)
    w.close("AltriDatiIdentificativi", 3)
    w.close("CessionarioCommittente", 2)
    w.close("FatturaElettronicaHeader", 1)
    for b in bodies:
        w.open("FatturaElettronicaBody", 1, w.section_attrs())
        w.document(b, 2, False)
        for r in b.rows:
            w.open("DatiBeniServizi", 2)
            w.leaf("Descrizione", r.descrizione, 3)
            w.leaf("Importo", r.importo, 3)
            w.open("DatiIVA", 3)
            w.leaf("Imposta", r.imposta, 4)
            w.leaf("Aliquota", r.aliquota, 4)
            w.close("DatiIVA", 3)
            w.leaf("Natura", r.natura, 3)
            w.close("DatiBeniServizi", 2)
        w.close("FatturaElettronicaBody", 1)
    w.out.append(f"</{root}>")
    return w.text()


ALFA = Party(vat=("IT", "01234567890"), cf="01234567890", denominazione="Alfa Servizi S.r.l.")
ROSSI = Party(cf="RSSMRA80A01H501U", nome="Mario", cognome="Rossi")


def samples():
    """name -> file bytes. tests/documents/invoice_test.cpp holds what each must read as."""
    s = {}
    s["fpr12_td01.xml"] = ordinary("FPR12", ALFA, ROSSI, [
        Body("TD01", "2024-03-15", "FT 1/2024", totale="1234.56", rows=[
            Row(aliquota="22.00", imponibile="1000.00", imposta="220.00"),
            Row(aliquota="0.00", natura="N4", imponibile="14.56", imposta="0.00")])])
    s["fpa12_bom_ns2.xml"] = ordinary(
        "FPA12", Party(vat=("IT", "09876543210"), denominazione="Beta & Figli S.p.A."),
        Party(cf="80012345678", denominazione="Comune di Località"), [
            Body("TD04", "2024-02-29", "NC-7", totale="61.00", rows=[
                Row(aliquota="22.00", imponibile="50.00", imposta="11.00")])],
        Style(prefix="ns2", bom=True))
    s["fpr12_lotto_ns3.xml"] = ordinary("FPR12", ALFA, Party(vat=("DE", "123456789"), denominazione="Delta GmbH"), [
        Body("TD01", "2024-01-31", "101", totale="122.00", rows=[
            Row(aliquota="22.00", imponibile="100.00", imposta="22.00")]),
        Body("TD24", "2024-01-31", "102", rows=[
            Row(aliquota="22.00", imponibile="0.10", imposta="0.02"),
            Row(aliquota="22.00", imponibile="0.20", imposta="0.04"),
            Row(aliquota="22.00", imponibile="-10.50", imposta="-2.31")]),
        Body("TD29", "2024-02-01", "103", totale="5.5", rows=[
            Row(aliquota="10.00", imponibile="5.00", imposta="0.50")])],
        Style(prefix="ns3"))
    s["fpr12_default_ns_latin1.xml"] = ordinary(
        "FPR12", Party(vat=("IT", "11223344556"), denominazione="Società Agricola Sant'Anna"),
        Party(vat=("IT", "66554433221"), denominazione="Ristorante Più Bello"), [
            Body("TD01", "2023-12-31", "2023/999", totale="110.00", rows=[
                Row(aliquota="10.00", imponibile="100.00", imposta="10.00")])],
        Style(prefix="", encoding="ISO-8859-1"))
    s["fpr12_cp1252.xml"] = ordinary(
        "FPR12", Party(vat=("IT", "22334455667"), denominazione="Caffè €uro S.n.c."),
        Party(cf="DLLNCC85M10D612X", nome="Niccolò", cognome="Dell'Orto"), [
            Body("TD01", "2024-05-01", "A/12", totale="2.44", rows=[
                Row(aliquota="22.00", imponibile="2.00", imposta="0.44")])],
        Style(prefix="p", encoding="windows-1252"))
    s["fpr12_prefix_everywhere.xml"] = ordinary("FPR12", ALFA, ROSSI, [
        Body("TD06", "2024-07-10", "P-3", totale="12.20", rows=[
            Row(aliquota="22.00", imponibile="10.00", imposta="2.20")])],
        Style(prefix="b", prefix_all=True, encoding=None))
    s["fsm10.xml"] = simplified(
        Party(vat=("IT", "33445566778"), nome="Giulia", cognome="Bianchi"),
        Party(cf="VRDGPP70A01F205Z", denominazione="Gamma Snc"), [
            Body("TD07", "2024-04-02", "S1", rows=[
                Row(importo="122.00", aliquota="22.00", descrizione="Riparazione"),
                Row(importo="50.00", imposta="0.00", natura="N2.2", descrizione="Diritti")]),
            Body("TD08", "2024-04-03", "S2", rows=[
                Row(importo="24.40", imposta="4.40", descrizione="Rettifica")])])
    s["large.xml"] = ordinary("FPR12", ALFA, ROSSI, [
        Body("TD01", "2024-03-16", "FT 2/2024", totale="146.40", detail_lines=120, rows=[
            Row(aliquota="22.00", imponibile="120.00", imposta="26.40")])])
    s["doctype_bomb.xml"] = doctype_bomb()
    return s


def doctype_bomb():
    lines = ['<?xml version="1.0"?>', "<!DOCTYPE FatturaElettronica [", '  <!ENTITY lol "lol">']
    for i in range(1, 10):
        prev = "&lol;" if i == 1 else f"&lol{i - 1};"
        lines.append(f'  <!ENTITY lol{i} "{prev * 10}">')
    lines += ["]>", '<FatturaElettronica versione="FPR12"><FatturaElettronicaHeader>'
              "<CedentePrestatore><DatiAnagrafici><Anagrafica><Denominazione>&lol9;</Denominazione>"
              "</Anagrafica></DatiAnagrafici></CedentePrestatore></FatturaElettronicaHeader></FatturaElettronica>"]
    return ("\n".join(lines) + "\n").encode()


def bench(n, size, seed=20240315):
    """n different ordinary invoices of `size` bytes each (padded with blanks)."""
    rng = random.Random(seed)
    for i in range(n):
        seller = Party(vat=("IT", f"{rng.randrange(10**10, 10**11):011d}"), denominazione=f"Fornitore {i} S.r.l.")
        base = rng.randrange(100, 10**6)
        body = Body("TD01", f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}", f"{i}/2024",
                    totale=f"{base * 122 // 100 // 100}.{base * 122 // 100 % 100:02d}", rows=[
                        Row(aliquota="22.00", imponibile=f"{base // 100}.{base % 100:02d}",
                            imposta=f"{base * 22 // 100 // 100}.{base * 22 // 100 % 100:02d}")])
        lines = 0
        data = ordinary("FPR12", seller, ROSSI, [body])
        # Each detail line adds the same number of bytes: find how many fit.
        per_line = len(ordinary("FPR12", seller, ROSSI, [Body(**{**body.__dict__, "detail_lines": 1})])) - len(data)
        lines = max(0, (size - len(data)) // per_line)
        data = ordinary("FPR12", seller, ROSSI, [Body(**{**body.__dict__, "detail_lines": lines})])
        if len(data) < size:
            data = data[:-1] + b" " * (size - len(data)) + b"\n"
        yield f"IT{seller.vat[1]}_{i:05d}.xml", data


def main(argv):
    if len(argv) == 3 and argv[1] == "samples":
        files = samples().items()
    elif len(argv) == 5 and argv[1] == "bench":
        files = bench(int(argv[3]), int(argv[4]))
    else:
        sys.exit(__doc__)
    out = Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in files:
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv)
