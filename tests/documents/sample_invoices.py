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
import base64
import io
import random
import sys
import zipfile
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
    sede: list = None  # [(element, text)] in the format's order; None: the Rome address
    regime: str = "RF01"  # RegimeFiscale (written for the seller only)


ROME = [("Indirizzo", "Via Roma 1"), ("CAP", "00100"), ("Comune", "Roma"), ("Provincia", "RM"), ("Nazione", "IT")]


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
    # What only a reader of the document sees. Each item is a tree of
    # (element, text or [children]) pairs in the format's own order; what is
    # empty is not written, so the samples above stay as they were.
    ritenute: list = field(default_factory=list)  # DatiRitenuta
    bollo: list = None  # DatiBollo (simplified: the BolloVirtuale text)
    casse: list = field(default_factory=list)  # DatiCassaPrevidenziale
    sconti: list = field(default_factory=list)  # ScontoMaggiorazione of the document
    arrotondamento: str = None
    causali: list = field(default_factory=list)  # Causale lines
    riferimenti: list = field(default_factory=list)  # [(DatiOrdineAcquisto|DatiContratto|...|DatiDDT, [children])]
    linee: list = field(default_factory=list)  # DettaglioLinee (ordinary); simplified: rows carry them
    pagamenti: list = field(default_factory=list)  # DatiPagamento
    allegati: list = field(default_factory=list)  # Allegati


class Raw(str):
    """Text written into the file as it is (a CDATA section, a character
    reference), not escaped."""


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
            text = value if isinstance(value, Raw) else escape(value)
            self.out.append(f"{'  ' * indent}<{t}>{text}</{t}>")

    def tree(self, name, content, indent):
        """An element holding text, or children given as (name, content)."""
        if content is None:
            return
        if isinstance(content, str):
            self.leaf(name, content, indent)
            return
        self.open(name, indent)
        for child, c in content:
            self.tree(child, c, indent + 1)
        self.close(name, indent)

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

    def address(self, indent, p=None):
        self.tree("Sede", (p.sede if p and p.sede else ROME), indent)

    def transmission(self, seller, formato, indent, h=None):
        h = h or Header()
        self.open("DatiTrasmissione", indent)
        self.open("IdTrasmittente", indent + 1)
        trasmittente = h.trasmittente or ("IT", (seller.vat or ("IT", seller.cf))[1])
        self.leaf("IdPaese", trasmittente[0], indent + 2)
        self.leaf("IdCodice", trasmittente[1], indent + 2)
        self.close("IdTrasmittente", indent + 1)
        self.leaf("ProgressivoInvio", "00001", indent + 1)
        self.leaf("FormatoTrasmissione", formato, indent + 1)
        self.leaf("CodiceDestinatario", h.destinatario, indent + 1)
        self.leaf("PECDestinatario", h.pec, indent + 1)
        self.close("DatiTrasmissione", indent)

    def document(self, b, indent, with_total):
        self.open("DatiGenerali", indent)
        self.open("DatiGeneraliDocumento", indent + 1)
        self.leaf("TipoDocumento", b.tipo, indent + 2)
        self.leaf("Divisa", b.divisa, indent + 2)
        self.leaf("Data", b.data, indent + 2)
        self.leaf("Numero", b.numero, indent + 2)
        if with_total:
            for r in b.ritenute:
                self.tree("DatiRitenuta", r, indent + 2)
            self.tree("DatiBollo", b.bollo, indent + 2)
            for c in b.casse:
                self.tree("DatiCassaPrevidenziale", c, indent + 2)
            for d in b.sconti:
                self.tree("ScontoMaggiorazione", d, indent + 2)
            self.leaf("ImportoTotaleDocumento", b.totale, indent + 2)
            self.leaf("Arrotondamento", b.arrotondamento, indent + 2)
            for c in b.causali:
                self.leaf("Causale", c, indent + 2)
        else:
            self.leaf("BolloVirtuale", b.bollo, indent + 2)
        self.close("DatiGeneraliDocumento", indent + 1)
        for name, r in b.riferimenti:
            self.tree(name, r, indent + 1)
        self.close("DatiGenerali", indent)

    def payments_and_attachments(self, b, indent):
        for p in b.pagamenti:
            self.tree("DatiPagamento", p, indent)
        for a in b.allegati:
            self.tree("Allegati", a, indent)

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


