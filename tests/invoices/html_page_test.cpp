// Telling the portal's pages from invoice and metadata files.
#include "invoices/html_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/scratch.h"

namespace vesmo {
namespace {

// Each row gives isHtmlPage a Content-Type and a body. The groups fix which evidence wins: an HTML
// opening in the bytes beats any type, an XML or envelope opening beats text/html, and the type
// decides only when the bytes settle neither.
TEST(HtmlPage, ByBytesAndByContentType) {
  // Used before an HTML opening and before an invoice root, since the mark must be passed over in
  // both cases.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string der = std::string("\x30\x82\x0b\x1e\x06\x09\x2a\x86", 8);
  struct Case {
    const char* name;
    std::string type;
    std::string bytes;
    bool page;
  };
  // A prefix is not enough: in "<htmlx>" the name runs on after html, so it is no page. An XML
  // declaration without its closing "?>" hides the <html> behind it. An empty body says nothing,
  // so the last two rows differ by type alone.
  const Case cases[] = {
      // Pages, by their bytes whatever the type says.
      {"doctype", "application/octet-stream", "<!DOCTYPE html>\n<html><body>Accedi</body></html>", true},
      {"html lower-case", "", "<html lang=\"it\"><head>", true},
      {"letter case, blanks, BOM", "", bom + " \r\n\t<!DoCtYpE HTML><HTML>", true},
      {"html alone", "", "<HTML>", true},
      {"after a comment", "", "<!-- accesso -->\n<!doctype html>", true},
      {"XHTML", "", "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\">", true},
      // Pages by their type: a page without the usual opening, or text.
      {"text/html, head", "text/html; charset=UTF-8", "<head><title>Accedi</title></head>", true},
      {"text/html, text", "TEXT/HTML", "Sessione scaduta", true},
      {"xhtml type", "application/xhtml+xml", "<body/>", true},
      // Invoices and metadata, whatever the type says.
      {"invoice XML", "text/html", "<?xml version=\"1.0\"?>\n<p:FatturaElettronica versione=\"FPR12\">", false},
      {"invoice without declaration", "text/html", "<p:FatturaElettronica xmlns:p=\"x\">", false},
      {"unprefixed root", "text/html", bom + "<FatturaElettronica>", false},
      {"metadata", "text/html", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadatiFattura>", false},
      {"DER envelope", "text/html", der, false},
      {"base64 envelope", "text/html", "MIIWHgYJKoZIhvcNAQcCoIIWDzCCFgsCAQEx", false},
      {"PEM envelope", "text/html", "-----BEGIN PKCS7-----\nMIIW", false},
      // Not a page: no page type and no page opening.
      {"octet-stream", "application/octet-stream", der, false},
      {"no type, XML", "", "<?xml version=\"1.0\"?><html-like/>", false},
      {"names that only begin like html", "", "<htmlx><!doctype htmlfoo>", false},
      {"an unfinished declaration", "", "<?xml version=\"1.0\" <html>", false},
      {"empty", "", "", false},
      {"empty page", "text/html", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isHtmlPage(c.type, c.bytes), c.page) << c.name;
}

// The names and contents are crossed: a page named like an invoice, an invoice named .html. The
// page is padded past three times kHtmlSniffBytes, so a file longer than the sniffed part must
// still be recognised.
TEST(HtmlPage, FileOnDisk) {
  testing::TempDir dir;
  const std::string page = (dir.path() / "IT01_00001.xml.p7m").string();
  const std::string invoice = (dir.path() / "IT01_00002.html").string();
  // Binary mode keeps the bytes as given. The ASSERT inside leaves only the lambda, so the test
  // itself goes on.
  auto write = [](const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  // The first bytes decide, not the name.
  write(page, "\n\n<!DOCTYPE html>\n<html><body>" + std::string(3 * kHtmlSniffBytes, 'x'));
  write(invoice, "<?xml version=\"1.0\"?><p:FatturaElettronica/>");
  for (const auto& [path, want] : {std::pair{page, true}, std::pair{invoice, false}}) {
    auto r = fileIsHtmlPage(path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, want) << path;
  }
  // A file that can't be found is an error, not a "no page" answer, and isNotExist must recognise
  // it.
  auto missing = fileIsHtmlPage((dir.path() / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().message();
}

}  // namespace
}  // namespace vesmo
