// What the tests of the invoice register share: archives of sample invoices
// packed by the download flows' own archiver, and the register read back
// as text.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "documents/test_support.h"
#include "files/archive.h"
#include "platform/utf8_paths.h"
#include "register/recording.h"
#include "register/store.h"

namespace vesmo::registro::test {

namespace fs = std::filesystem;

// The signed sample invoices and the check of a failure's text.
using documents::test::failsWith;
using documents::test::fixture;
using documents::test::fixturePath;
using documents::test::readFile;

struct ArchiveFile {
  std::string name;
  std::string bytes;
  std::string portalId;  // empty for a file beside an invoice
};

// Writes `files` into the folder `dir`/<base> and packs them, as a download
// run does, into <base>.zip there; gives the archive's path.
inline std::string packArchive(const fs::path& dir, const std::string& base, const std::vector<ArchiveFile>& files) {
  const fs::path folder = dir / base;
  fs::create_directories(folder);
  for (const auto& f : files) std::ofstream(folder / os::fsPath(f.name), std::ios::binary) << f.bytes;
  auto zip = zipAndCleanupDownloadDir(os::pathText(folder), base);
  EXPECT_TRUE(zip) << (zip ? "" : zip.error().message());
  return zip ? zip->path : "";
}

inline PortalIds idsOf(const std::vector<ArchiveFile>& files) {
  PortalIds ids;
  for (const auto& f : files) {
    if (!f.portalId.empty()) ids[f.name] = f.portalId;
  }
  return ids;
}

// The sample archive: a signed invoice with its metadata file and its XML,
// a simplified invoice of two documents, a batch of three documents, a
// public-administration credit note, and a file that is no invoice.
inline std::vector<ArchiveFile> sampleFiles() {
  return {
      {"IT01234567890_FPR01.xml.p7m", fixture("fpr12_td01.xml.p7m"), "1001"},
      {"IT01234567890_FPR01.xml.p7m_metaDato.xml", "<metadatiFattura/>\n", ""},
      {"IT01234567890_FPR01.xml", fixture("fpr12_td01.xml"), ""},
      {"IT33445566778_S1.xml", fixture("fsm10.xml"), "1002"},
      {"IT01234567890_LOT.xml", fixture("fpr12_lotto_ns3.xml"), "1003"},
      {"IT09876543210_NC.xml", fixture("fpa12_bom_ns2.xml"), "1004"},
      {"IT00000000000_X.xml.p7m", "non è una fattura", "1005"},
  };
}

// The invoices of `files` packed into an archive under `dir` and read back
// from it, as the download records them.
inline ArchiveRecord sampleRecord(const fs::path& dir, const std::string& base, const std::vector<ArchiveFile>& files,
                                  Client client, InvoiceKind kind, std::time_t at = 1714557600) {
  ArchiveRecord a{std::move(client), std::move(kind), packArchive(dir, base, files), at, {}};
  auto invoices = readArchiveInvoices(a.archive, idsOf(files));
  EXPECT_TRUE(invoices) << (invoices ? "" : invoices.error().message());
  if (invoices) a.invoices = std::move(*invoices);
  return a;
}

inline std::string amountOf(const std::optional<documents::Decimal>& d) { return d ? d->text() : ""; }

// A text as a log line's quoted field shows it (backslashes doubled, as in
// a Windows path), without the quotes.
inline std::string asLogged(const std::string& text) {
  const std::string q = quote(text);
  return q.substr(1, q.size() - 2);
}

// A document of the register as one line per fact, for comparing with a
// literal expectation.
inline std::string summary(const DocumentRow& d) {
  std::string s = fmt::format("{} {} {}{} {} {}\n", d.client.kind, d.client.code, d.kind.tipologia,
                              d.kind.transfrontaliere ? " tf" : "", d.portalId, d.fileName);
  if (!d.readError.empty()) return s + "  non letta\n";
  s += fmt::format("  {} {}/{}/{}/{} -> {}/{}/{}/{}\n", d.format, d.seller.vatCountry, d.seller.vatNumber,
                   d.seller.taxCode, d.seller.name, d.buyer.vatCountry, d.buyer.vatNumber, d.buyer.taxCode,
                   d.buyer.name);
  s += fmt::format("  {} {} {} {} {} totale={}\n", d.position, d.documentType, d.currency, d.date, d.number,
                   amountOf(d.total));
  for (const documents::VatRow& r : d.vat) {
    s += fmt::format("    aliquota={} natura={} imponibile={} imposta={} importo={}\n", amountOf(r.rate), r.nature,
                     amountOf(r.taxable), amountOf(r.tax), amountOf(r.amount));
  }
  return s;
}

// Every document `f` selects, summarised.
inline std::vector<std::string> summaries(Store& store, const Filter& f = {}) {
  std::vector<std::string> out;
  auto s = store.documents(f, [&](const DocumentRow& d) -> Status {
    out.push_back(summary(d));
    return {};
  });
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return out;
}

// The rows of `sql` on the register file at `path`, read through SQLite's
// own interface (not the register's code), every value as text ("NULL" for
// none).
inline std::vector<std::vector<std::string>> rawRows(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        const auto* t = sqlite3_column_text(st, i);
        row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Runs `sql` on the file at `path` through SQLite's own interface, creating
// it: how the tests make registers of other versions.
inline void rawExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg != nullptr ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

}  // namespace vesmo::registro::test
