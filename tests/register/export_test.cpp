// The register's exports: every format and both kinds of row, read back by
// check_exports.py (Python's csv and json, openpyxl), with texts that a
// spreadsheet would run as formulas, and the per-rate rows adding up to the
// documents' totals. On Linux the script runs at once; a Windows test
// leaves its exports in VESMO_EXPORT_CHECK_DIR for the script to read on
// the Linux side once the Windows tests are over (as the archive tests do).
#include "register/export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../files/scratch_dir.h"
#include "base/utf8.h"
#include "common/memory_sink.h"
#include "common/scratch.h"
#include "common/temp_stream.h"
#include "register_support.h"

namespace vesmo::registro {
namespace {

namespace fs = std::filesystem;

// An ordinary invoice whose texts begin the way spreadsheet formulas do.
std::string formulaInvoice() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<p:FatturaElettronica versione="FPR12" xmlns:p="http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2">
<FatturaElettronicaHeader>
<CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>55566677788</IdCodice></IdFiscaleIVA>
<Anagrafica><Denominazione>=HYPERLINK("http://esempio.invalid";"apri")</Denominazione></Anagrafica></DatiAnagrafici>
</CedentePrestatore>
<CessionarioCommittente><DatiAnagrafici><CodiceFiscale>+39 SOMMA</CodiceFiscale>
<Anagrafica><Denominazione>@SOMMA(A1:A9); "virgolette"</Denominazione></Anagrafica></DatiAnagrafici>
</CessionarioCommittente>
</FatturaElettronicaHeader>
<FatturaElettronicaBody><DatiGenerali><DatiGeneraliDocumento><TipoDocumento>TD01</TipoDocumento><Divisa>EUR</Divisa>
<Data>2024-06-30</Data><Numero>-2+3</Numero><ImportoTotaleDocumento>12.20</ImportoTotaleDocumento>
</DatiGeneraliDocumento></DatiGenerali>
<DatiBeniServizi><DatiRiepilogo><AliquotaIVA>22.00</AliquotaIVA><ImponibileImporto>10.00</ImponibileImporto>
<Imposta>2.20</Imposta></DatiRiepilogo></DatiBeniServizi></FatturaElettronicaBody>
</p:FatturaElettronica>
)";
}

const char* typeName(CellType t) {
  switch (t) {
    case CellType::Text: return "text";
    case CellType::Flag: return "flag";
    case CellType::Amount: return "amount";
    case CellType::Date: return "date";
    case CellType::Timestamp: return "timestamp";
  }
  return "";
}

// A cell as check_exports.py expects it, whatever the format.
nlohmann::json neutral(const Cell& c) {
  switch (c.type) {
    case CellType::Text: return c.text;
    case CellType::Flag: return c.flag;
    case CellType::Amount: return c.amount ? nlohmann::json(amountText(*c.amount, '.')) : nlohmann::json(nullptr);
    case CellType::Date: return c.text.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.text);
    case CellType::Timestamp: return static_cast<int64_t>(c.time.value_or(0));
  }
  return nullptr;
}

class RegisterExport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto files = test::sampleFiles();
    files.push_back({"IT55566677788_F.xml", formulaInvoice(), "1006"});
    auto store = Store::open((dir_.path() / kRegisterFileName).string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->record(test::sampleRecord(dir_.path(), "fatture", files, {"incaricato", "=1+1"}, {"R", true})));
    store_.emplace(std::move(*store));
    source_ = [this](const std::function<Status(const DocumentRow&)>& visit) { return store_->documents({}, visit); };
  }

  // Writes the export, and the rows it must hold as check_exports.py reads
  // them; gives the lines written.
  std::vector<nlohmann::json> exportTo(const fs::path& dir, const std::string& stem, const std::string& ext,
                                       RowKind kind, const std::map<std::string, std::string>& totals) {
    const std::string file = stem + "." + ext;
    auto w = openExport(os::pathText(dir / file), ext, kind);
    EXPECT_TRUE(w) << (w ? "" : w.error().message());
    if (!w) return {};
    std::vector<nlohmann::json> rows;
    auto s = writeLines(source_, kind, [&](const Line& l) -> Status {
      nlohmann::json row = nlohmann::json::array();
      for (const auto& c : columns(kind)) row.push_back(neutral(c.value(l)));
      rows.push_back(row);
      return (*w)->line(l);
    });
    EXPECT_TRUE(s);
    EXPECT_TRUE((*w)->close());
    nlohmann::json cols = nlohmann::json::array();
    for (const auto& c : columns(kind))
      cols.push_back({{"header", c.header}, {"key", c.key}, {"type", typeName(c.type)}});
    nlohmann::json want = {{"file", file}, {"format", ext}, {"columns", cols}, {"rows", rows}, {"totals", totals}};
    std::ofstream(dir / (file + ".want.json"), std::ios::binary) << want.dump(1);
    return rows;
  }

  testing::TempDir dir_{"vesmo-registro"};
  std::optional<Store> store_;
  DocumentSource source_;
};

