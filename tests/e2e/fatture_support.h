// Shared pieces of the invoice download tests: a session signed in to the
// practice portal with a work directory of its own, and the archive read back
// by an independent reader (Python's zipfile).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/pdf_text.h"
#include "common/shell.h"
#include "e2e_support.h"
#include "invoices.h"
#include "logger/logger.h"
#include "portal/session.h"

namespace vesmo::e2e {

// Every entry of the zip archive at `path` with its bytes, as Python's
// zipfile reads them after checking every entry's CRC.
inline std::map<std::string, std::string> readZip(const std::string& path) {
  std::string script =
      "import zipfile,sys,json\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(json.dumps({n: z.read(n).hex() for n in z.namelist()}))\n";
  std::string out = testing::runCommand(fmt::format("python3 -c '{}' '{}'", script, path)).out;
  std::map<std::string, std::string> entries;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (!j.is_object()) {
    ADD_FAILURE() << "not a zip archive: " << path << ": " << out;
    return entries;
  }
  for (auto& [name, hex] : j.items()) {
    std::string bytes;
    const std::string h = hex.get<std::string>();
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    entries[name] = bytes;
  }
  return entries;
}

// The two ways an invoice download goes: the portal's pages, its REST services.
enum class Flow { Pages, Rest };

// How many times `part` occurs in text.
inline int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
  return n;
}

// A session for the practice portal's one account, acting as itself, with a
// temporary work directory, its log in memory and its standard output in a
// temporary file.
class FattureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::setGlobalLevel(logger::Level::Info);
    ASSERT_TRUE(portal_.start());
    ::setenv("VESMO_LOGIN_HOST", portal_.origin().c_str(), 1);
    ::setenv("VESMO_SERVICES_HOST", portal_.origin().c_str(), 1);
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesmo-fatture-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    work_ = tmpl;
    v_.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    auto s = portal_.scenario();
    v_.Credentials = {s.username, s.password, s.pin};
    v_.Utenza.TipoUtenza = "meStesso";
    v_.Config.Headless = true;
    v_.DownloadParams.WorkDir = work_.string();
    out_ = std::tmpfile();
    v_.Out = out_;
  }
  void TearDown() override {
    std::fclose(out_);
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }

  void invoices(fakeportal::InvoiceSet set, std::vector<fakeportal::Invoice> list) {
    auto s = portal_.scenario();
    s.invoices.sets[set] = std::move(list);
    portal_.setScenario(s);
  }
  void knobs(const std::function<void(fakeportal::InvoiceKnobs&)>& f) {
    auto s = portal_.scenario();
    f(s.invoices);
    portal_.setScenario(s);
  }
  void restKnobs(const std::function<void(fakeportal::RestKnobs&)>& f) {
    auto s = portal_.scenario();
    f(s.rest);
    portal_.setScenario(s);
  }

  // What was printed so far; clearPrinted() starts over.
  std::string printed() { return readAll(out_); }
  void clearPrinted() {
    std::fflush(out_);
    ASSERT_EQ(::ftruncate(::fileno(out_), 0), 0);
    std::rewind(out_);
  }
  std::filesystem::path folder(const char* letter) const { return work_ / "VESMO" / "fatture" / letter; }
  std::string log() { return sink_->text(); }

  // What the archive must hold for these invoices: each invoice file, and
  // for all but issued invoices its metadata file named after it.
  std::map<std::string, std::string> expected(const std::vector<fakeportal::Invoice>& list, bool metadata) {
    std::map<std::string, std::string> m;
    size_t size = portal_.scenario().invoices.fileSize;
    for (const auto& inv : list) {
      m[inv.fileName] = fakeportal::invoiceBytes(inv, size);
      if (metadata) m[inv.fileName + "_metaDato.xml"] = fakeportal::metadataXml(inv);
    }
    return m;
  }