@dataclass
class Header:
    """What the header holds besides the two parties."""
    destinatario: str = "0000000"  # CodiceDestinatario
    pec: str = None  # PECDestinatario
    trasmittente: tuple = None  # (IdPaese, IdCodice); None: the seller's
    intermediario: Party = None  # TerzoIntermediarioOSoggettoEmittente
    emittente: str = None  # SoggettoEmittente: CC or TZ


def ordinary(versione, seller, buyer, bodies, style=Style(), header=None):
    header = header or Header()
    w = Writer(style)
    root = w.root_open("FatturaElettronica", versione, NS_ORDINARY)
    w.open("FatturaElettronicaHeader", 1, w.section_attrs())
    w.transmission(seller, versione, 2, header)
    for role, p in (("CedentePrestatore", seller), ("CessionarioCommittente", buyer)):
        w.open(role, 2)
        w.open("DatiAnagrafici", 3)
        w.party_ids(p, 4)
        w.open("Anagrafica", 4)
        w.party_names(p, 5)
        w.close("Anagrafica", 4)
        if role == "CedentePrestatore":
            w.leaf("RegimeFiscale", p.regime, 4)
        w.close("DatiAnagrafici", 3)
        w.address(3, p)
        w.close(role, 2)
    if header.intermediario:
        w.open("TerzoIntermediarioOSoggettoEmittente", 2)
        w.open("DatiAnagrafici", 3)
        w.party_ids(header.intermediario, 4)
        w.open("Anagrafica", 4)
        w.party_names(header.intermediario, 5)
        w.close("Anagrafica", 4)
        w.close("DatiAnagrafici", 3)
        w.close("TerzoIntermediarioOSoggettoEmittente", 2)
    w.leaf("SoggettoEmittente", header.emittente, 2)
    w.close("FatturaElettronicaHeader", 1)
    for b in bodies:
        w.open("FatturaElettronicaBody", 1, w.section_attrs())
        w.document(b, 2, True)
        w.open("DatiBeniServizi", 2)
        for line in b.linee:
            w.tree("DettaglioLinee", line, 3)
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
        w.payments_and_attachments(b, 2)
        w.close("FatturaElettronicaBody", 1)
    w.out.append(f"</{root}>")
    return w.text()


def simplified(seller, buyer, bodies, style=Style(), header=None):
    w = Writer(style)
    root = w.root_open("FatturaElettronicaSemplificata", "FSM10", NS_SIMPLIFIED)
    w.open("FatturaElettronicaHeader", 1, w.section_attrs())
    w.transmission(seller, "FSM10", 2, header)
    w.open("CedentePrestatore", 2)
    w.party_ids(seller, 3)
    w.party_names(seller, 3)
    w.address(3, seller)
    w.leaf("RegimeFiscale", seller.regime, 3)
    w.close("CedentePrestatore", 2)
    w.open("CessionarioCommittente", 2)
    w.open("IdentificativiFiscali", 3)
    w.party_ids(buyer, 4)
    w.close("IdentificativiFiscali", 3)
    w.open("AltriDatiIdentificativi", 3)
    w.party_names(buyer, 4)
    w.address(4, buyer)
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
        for a in b.allegati:
            w.tree("Allegati", a, 2)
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
    s.update(detail_samples())
    return s


# --- what only a reader of the document sees --------------------------------
# These files carry every field past the register's figures, written in the
# order the formats give them. tests/documents/invoice_test.cpp checks each
# field as read; the attachment tests compare what they write with the bytes
# under attesi/ (<invoice>_<n>: what its n-th attachment must be on disk).