// The documents' totals as their files state them.
const std::map<std::string, std::string> kStatedTotals = {
    {"1001|FT 1/2024", "1234.56"}, {"1003|101", "122.00"}, {"1003|103", "5.5"},
    {"1004|NC-7", "61.00"},        {"1006|-2+3", "12.20"},
};

TEST_F(RegisterExport, EveryFormatReadsBackAsWritten) {
#ifdef _WIN32
  const fs::path out = os::fsPath(VESMO_EXPORT_CHECK_DIR);
  fs::create_directories(out);
  const std::string prefix = "windows-";
#else
  testing::TempDir scratch("vesmo-export");
  const fs::path out = scratch.path();
  const std::string prefix;
#endif
  for (const char* ext : {"csv", "xlsx", "json"}) {
    SCOPED_TRACE(ext);
    auto invoices = exportTo(out, prefix + "fatture", ext, RowKind::Invoice, {});
    auto rates = exportTo(out, prefix + "aliquote", ext, RowKind::Rate, kStatedTotals);
    EXPECT_EQ(invoices.size(), 9u);  // eight documents and one file not read
    EXPECT_EQ(rates.size(), 13u);
  }
#ifndef _WIN32
  auto r = vesmo::testing::runCommand(vesmo::testing::python() + " " + vesmo::testing::shellQuote(VESMO_CHECK_EXPORTS) +
                                      " " + vesmo::testing::shellQuote(out.string()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
#endif
}

// Per document, the rows of one per VAT rate add up exactly to the total
// of the one-per-document export: the one its file states, else the sum of
// its summary.
TEST_F(RegisterExport, PerRateRowsAddUpToTheDocumentTotals) {
  std::map<std::string, documents::Decimal> totals, sums;
  auto key = [](const Line& l) { return l.doc->portalId + "|" + l.doc->number; };
  ASSERT_TRUE(writeLines(source_, RowKind::Invoice, [&](const Line& l) -> Status {
    if (auto t = documentTotal(*l.doc)) totals[key(l)] = *t;
    return {};
  }));
  ASSERT_TRUE(writeLines(source_, RowKind::Rate, [&](const Line& l) -> Status {
    if (l.vat == nullptr) return {};
    documents::Decimal& sum = sums[key(l)];
    for (const auto* part : l.vat->amount ? std::vector{&l.vat->amount} : std::vector{&l.vat->taxable, &l.vat->tax}) {
      if (*part) sum = sum.plus(**part).value();
    }
    return {};
  }));
  EXPECT_EQ(sums, totals);
  for (const auto& [doc, total] : kStatedTotals)
    EXPECT_EQ(totals.at(doc), documents::Decimal::parse(total).value()) << doc;
  EXPECT_EQ(totals.at("1002|S1"), documents::Decimal::parse("172.00").value());
  EXPECT_EQ(totals.at("1003|102"), documents::Decimal::parse("-12.45").value());
}

TEST(ExportTexts, AmountsAndDates) {
  struct Case {
    const char* amount;
    char point;
    const char* want;
  };
  const Case cases[] = {
      {"1234.56", ',', "1234,56"}, {"5.5", ',', "5,50"},    {"7", '.', "7.00"},
      {"-10.5", ',', "-10,50"},    {"0.123", ',', "0,123"}, {"-0.01", '.', "-0.01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(amountText(documents::Decimal::parse(c.amount).value(), c.point), c.want) << c.amount;
  EXPECT_EQ(italianDate("2024-02-29"), "29/02/2024");
  EXPECT_EQ(italianDate(""), "");
}

// Two bytes, one character; four bytes, two characters as spreadsheets
// count them (outside the Basic Multilingual Plane).
const std::string kE = "\xC3\xA8";
const std::string kFace = "\xF0\x9F\x98\x80";

TEST(ExportTexts, XlsxCellsAreCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    size_t chars;
    size_t bytes;
  };
  const Case cases[] = {
      {"", 5, 0},
      {"abc", 3, 3},
      {"abcd", 3, 3},
      {kE + kE + kE, 2, 4},
      {"a" + kFace, 2, 1},
      {"a" + kFace, 3, 5},
      {"a\xFF"
       "b",
       2, 2},
      {"ab\xC3", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xlsxPrefixBytes(c.text, c.chars), c.bytes) << c.text << " in " << c.chars;
  }
}

// One document as the register gives it, with texts of the caller's.
DocumentRow documentWith(const std::string& seller) {
  DocumentRow d;
  d.client = {"meStesso", "RSSMRA80A01H501U"};
  d.kind = {"R", false};
  d.portalId = "77";
  d.fileName = "IT01234567890_77.xml";
  d.seller.name = seller;
  d.buyer.name = "Beta S.p.A.";
  d.documentType = "TD01";
  d.currency = "EUR";
  d.date = "2024-01-02";
  d.number =
      "FT\x07"
      "9";
  return d;
}

// A text longer than an xlsx cell takes no longer fails the whole export:
// the cell holds as much as fits, up to a whole character, and the log says
// which one was cut.
TEST(XlsxExport, ATextLongerThanACellIsCutAndSaid) {
  std::string seller;
  for (size_t i = 0; i < kXlsxCellChars - 1; i++) seller += kE;
  const DocumentRow d = documentWith(seller + kFace + "coda");
  testing::TempDir dir("vesmo-export");
  const fs::path file = dir.path() / "lunga.xlsx";
  auto sink = std::make_shared<testing::MemorySink>();
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
  auto w = openExport(os::pathText(file), "xlsx", RowKind::Invoice, log);
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE((*w)->line(Line{&d, nullptr}));
  auto closed = (*w)->close();
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_NE(sink->text().find("esportazione xlsx: testo oltre i 32767 caratteri di una cella troncato (riga 2, "
                              "colonna Cedente, fattura 77)"),
            std::string::npos)
      << sink->text();
#ifndef _WIN32
  auto r = vesmo::testing::runCommand(
      vesmo::testing::python() +
      " -c 'import openpyxl,sys\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "head = [c.value for c in ws[1]]\n"
      "v = ws.cell(row=2, column=head.index(\"Cedente\") + 1).value\n"
      "print(len(v), v == \"\\u00e8\" * 32766, ws.cell(row=2, column=head.index(\"Cessionario\") + 1).value)' " +
      vesmo::testing::shellQuote(file.string()) + " 2>&1");
  EXPECT_EQ(r.out, "32766 True Beta S.p.A.\n");
#endif
}

// The terminal table never passes on a control character of an invoice:
// each is shown as an escape, and what is printed stays valid UTF-8.
TEST(TerminalTable, ShowsControlCharactersAsEscapes) {
  using namespace std::string_literals;
  struct Case {
    std::string seller;
    std::string shown;
  };
  const Case cases[] = {
      {"Alfa\x1b[2J\x1b]0;titolo\x07", "Alfa\\x1b[2J\\x1b]0;titolo\\a"},
      {"Beta\x7f\x08\x00x"s, "Beta\\x7f\\b\\x00x"},
      {"Gamma\xC2\x9b"
       "31m\xC2\x85",
       "Gamma\\u009b31m\\u0085"},
      {"Delta\r\nriga", "Delta\\r\\nriga"},
      {"Eps\xFFilon", "Eps\\xffilon"},
      {"Zeta " + kE, "Zeta " + kE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const DocumentRow d = documentWith(c.seller);
    std::FILE* out = testing::tempStream();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(printTable(
        out, [&](const std::function<Status(const DocumentRow&)>& visit) { return visit(d); }, RowKind::Invoice));
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_NE(text.find("FT\\a9"), std::string::npos) << text;
    EXPECT_TRUE(utf8::valid(text)) << text;
    for (size_t i = 0; i < text.size(); i++) {
      auto [cp, len] = utf8::decode(std::string_view(text).substr(i));
      EXPECT_TRUE(cp == '\n' || (cp >= 0x20 && cp != 0x7f && (cp < 0x80 || cp >= 0xA0)))
          << "U+" << std::hex << static_cast<uint32_t>(cp) << " at " << std::dec << i << " in " << text;
      i += len - 1;
    }
  }
}

}  // namespace
}  // namespace vesmo::registro