#ifdef INVOICE_FIXTURES
  // Invoices whose files are really signed (the register tests' fixtures):
  // DER, base64 text, signed twice, and a truncated envelope.
  std::vector<fakeportal::Invoice> signedInvoices() {
    auto list = fakeportal::makeInvoices(4, "02/01/2024", "30/01/2024");
    const char* bodies[] = {"fpr12_td01.xml.p7m", "fpr12_td01.b64lines.p7m", "fpr12_td01.xml.p7m.p7m", "truncated.p7m"};
    for (size_t i = 0; i < list.size(); i++) list[i].fileBody = fixture(bodies[i]);
    return list;
  }
  // What --xml adds to the archive for signedInvoices(): the XML beside
  // each file that opens, nothing for the truncated one.
  std::map<std::string, std::string> withXml(std::map<std::string, std::string> m,
                                             const std::vector<fakeportal::Invoice>& list) {
    const std::string xml = fixture("fpr12_td01.xml");
    for (size_t i = 0; i + 1 < list.size(); i++) {
      std::string name = list[i].fileName;
      m[name.substr(0, name.size() - 4)] = xml;  // "IT..._00001.xml.p7m" -> "IT..._00001.xml"
    }
    return m;
  }
  // A download of signedInvoices() with --pdf, by the flow `download` runs
  // (received invoices), checked by expectPdfs().
  void pdfOfEachInvoiceBesideIt(const std::function<Status()>& download) {
    auto list = signedInvoices();
    invoices(fakeportal::InvoiceSet::Ricevute, list);
    v_.Config.XML = true;
    v_.Config.PDF = true;
    auto s = download();
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    expectPdfs(readZip(printed()), list);
    EXPECT_TRUE(has(log(), "download terminato: 4 fatture complete su 4.")) << log();
  }
  // With --pdf: the archive holds what withXml() says and, beside each
  // invoice that opens, a PDF whose text shows its number; the truncated
  // one keeps no PDF, with a warning naming it.
  void expectPdfs(const std::map<std::string, std::string>& zip, const std::vector<fakeportal::Invoice>& list) {
    std::map<std::string, std::string> rest, pdfs;
    for (const auto& [name, bytes] : zip) (name.ends_with(".pdf") ? pdfs : rest)[name] = bytes;
    EXPECT_EQ(rest, withXml(expected(list, true), list));
    ASSERT_EQ(pdfs.size(), list.size() - 1);
    for (size_t i = 0; i + 1 < list.size(); i++) {
      const std::string name = list[i].fileName.substr(0, list[i].fileName.size() - 8) + ".pdf";
      ASSERT_TRUE(pdfs.contains(name)) << name;
      auto pages = testing::pdfPagesOf(pdfs[name], work_);
      EXPECT_NE(testing::squeezed(testing::joined(pages)).find("FT1/2024"), std::string::npos) << name;
    }
    EXPECT_TRUE(has(lineWith(log(), "PDF non creato"), list.back().fileName)) << log();
  }
  // Signed invoices with attachments (fpr12_attachments: eleven written,
  // one of bad base64; fpr12_lotto_full: one for each of its two documents)
  // and one without any.
  std::vector<fakeportal::Invoice> invoicesWithAttachments() {
    auto list = fakeportal::makeInvoices(3, "02/01/2024", "30/01/2024");
    const char* bodies[] = {"fpr12_attachments.xml.p7m", "fpr12_lotto_full.xml.p7m", "fpr12_td01.xml.p7m"};
    for (size_t i = 0; i < list.size(); i++) list[i].fileBody = fixture(bodies[i]);
    return list;
  }
  // What --allegati adds to the archive for invoicesWithAttachments(): each
  // attachment beside its invoice, the bytes sample_invoices.py wrote.
  std::map<std::string, std::string> withAttachments(std::map<std::string, std::string> m,
                                                     const std::vector<fakeportal::Invoice>& list) {
    auto stem = [](const std::string& file) { return file.substr(0, file.size() - 8); };  // ".xml.p7m"
    const std::pair<int, const char*> first[] = {
        {1, "fattura_cortesia.pdf"},   {2, "verbale.pdf"},     {3, "pacchetto.zip"},
        {5, "_._etc_passwd.bin"},      {6, "_CON.txt"},        {7, "a_b_c__.pdf"},
        {8, "riga_[31m_due__tre.txt"}, {9, "fattura.exe.bin"}, {10, "fattura.HTML.bin"},
        {11, "allegato.bin"},
    };
    for (const auto& [n, name] : first) {
      m[fmt::format("{}_allegato_{}_{}", stem(list[0].fileName), n, name)] =
          fixture(fmt::format("attesi/fpr12_attachments_{}", n));
    }
    // The 12th's name, 250 characters, is cut to fit 190 bytes with ".pdf".
    std::string longName = fmt::format("{}_allegato_12_Relazione_", stem(list[0].fileName));
    while (longName.size() + 2 + 4 <= 190) longName += "\xC3\xA0";
    m[longName + ".pdf"] = fixture("attesi/fpr12_attachments_12");
    m[stem(list[1].fileName) + "_allegato_1_bolla_1.pdf"] = fixture("attesi/fpr12_lotto_full_1");
    m[stem(list[1].fileName) + "_allegato_2_bolla_2.pdf"] = fixture("attesi/fpr12_lotto_full_2");
    return m;
  }
  static std::string fixture(const std::string& name) {
    std::ifstream in(std::string(INVOICE_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
#endif

  fakeportal::Server portal_;
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
  Vesmo v_;
  std::filesystem::path work_;
  std::FILE* out_ = nullptr;
};

}  // namespace vesmo::e2e
