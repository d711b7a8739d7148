/*
 * Tests the unwrapping of signed files into the XML they carry, both from bytes in memory and from
 * a path on disk, and the naming of the extracted document. Fixtures supply the envelopes, and
 * what comes out is compared with the fixture that was signed. Refusals are checked by their
 * message, which has to open with the name or path the caller gave.
 */
#include "documents/signed_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/scratch.h"
#include "test_support.h"

namespace vesmo::documents {
namespace {

using test::fixture;
using test::fixturePath;

// The escapes are the UTF-8 bytes of ò. The space after \xB2 also ends the escape: a hex digit
// directly behind it would be read as part of the number.
constexpr const char* kSigner = "Niccol\xC3\xB2 Firmatario di Prova";
constexpr const char* kCosigner = "Studio Verdi Controfirma";

// Plain XML passes through with level 0 and no signers. An envelope without certificates has no
// signers either but counts as level 1, so an empty list does not mean unsigned. With two
// envelopes the cosigner is listed before the signer.
TEST(ExtractSigned, GivesBackExactlyWhatWasSigned) {
  struct Case {
    const char* file;
    const char* signedXml;  // the fixture the signer signed
    int levels;
    std::vector<std::string> signers;
    bool pieces = false;  // the content in several pieces (BER)
  } cases[] = {
      {"fpr12_td01.xml", "fpr12_td01.xml", 0, {}},
      {"fpa12_bom_ns2.xml", "fpa12_bom_ns2.xml", 0, {}},
      {"fpr12_td01.xml.p7m", "fpr12_td01.xml", 1, {kSigner}},
      {"fpr12_td01.ber.p7m", "fpr12_td01.xml", 1, {kSigner}},
      {"large.ber.p7m", "large.xml", 1, {kSigner}, true},
      {"fpr12_td01.b64lines.p7m", "fpr12_td01.xml", 1, {kSigner}},
      {"fpr12_td01.b64oneline.p7m", "fpr12_td01.xml", 1, {kSigner}},
      {"fpr12_td01.pem.p7m", "fpr12_td01.xml", 1, {kSigner}},
      {"large.ber.armoured-crlf.p7m", "large.xml", 1, {kSigner}, true},
      {"fpr12_td01.xml.p7m.p7m", "fpr12_td01.xml", 2, {kCosigner, kSigner}},
      {"nocerts.p7m", "fpr12_td01.xml", 1, {}},
      {"fpr12_cp1252.xml.p7m", "fpr12_cp1252.xml", 1, {kSigner}},
      {"fsm10.xml.p7m", "fsm10.xml", 1, {kSigner}},
      // Extraction does not read the document: this one is refused later.
      {"doctype_bomb.xml.p7m", "doctype_bomb.xml", 1, {kSigner}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = extractSigned(fixture(c.file), c.file);
    if (c.pieces && test::underWine()) {
      // Wine's CryptoAPI refuses these; Windows and OpenSSL read them.
      EXPECT_TRUE(test::failsWith(r, "busta firmata illeggibile"));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    // The whole text is compared, not a parsed form, so a change of encoding or whitespace on the
    // way out fails here.
    EXPECT_EQ(r->xml, fixture(c.signedXml));
    EXPECT_EQ(r->levels, c.levels);
    EXPECT_EQ(r->signers, c.signers);
  }
}

// Nesting is limited to four envelopes: five are refused here, while the two of the test above
// pass.
TEST(ExtractSigned, RefusesBrokenFilesNamingThemAndTheFault) {
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"truncated.p7m", "busta firmata illeggibile (file troncato o danneggiato)"},
      {"last_byte_missing.p7m", "busta firmata illeggibile (file troncato o danneggiato)"},
      {"random_sequence.p7m", "busta firmata illeggibile (file troncato o danneggiato)"},
      {"detached.p7m", "la busta firmata non contiene il documento (firma separata, detached)"},
      {"not_signed.p7m", "la busta CMS non è una busta firmata (SignedData)"},
      {"signed_pdf.p7m", "il documento firmato non è un file XML"},
      {"random.p7m", "non è né un file XML né una busta firmata (.p7m)"},
      {"bad_base64.p7m", "carattere non valido in un testo base64 alla posizione 201: \"!\""},
      {"five_levels.p7m", "più di 4 buste firmate una dentro l'altra"},
      {"empty.p7m", "file vuoto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = extractSigned(fixture(c.file), c.file);
    EXPECT_TRUE(test::failsWith(r, c.error));
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with(std::string(c.file) + ": ")) << r.error().message();
    }
  }
}

TEST(ExtractSigned, RefusesWhatIsPastTheSizeLimitUnread) {
  std::string big(kMaxSignedFileBytes + 1, '<');
  auto r = extractSigned(big, "grande.xml.p7m");
  ASSERT_FALSE(r);
  // The message is compared in full, and both sizes come from the constant, so the test follows a
  // change of the limit.
  EXPECT_EQ(r.error().message(), fmt::format("grande.xml.p7m: file troppo grande ({} byte, al massimo {})",
                                             kMaxSignedFileBytes + 1, kMaxSignedFileBytes));
  // Dropping one character leaves exactly the limit, which is accepted. A run of "<" is enough to
  // pass as XML here, as extraction does not parse the document.
  EXPECT_TRUE(extractSigned(std::string_view(big).substr(1), "limite.xml"));
}

TEST(ExtractSignedFile, ReadsTheFileAndNamesItInErrors) {
  auto ok = extractSignedFile(fixturePath("fpr12_td01.xml.p7m.p7m"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->xml, fixture("fpr12_td01.xml"));

  auto broken = extractSignedFile(fixturePath("detached.p7m"));
  ASSERT_FALSE(broken);
  // The error carries the path as it was passed in, not just the file name.
  EXPECT_TRUE(broken.error().message().starts_with(fixturePath("detached.p7m") + ": "));

  auto missing = extractSignedFile(fixturePath("no_such_file.p7m"));
  ASSERT_FALSE(missing);
  // A missing file is told apart by the kind of its error, not by the wording.
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().message();
}

TEST(ExtractSignedFile, RefusesAFilePastTheLimitBeforeReadingIt) {
  vesmo::testing::TempDir dir("vesmo-registro");
  // The file is created with one byte first because resize_file needs an existing file. The stream
  // is a temporary, so it is closed before the resize.
  auto path = dir.path() / "enorme.xml.p7m";
  { std::ofstream(path, std::ios::binary) << "<"; }
  // Sparse: nothing is written, the size alone is past the limit.
  std::filesystem::resize_file(path, kMaxSignedFileBytes + 1);
  EXPECT_TRUE(test::failsWith(extractSignedFile(os::pathText(path)), "file troppo grande"));
}

// Trailing .p7m extensions go, however many and in either case, then .xml is added unless the name
// already ends in it: "fattura.P7m" becomes "fattura", then "fattura.xml", while ".XML" keeps its
// capitals. A folder ending in .p7m is left alone, and a bare "p7m" has no dot, so it is a name
// and not an extension.
TEST(XmlNameFor, NamesTheDocumentInsideASignedFile) {
  struct Case {
    std::string_view signedName, xml;
  } cases[] = {
      {"IT01234567890_0255T.xml.p7m", "IT01234567890_0255T.xml"},
      {"IT01234567890_0255T.XML.P7M", "IT01234567890_0255T.XML"},
      {"IT01234567890_0255T.xml.p7m.p7m", "IT01234567890_0255T.xml"},
      {"fattura.p7m", "fattura.xml"},
      {"fattura.P7m", "fattura.xml"},
      {"IT01234567890_0255T.xml", "IT01234567890_0255T.xml"},
      {"fattura", "fattura.xml"},
      {"cartella.p7m/fattura.xml.p7m", "cartella.p7m/fattura.xml"},
      {"p7m", "p7m.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlNameFor(c.signedName), c.xml) << c.signedName;
}

}  // namespace
}  // namespace vesmo::documents