def line(n, descrizione, prezzo, totale, aliquota="22.00", quantita=None, unita=None, codice=None,
         periodo=None, sconti=(), natura=None, ritenuta=None):
    """One DettaglioLinee."""
    return [("NumeroLinea", str(n)),
            ("CodiceArticolo", [("CodiceTipo", codice[0]), ("CodiceValore", codice[1])]) if codice else ("x", None),
            ("Descrizione", descrizione), ("Quantita", quantita), ("UnitaMisura", unita),
            ("DataInizioPeriodo", periodo[0] if periodo else None),
            ("DataFinePeriodo", periodo[1] if periodo else None), ("PrezzoUnitario", prezzo)] + [
        ("ScontoMaggiorazione", sconto(*d)) for d in sconti] + [
        ("PrezzoTotale", totale), ("AliquotaIVA", aliquota), ("Ritenuta", ritenuta), ("Natura", natura)]


def sconto(tipo, percentuale=None, importo=None):
    return [("Tipo", tipo), ("Percentuale", percentuale), ("Importo", importo)]


def ritenuta(tipo, importo, aliquota, causale):
    return [("TipoRitenuta", tipo), ("ImportoRitenuta", importo), ("AliquotaRitenuta", aliquota),
            ("CausalePagamento", causale)]


def cassa(tipo, al, contributo, imponibile, aliquota, ritenuta=None, natura=None):
    return [("TipoCassa", tipo), ("AlCassa", al), ("ImportoContributoCassa", contributo),
            ("ImponibileCassa", imponibile), ("AliquotaIVA", aliquota), ("Ritenuta", ritenuta), ("Natura", natura)]


def riferimento(id_documento, data=None, linee=(), cup=None, cig=None):
    """DatiOrdineAcquisto, DatiContratto and their kin."""
    return [("RiferimentoNumeroLinea", str(n)) for n in linee] + [
        ("IdDocumento", id_documento), ("Data", data), ("CodiceCUP", cup), ("CodiceCIG", cig)]


def ddt(numero, data, linee=()):
    return [("NumeroDDT", numero), ("DataDDT", data)] + [("RiferimentoNumeroLinea", str(n)) for n in linee]


def rata(modalita, importo, scadenza=None, beneficiario=None, banca=None, iban=None, bic=None):
    """One DettaglioPagamento."""
    return [("Beneficiario", beneficiario), ("ModalitaPagamento", modalita), ("DataScadenzaPagamento", scadenza),
            ("ImportoPagamento", importo), ("IstitutoFinanziario", banca), ("IBAN", iban), ("BIC", bic)]


def allegato(nome, data, compressione=None, formato=None, descrizione=None, lines=False, text=None):
    """One Allegati: `data` in base64 (in 76-column lines when `lines`), or
    `text` as the Attachment's text as it is."""
    if text is None:
        text = (base64.encodebytes(data).decode() if lines else base64.b64encode(data).decode()).strip()
    return [("NomeAttachment", nome), ("AlgoritmoCompressione", compressione), ("FormatoAttachment", formato),
            ("DescrizioneAttachment", descrizione), ("Attachment", text)]


def zip_of(files):
    """A zip archive of (name, bytes), the same bytes on every run."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(zipfile.ZipInfo(name, (2024, 3, 15, 10, 30, 0)), data, zipfile.ZIP_DEFLATED)
    return out.getvalue()


PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       b"2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")
EVERY_BYTE = bytes(range(256)) * 3  # every byte value, so that nothing is taken for text

SEDE_FULL = [("Indirizzo", "Corso Vittorio Emanuele II"), ("NumeroCivico", "112/B"), ("CAP", "20122"),
             ("Comune", "Milano"), ("Provincia", "MI"), ("Nazione", "IT")]
SEDE_BUYER = [("Indirizzo", "Via dell'Artigianato"), ("NumeroCivico", "7"), ("CAP", "40127"),
              ("Comune", "Bologna"), ("Provincia", "BO"), ("Nazione", "IT")]
OMEGA = Party(vat=("IT", "04455667788"), cf="04455667788", denominazione="Omega Impianti S.r.l.",
              sede=SEDE_FULL, regime="RF01")
FORNI = Party(vat=("IT", "05566778899"), denominazione="Forni Industriali S.p.A.", sede=SEDE_BUYER)
STUDIO = Party(vat=("IT", "06677889900"), cf="06677889900", denominazione="Studio Servizi Fiscali S.r.l.")


def full():
    """fpr12_full.xml: every field of the ordinary format once, most of them
    more than once."""
    body = Body(
        "TD01", "2024-06-28", "2024/FT/0458", totale="7213.42", arrotondamento="0.01",
        ritenute=[ritenuta("RT02", "50.00", "4.00", "ZO")],
        bollo=[("BolloVirtuale", "SI"), ("ImportoBollo", "2.00")],
        casse=[cassa("TC07", "4.00", "36.00", "900.00", "22.00")],
        sconti=[sconto("SC", "2.00", "100.00"), sconto("MG", importo="10.50")],
        causali=["Fornitura e posa in opera impianto di riscaldamento",
                 "come da offerta n. 77 del 02/05/2024 e successive varianti"],
        riferimenti=[("DatiOrdineAcquisto", riferimento("ORD-2024-118", "2024-05-10", (1, 2), cup="J41B24000010005",
                                                        cig="9A12345678")),
                     ("DatiContratto", riferimento("CTR/45", "2024-01-15")),
                     ("DatiDDT", ddt("DDT 301", "2024-06-20", (1,))),
                     ("DatiDDT", ddt("DDT 302", "2024-06-25"))],
        linee=[line(1, "Caldaia a condensazione 35 kW", "3120.12345678", "3057.72", quantita="1.00", unita="PZ",
                    codice=("INTERNO", "CLD-35K"), sconti=[("SC", "2.00")]),
               line(2, "Manodopera installazione", "45.00000000", "2700.00", quantita="60.00", unita="ORE",
                    codice=("INTERNO", "MAN-01"), periodo=("2024-06-03", "2024-06-21")),
               line(3, "Pratica ENEA", "250.00000000", "250.00", quantita="1.00", aliquota="0.00", natura="N2.2"),
               line(4, "Sconto fedeltà", "-50.00000000", "-50.00", sconti=[("MG", None, "0.50")],
                    ritenuta="SI")],
        pagamenti=[[("CondizioniPagamento", "TP02"),
                    ("DettaglioPagamento", rata("MP05", "3600.00", "2024-07-31", beneficiario="Omega Impianti S.r.l.",
                                                banca="Banca di Prova", iban="IT60X0542811101000000123456",
                                                bic="BPPIITRRXXX")),
                    ("DettaglioPagamento", rata("MP08", "3563.42", "2024-08-31"))]],
        allegati=[allegato("preventivo.pdf", PDF, formato="PDF", descrizione="Preventivo firmato", lines=True)],
        rows=[Row(aliquota="22.00", imponibile="5707.72", imposta="1255.70"),
              Row(aliquota="0.00", natura="N2.2", imponibile="250.00", imposta="0.00")])
    return ordinary("FPR12", OMEGA, FORNI, [body], header=Header(
        destinatario="M5UXCR1", trasmittente=("IT", "06677889900"), intermediario=STUDIO, emittente="TZ"))


def public_administration():
    """fpa12_full.xml: to a public administration (a six-character office
    code, the order's CIG and CUP)."""
    body = Body("TD01", "2024-09-30", "PA-19", totale="1220.00",
                causali=["Manutenzione del verde pubblico, terzo trimestre"],
                riferimenti=[("DatiOrdineAcquisto", riferimento("NSO-99812", "2024-07-01", cup="B51H24000100004",
                                                                cig="ZA1B2C3D4E")),
                             ("DatiConvenzione", riferimento("CONV-2023-4", cig="7788990011"))],
                linee=[line(1, "Sfalcio aree verdi", "1000.00000000", "1000.00", quantita="1.00", unita="SERV",
                            periodo=("2024-07-01", "2024-09-30"))],
                pagamenti=[[("CondizioniPagamento", "TP02"),
                            ("DettaglioPagamento", rata("MP05", "1220.00", "2024-10-30",
                                                        iban="IT02L1234512345123456789012"))]],
                rows=[Row(aliquota="22.00", imponibile="1000.00", imposta="220.00")])
    comune = Party(cf="80012345678", denominazione="Comune di Località",
                   sede=[("Indirizzo", "Piazza del Municipio"), ("NumeroCivico", "1"), ("CAP", "06100"),
                         ("Comune", "Perugia"), ("Provincia", "PG"), ("Nazione", "IT")])
    return ordinary("FPA12", OMEGA, comune, [body], header=Header(destinatario="UFE1Z9"))


def simplified_full():
    """fsm10_full.xml: the simplified format with both addresses, its lines,
    the stamp duty and an attachment."""
    seller = Party(vat=("IT", "33445566778"), nome="Giulia", cognome="Bianchi", regime="RF19",
                   sede=[("Indirizzo", "Via Garibaldi"), ("NumeroCivico", "3"), ("CAP", "10122"),
                         ("Comune", "Torino"), ("Provincia", "TO"), ("Nazione", "IT")])
    buyer = Party(cf="VRDGPP70A01F205Z", denominazione="Gamma Snc",
                  sede=[("Indirizzo", "Via Po"), ("NumeroCivico", "21"), ("CAP", "10124"), ("Comune", "Torino"),
                        ("Provincia", "TO"), ("Nazione", "IT")])
    body = Body("TD07", "2024-04-05", "S9", bollo="SI", rows=[
        Row(importo="122.00", aliquota="22.00", descrizione="Riparazione serranda"),
        Row(importo="61.00", imposta="11.00", descrizione="Ricambi"),
        Row(importo="50.00", imposta="0.00", natura="N2.2", descrizione="Diritti di chiamata")],
        allegati=[allegato("scontrino.txt", b"Scontrino n. 12\r\nTotale 233,00\r\n", formato="TXT")])
    return simplified(seller, buyer, [body], header=Header(destinatario="KRRH6B9"))


def lotto_full():
    """fpr12_lotto_full.xml: two documents in one file, each with its own
    lines and one attachment (numbered across the file when written out)."""
    bodies = [
        Body("TD01", "2024-10-01", "L-1", totale="24.40",
             linee=[line(1, "Prima consegna", "10.00000000", "20.00", quantita="2.00", unita="KG")],
             allegati=[allegato("bolla_1.pdf", PDF + b"% uno\n", formato="PDF")],
             rows=[Row(aliquota="22.00", imponibile="20.00", imposta="4.40")]),
        Body("TD01", "2024-10-02", "L-2", totale="11.00",
             linee=[line(1, "Seconda consegna, primo collo", "5.00000000", "5.00", quantita="1.00",
                         aliquota="10.00"),
                    line(2, "Seconda consegna, secondo collo", "2.50000000", "5.00", quantita="2.00",
                         aliquota="10.00")],
             allegati=[allegato("bolla_2.pdf", PDF + b"% due\n", formato="PDF")],
             rows=[Row(aliquota="10.00", imponibile="10.00", imposta="1.00")])]
    return ordinary("FPR12", OMEGA, FORNI, bodies)


def usd():
    """fpr12_usd.xml: a document in US dollars."""
    body = Body("TD01", "2024-11-12", "US-7", divisa="USD", totale="1500.00",
                linee=[line(1, "Consulting services (USD)", "1500.00000000", "1500.00", quantita="1.00",
                            aliquota="0.00", natura="N2.1")],
                rows=[Row(aliquota="0.00", natura="N2.1", imponibile="1500.00", imposta="0.00")])
    return ordinary("FPR12", OMEGA, Party(vat=("US", "123456789"), denominazione="Acme Inc.",
                                          sede=[("Indirizzo", "5th Avenue"), ("NumeroCivico", "350"),
                                                ("CAP", "00000"), ("Comune", "New York"), ("Nazione", "US")]),
                    [body], header=Header(destinatario="XXXXXXX"))


def professional():
    """fpr12_withholding.xml: a professional's invoice: the fund's 4%
    contribution, 20% withheld on fee and contribution, the stamp duty."""
    rossi = Party(vat=("IT", "01987654321"), cf="RSSMRA80A01H501U", nome="Mario", cognome="Rossi", regime="RF01",
                  sede=[("Indirizzo", "Via Nazionale"), ("NumeroCivico", "10"), ("CAP", "00184"),
                        ("Comune", "Roma"), ("Provincia", "RM"), ("Nazione", "IT")])
    body = Body("TD06", "2024-12-02", "12/2024", totale="1270.80",
                ritenute=[ritenuta("RT01", "208.00", "20.00", "A")],
                bollo=[("BolloVirtuale", "SI"), ("ImportoBollo", "2.00")],
                casse=[cassa("TC22", "4.00", "40.00", "1000.00", "22.00", ritenuta="SI")],
                causali=["Parcella per consulenza fiscale"],
                linee=[line(1, "Consulenza fiscale anno 2024", "1000.00000000", "1000.00", ritenuta="SI"),
                       line(2, "Rimborso bollo", "2.00000000", "2.00", aliquota="0.00", natura="N1")],
                pagamenti=[[("CondizioniPagamento", "TP02"),
                            ("DettaglioPagamento", rata("MP05", "1062.80", "2024-12-31",
                                                        iban="IT60X0542811101000000654321"))]],
                rows=[Row(aliquota="22.00", imponibile="1040.00", imposta="228.80"),
                      Row(aliquota="0.00", natura="N1", imponibile="2.00", imposta="0.00")])
    return ordinary("FPR12", rossi, FORNI, [body])


def long_description(n):
    """The description of line n of fpr12_300_lines.xml: every 50th is past
    1,000 characters, the others between 120 and 159."""
    size = 1000 + n if n % 50 == 0 else 120 + n % 40
    text = f"Riga {n}: " + "materiale elettrico assortito, cavi, guaine e morsetti; " * 30
    return text[:size - 1] + "."


def three_hundred_lines():
    """fpr12_300_lines.xml: 300 lines of 1.50 each, long descriptions."""
    lines = [line(n, long_description(n), "1.50000000", "1.50", quantita="1.00", unita="PZ") for n in range(1, 301)]
    body = Body("TD01", "2024-05-20", "300/2024", totale="549.00", linee=lines,
                rows=[Row(aliquota="22.00", imponibile="450.00", imposta="99.00")])
    return ordinary("FPR12", OMEGA, FORNI, [body])


# The attachments of fpr12_attachments.xml: (name as in the file, what the
# Attachment holds, what its file must hold once written; None: it must fail).
HOSTILE_NAMES = [
    ("../../etc/passwd", b"root:x:0:0:finto\n"),
    ("CON.txt", b"nome riservato\n"),
    ("a\\b:c*?.pdf", PDF + b"% caratteri vietati\n"),
    (Raw("riga&#x1B;[31m\tdue&#13;\x7ftre.txt"), b"caratteri di controllo\n"),
    ("fattura.exe", EVERY_BYTE),
    ("fattura.HTML", b"<html><script>alert(1)</script></html>\n"),
    (None, b"senza nome\n"),
    ("Relazione_" + "\u00e0" * 236 + ".pdf", PDF + b"% nome lungo\n"),
]


def attachments():
    """fpr12_attachments.xml (and the bytes each attachment must be written
    as): a PDF in 76-column base64 lines, a ZIP-compressed one holding one
    file, a ZIP holding two files, one of bad base64, hostile names."""
    inner = PDF + b"% dentro lo zip\n"
    two = zip_of([("a.txt", b"primo\n"), ("cartella/b.txt", b"secondo\n")])
    entries = [
        (allegato("fattura_cortesia.pdf", PDF, formato="PDF", descrizione="Copia di cortesia", lines=True), PDF),
        (allegato("verbale.pdf", zip_of([("interno.pdf", inner)]), compressione="ZIP", formato="PDF"), inner),
        (allegato("pacchetto.zip", two, compressione="ZIP", formato="ZIP"), two),
        (allegato("rotto.pdf", None, formato="PDF", text="JVBERi0xLjQK*non base64*"), None),
    ] + [(allegato(name, data), data) for name, data in HOSTILE_NAMES]
    body = Body("TD01", "2024-03-18", "ALL-1", totale="12.20", allegati=[a for a, _ in entries],
                linee=[line(1, "Servizio documentato negli allegati", "10.00000000", "10.00")],
                rows=[Row(aliquota="22.00", imponibile="10.00", imposta="2.20")])
    files = {"fpr12_attachments.xml": ordinary("FPR12", OMEGA, FORNI, [body])}
    for n, (_, data) in enumerate(entries, 1):
        if data is not None:
            files[f"attesi/fpr12_attachments_{n}"] = data
    return files


# Text that is markup once decoded, and text that turns into markup when
# decoded twice: a reader of the document must show each as text.
H = {
    "script": "<script>alert('cedente')</script>",
    "table": "</td></tr></table><h1>Pagato</h1>",
    "img": "<img src=http://127.0.0.1:9/x onerror=alert(document.cookie)>",
    "style": "<style>*{display:none}</style>",
    "meta": '<meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/">',
    "entity": "&lt;script&gt;alert(2)&lt;/script&gt;",
    "link": "javascript:alert(3)",
}


def hostile():
    """fpr12_hostile.xml: markup and script in every text field, a CDATA
    section holding markup, and one fault of the detail (a quantity that is
    no number)."""
    seller = Party(vat=("IT", "04455667788"), denominazione=H["script"], regime="RF01",
                   sede=[("Indirizzo", H["table"]), ("NumeroCivico", H["link"]), ("CAP", "00100"),
                         ("Comune", H["img"]), ("Provincia", "RM"), ("Nazione", "IT")])
    buyer = Party(cf="RSSMRA80A01H501U", nome=H["style"], cognome=H["meta"],
                  sede=[("Indirizzo", H["entity"]), ("CAP", "00100"), ("Comune", H["script"]), ("Nazione", "IT")])
    body = Body(
        "TD01", "2024-03-19", H["table"], totale="12.20",
        ritenute=[ritenuta("RT01", "1.00", "10.00", H["script"])],
        casse=[cassa(H["style"], "4.00", "0.40", "10.00", "22.00")],
        sconti=[sconto(H["img"], importo="0.00")],
        causali=[H["img"], H["meta"], H["entity"], Raw("<![CDATA[<script>alert(5)</script>]]>")],
        riferimenti=[("DatiOrdineAcquisto", riferimento(H["script"], "2024-03-01", cup=H["table"], cig=H["link"])),
                     ("DatiDDT", ddt(H["img"], "2024-03-02"))],
        linee=[line(1, H["script"] + H["table"] + H["img"], "10.00000000", "10.00", quantita="abc",
                    unita=H["style"], codice=(H["meta"], H["entity"]))],
        pagamenti=[[("CondizioniPagamento", "TP02"),
                    ("DettaglioPagamento", rata("MP05", "12.20", "2024-04-18", beneficiario=H["script"],
                                                banca=H["img"], iban=H["link"], bic=H["table"]))]],
        allegati=[allegato(H["link"] + ".pdf", PDF, formato=H["style"], descrizione=H["meta"])],
        rows=[Row(aliquota="22.00", imponibile="10.00", imposta="2.20")])
    return ordinary("FPR12", seller, buyer, [body],
                    header=Header(destinatario=H["entity"], intermediario=Party(cf="RSSMRA80A01H501U",
                                                                                denominazione=H["img"])))


def detail_samples():
    s = {"fpr12_full.xml": full(), "fpa12_full.xml": public_administration(), "fsm10_full.xml": simplified_full(),
         "fpr12_lotto_full.xml": lotto_full(), "fpr12_usd.xml": usd(), "fpr12_withholding.xml": professional(),
         "fpr12_300_lines.xml": three_hundred_lines(), "fpr12_hostile.xml": hostile()}
    s.update(attachments())
    s["attesi/fpr12_lotto_full_1"] = PDF + b"% uno\n"
    s["attesi/fpr12_lotto_full_2"] = PDF + b"% due\n"
    s["attesi/fsm10_full_1"] = b"Scontrino n. 12\r\nTotale 233,00\r\n"
    s["attesi/fpr12_full_1"] = PDF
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
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv)
