// An invoice's attachments written out: the names they get (hostile ones
// above all), what their files hold (base64, zip of one file, zip of many),
// the files written byte for byte as sample_invoices.py wrote them, taken
// names, and the download folder of an invoice run.
#include "documents/attachments.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "base/unicode.h"
#include "base/utf8.h"
#include "common/memory_sink.h"
#include "common/scratch.h"
#include "documents/base64_text.h"
#include "documents/signed_file.h"
#include "platform/paths.h"
#include "test_support.h"

namespace vesmo::documents {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using testing::MemorySink;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// What no attachment's file name may have, whatever its attachment's name.
void expectSafe(const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(utf8::valid(name));
  EXPECT_LE(name.size(), kMaxAttachmentFileName);
  EXPECT_EQ(name.find_first_of("/\\<>:\"|?*"), std::string::npos);
  EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 0 && c < 0x20; }));
  EXPECT_EQ(name.find('\x7F'), std::string::npos);
  EXPECT_EQ(name.find(".."), std::string::npos);
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name.front(), '.');
  EXPECT_NE(name.back(), '.');
  EXPECT_NE(name.back(), ' ');
  EXPECT_TRUE(keepsExtension(name) || name.ends_with(".bin"));
}

TEST(AttachmentNames, HostileNamesBecomePlainFileNamesOfTheirFolder) {
  const std::string longName = "Relazione_" + repeat("\xC3\xA0", 236) + ".pdf";
  struct Case {
    std::string name;  // NomeAttachment
    std::string file;  // its file's name as attachment 3 of IT01234567890_0255T.xml.p7m
  } cases[] = {
      {"fattura.pdf", "fattura.pdf"},
      {"../../etc/passwd", "_._etc_passwd.bin"},
      {"..\\..\\Windows\\win.ini", "_._Windows_win.ini.bin"},
      {"/etc/cron.d/x.txt", "_etc_cron.d_x.txt"},
      {"C:\\Users\\x.pdf", "C__Users_x.pdf"},
      {"CON.txt", "_CON.txt"},
      {"con", "_con.bin"},
      {"Nul .pdf", "_Nul.pdf"},
      {"aux.tar.gz", "_aux.tar.gz.bin"},
      {"COM1.pdf", "_COM1.pdf"},
      {"lpt9", "_lpt9.bin"},
      {"LPT\xC2\xB9.txt", "_LPT\xC2\xB9.txt"},
      {"COM10.pdf", "COM10.pdf"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"a\\b:c*?.pdf", "a_b_c__.pdf"},
      {"<x>|\"y\".pdf", "_x___y_.pdf"},
      {"riga\x1B[31m\tdue\r\x7Ftre.txt", "riga_[31m_due__tre.txt"},
      {"c1\xC2\x85.txt", "c1_.txt"},  // U+0085, a control of its own
      {"fattura.exe", "fattura.exe.bin"},
      {"fattura.HTML", "fattura.HTML.bin"},
      {"fattura.pdf.exe", "fattura.pdf.exe.bin"},
      {"fattura\xE2\x80\xAE"
       "fdp.exe",
       "fattura_fdp.exe.bin"},          // U+202E turns the text around
      {"x\xE2\x80\x8B.pdf", "x_.pdf"},  // U+200B, invisible
      {"", "allegato.bin"},
      {"...", "allegato.bin"},
      {" . ", "allegato.bin"},
      {".bashrc", "bashrc.bin"},
      {"..pdf", "pdf.bin"},
      {"nome. . ", "nome.bin"},
      {"nome.pdf. ", "nome.pdf"},
      {"doppio..pdf", "doppio.pdf"},
      {"\xFF\xFEx.pdf", "__x.pdf"},  // not UTF-8
      {"Scheda.JpEg", "Scheda.JpEg"},
      {"tabella.XLSX", "tabella.XLSX"},
      {"firmato.p7m", "firmato.p7m"},
      {"pacchetto.zip", "pacchetto.zip"},
      {"pagina.htm", "pagina.htm.bin"},
      {"script.js", "script.js.bin"},
      {"collegamento.lnk", "collegamento.lnk.bin"},
      {"pdf", "pdf.bin"},
      {"caff\xC3\xA8 \xE2\x82\xAC.pdf", "caff\xC3\xA8 \xE2\x82\xAC.pdf"},
  };
  const std::string prefix = "IT01234567890_0255T_allegato_3_";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = attachmentFileName("IT01234567890_0255T.xml.p7m", 3, c.name);
    EXPECT_EQ(file, prefix + c.file);
    expectSafe(file);
    expectSafe(safeAttachmentName(c.name) + (keepsExtension(safeAttachmentName(c.name)) ? "" : ".bin"));
  }
  // Too long: cut on a character boundary, the extension kept.
  const std::string file = attachmentFileName("IT01234567890_0255T.xml.p7m", 12, longName);
  expectSafe(file);
  EXPECT_TRUE(file.starts_with("IT01234567890_0255T_allegato_12_Relazione_\xC3\xA0")) << file;
  EXPECT_TRUE(file.ends_with("\xC3\xA0.pdf")) << file;
  EXPECT_GE(file.size(), kMaxAttachmentFileName - 1);
}

TEST(AttachmentNames, TheInvoiceNameLosesItsEndingsAndWhatIsTooLong) {
  struct Case {
    const char *invoice, *stem;
  } cases[] = {
      {"IT01234567890_0255T.xml.p7m", "IT01234567890_0255T"},
      {"IT01234567890_0255T.XML.P7M", "IT01234567890_0255T"},
      {"IT01234567890_0255T.xml", "IT01234567890_0255T"},
      {"IT01234567890_0255T.Xml", "IT01234567890_0255T"},
      {"firmato_due_volte.xml.p7m.p7m", "firmato_due_volte"},
      {"solo.p7m", "solo"},
      {"fattura.pdf", "fattura.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoiceStem(c.invoice), c.stem) << c.invoice;
    EXPECT_EQ(attachmentFileName(c.invoice, 1, "a.pdf"), std::string(c.stem) + "_allegato_1_a.pdf") << c.invoice;
  }
  // An invoice name of 300 bytes leaves the attachment's name its share.
  const std::string invoice = repeat("\xC3\xA8", 150) + ".xml.p7m";
  const std::string file = attachmentFileName(invoice, 7, "verbale di consegna.pdf");
  expectSafe(file);
  EXPECT_NE(file.find("_allegato_7_verbale di conse"), std::string::npos) << file;
  EXPECT_TRUE(file.ends_with(".pdf")) << file;
}

std::string base64(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    for (size_t k = 0; k < 4; ++k) out += i + k <= bytes.size() ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// The attachments of fpr12_attachments.xml with their base64 text.
std::vector<Attachment> sampleAttachments() {
  auto inv = readInvoice(fixture("fpr12_attachments.xml"), "a", ReadOptions{.attachmentData = true});
  EXPECT_TRUE(inv) << inv.error().message();
  return inv ? inv->bodies.at(0).attachments : std::vector<Attachment>{};
}

TEST(AttachmentContent, DecodesAndUnpacksAZipOfOneFileOnly) {
  auto all = sampleAttachments();
  ASSERT_GE(all.size(), 4u);
  Attachment one = all[1], two = all[2], plain = all[0];
  ASSERT_EQ(one.compression, "ZIP");
  const std::string zipOfOne = decodeBase64Text(one.base64).value();
  const std::string zipOfTwo = decodeBase64Text(two.base64).value();
  std::string damaged = zipOfOne;
  damaged[50] = static_cast<char>(damaged[50] ^ 0x55);  // inside the packed data
  Attachment broken = one;
  broken.base64 = base64(damaged);
  Attachment lower = one;
  lower.compression = " zip ";
  Attachment notZip = plain;
  notZip.compression = "ZIP";
  Attachment otherMethod = plain;
  otherMethod.compression = "RAR";

  struct Case {
    const char* what;
    Attachment a;
    std::string bytes;
    const char* note;  // a fragment, or "" for none
  } cases[] = {
      {"plain", plain, fixture("attesi/fpr12_attachments_1"), ""},
      {"zip of one file", one, fixture("attesi/fpr12_attachments_2"), ""},
      {"zip written in lower case", lower, fixture("attesi/fpr12_attachments_2"), ""},
      {"zip of two files", two, zipOfTwo, ""},
      {"damaged zip", broken, damaged, "zip"},
      {"not a zip", notZip, fixture("attesi/fpr12_attachments_1"), "archivio zip illeggibile"},
      {"another compression", otherMethod, fixture("attesi/fpr12_attachments_1"), "compressione \"RAR\" non gestita"},
  };
  EXPECT_EQ(zipOfTwo, fixture("attesi/fpr12_attachments_3"));
  EXPECT_EQ(base64(zipOfOne), std::string(unicode::trimSpace(one.base64)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = attachmentContent(c.a);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->bytes, c.bytes);
    if (*c.note == '\0') {
      EXPECT_EQ(got->note, "");
    } else {
      EXPECT_NE(got->note.find(c.note), std::string::npos) << got->note;
    }
  }
}

// A zip archive of one file of `size` zero bytes, made in memory.
std::string zipOfZeros(size_t size) {
  std::string out(size / 200 + (1 << 16), '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "zeri.pdf");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
  const std::string block(1 << 20, '\0');
  for (size_t left = size; left > 0;) {
    size_t n = std::min(left, block.size());
    EXPECT_EQ(archive_write_data(a, block.data(), n), static_cast<la_ssize_t>(n)) << archive_error_string(a);
    left -= n;
  }
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A small zip whose one file unpacks past the limit is written as it is.
TEST(AttachmentContent, AZipPastTheLimitOnceUnpackedIsWrittenAsItIs) {
  const std::string zip = zipOfZeros(kMaxAttachmentBytes + 1);
  ASSERT_LT(zip.size(), 1u << 20);
  auto got = attachmentContent(Attachment{"grande.pdf", "ZIP", "", "", base64(zip)});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->bytes, zip);
  EXPECT_NE(got->note.find("file dell'archivio zip non estraibile (zeri.pdf: pi\xC3\xB9 di 52428800 byte)"),
            std::string::npos)
      << got->note;
}

TEST(AttachmentContent, RefusesBadBase64NamingWhereAndWhy) {
  struct Case {
    const char *what, *text, *error;
  } cases[] = {
      {"a character outside the alphabet", "JVBERi0xLjQK*non base64*",
       "contenuto base64 non valido: carattere non valido alla posizione 13: \"*\""},
      {"an armour", "-----BEGIN X-----\nQUJD\n-----END X-----", "posizione 1: \"-\""},
      {"a lone last digit", "QUJDR", "testo base64 troncato"},
      {"padding inside", "QU==QUJD", "contenuto base64 non valido"},
      {"nothing", "", "testo base64 vuoto"},
      {"blanks only", " \n\t ", "testo base64 vuoto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Attachment a{"x.pdf", "", "", "", c.text};
    EXPECT_TRUE(test::failsWith(attachmentContent(a), c.error));
  }
  // Line ends and blanks between the digits are no fault.
  auto ok = attachmentContent(Attachment{"x.txt", "", "", "", " QUJD\r\nRA==\n"});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->bytes, "ABCD");
}

class Allegati : public ::testing::Test {
 protected:
  logger::LoggerPtr log() {
    return std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
  }
  std::string at(const std::string& rel) const { return (dir_.path() / os::fsPath(rel)).make_preferred().string(); }
  std::string read(const std::string& rel) const { return test::readFile(dir_.path() / os::fsPath(rel)); }
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(os::fsPath(at(rel))).parent_path());
    std::ofstream(os::fsPath(at(rel)), std::ios::binary) << bytes;
  }
  // The names of the files directly in `rel`, sorted.
  std::vector<std::string> names(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(os::fsPath(at(rel)))) out.push_back(os::pathText(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_{"vesmo-allegati"};
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
};

// The files of fpr12_attachments.xml's attachments, as attachment n (the
// fourth, of bad base64, has none).
const std::pair<int, std::string> kSampleFiles[] = {
    {1, "fattura_cortesia.pdf"},   {2, "verbale.pdf"},     {3, "pacchetto.zip"},
    {5, "_._etc_passwd.bin"},      {6, "_CON.txt"},        {7, "a_b_c__.pdf"},
    {8, "riga_[31m_due__tre.txt"}, {9, "fattura.exe.bin"}, {10, "fattura.HTML.bin"},
    {11, "allegato.bin"},
};

TEST_F(Allegati, EachAttachmentOfASignedOrPlainInvoiceIsWrittenByteForByte) {
  for (const char* source : {"fpr12_attachments.xml", "fpr12_attachments.xml.p7m"}) {
    SCOPED_TRACE(source);
    const std::string folder = at(source + std::string(".d"));
    fs::create_directories(os::fsPath(folder));
    auto x = extractSigned(fixture(source), source);
    ASSERT_TRUE(x) << x.error().message();
    auto written = writeAttachments(x->xml, source, "IT04455667788_ALL01.xml.p7m", folder, log());

    ASSERT_EQ(written.failures.size(), 1u);
    EXPECT_EQ(written.failures[0].message(),
              std::string(source) +
                  ": allegato 4 \"rotto.pdf\": contenuto base64 non valido: carattere non valido alla posizione 13: "
                  "\"*\"");
    ASSERT_EQ(written.paths.size(), std::size(kSampleFiles) + 1);
    for (size_t i = 0; i < std::size(kSampleFiles); ++i) {
      const auto& [n, name] = kSampleFiles[i];
      const std::string file = "IT04455667788_ALL01_allegato_" + std::to_string(n) + "_" + name;
      EXPECT_EQ(written.paths[i], path::join({folder, file}));
      EXPECT_EQ(test::readFile(os::fsPath(path::join({folder, file}))),
                fixture("attesi/fpr12_attachments_" + std::to_string(n)))
          << file;
    }
    // The long name, cut.
    const std::string& last = written.paths.back();
    EXPECT_TRUE(path::base(last).starts_with("IT04455667788_ALL01_allegato_12_Relazione_")) << last;
    EXPECT_EQ(test::readFile(os::fsPath(last)), fixture("attesi/fpr12_attachments_12"));
    // Nothing but those files, all in the folder itself.
    EXPECT_EQ(names(source + std::string(".d")).size(), written.paths.size());
    for (const auto& e : fs::recursive_directory_iterator(os::fsPath(folder))) EXPECT_TRUE(e.is_regular_file());
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "etc"));
}

TEST_F(Allegati, AttachmentsAreNumberedAcrossTheDocumentsOfAFile) {
  fs::create_directories(os::fsPath(at("lotto")));
  auto written = writeAttachments(fixture("fpr12_lotto_full.xml"), "lotto", "LOTTO.XML", at("lotto"), log());
  EXPECT_TRUE(written.failures.empty());
  EXPECT_EQ(names("lotto"), (std::vector<std::string>{"LOTTO_allegato_1_bolla_1.pdf", "LOTTO_allegato_2_bolla_2.pdf"}));
  EXPECT_EQ(read("lotto/LOTTO_allegato_1_bolla_1.pdf"), fixture("attesi/fpr12_lotto_full_1"));
  EXPECT_EQ(read("lotto/LOTTO_allegato_2_bolla_2.pdf"), fixture("attesi/fpr12_lotto_full_2"));
}

TEST_F(Allegati, ATakenNameGetsAFreeOneAndTheOtherFileStays) {
  put("f/F_allegato_1_bolla_1.pdf", "un altro file");
  auto first = writeAttachments(fixture("fpr12_lotto_full.xml"), "F.xml", "F.xml", at("f"), log());
  auto again = writeAttachments(fixture("fpr12_lotto_full.xml"), "F.xml", "F.xml", at("f"), log());
  EXPECT_TRUE(first.failures.empty() && again.failures.empty());

  EXPECT_EQ(names("f"), (std::vector<std::string>{"F_allegato_1_bolla_1.pdf", "F_allegato_1_bolla_1_1.pdf",
                                                  "F_allegato_1_bolla_1_2.pdf", "F_allegato_2_bolla_2.pdf",
                                                  "F_allegato_2_bolla_2_1.pdf"}));
  EXPECT_EQ(read("f/F_allegato_1_bolla_1.pdf"), "un altro file");
  EXPECT_EQ(read("f/F_allegato_1_bolla_1_2.pdf"), fixture("attesi/fpr12_lotto_full_1"));
  EXPECT_EQ(read("f/F_allegato_2_bolla_2_1.pdf"), fixture("attesi/fpr12_lotto_full_2"));
  const std::string text = sink_->text();
  EXPECT_NE(text.find("F.xml: allegato 1 \"bolla_1.pdf\": il nome F_allegato_1_bolla_1.pdf è già in uso, allegato "
                      "scritto in F_allegato_1_bolla_1_1.pdf"),
            std::string::npos)
      << text;
}

TEST_F(Allegati, AnUnreadableInvoiceIsOneFailureNamingIt) {
  fs::create_directories(os::fsPath(at("x")));
  auto written = writeAttachments("<html/>", "pagina.xml", "pagina.xml", at("x"), log());
  ASSERT_EQ(written.failures.size(), 1u);
  EXPECT_EQ(written.failures[0].message(),
            "allegati non estratti: pagina.xml: non è una fattura elettronica (elemento radice \"html\")");
  EXPECT_TRUE(names("x").empty());
}

TEST(AttachmentSources, PlainXmlBesideItsSignedFileAndMetadataAreLeftOut) {
  const std::string d = path::join({"R"}), e = path::join({"R", "sub"});
  std::vector<std::string> paths = {
      path::join({d, "A.xml"}),        path::join({d, "A.xml.p7m"}),   path::join({d, "A.xml.p7m_metaDato.xml"}),
      path::join({d, "B.XML"}),        path::join({d, "b.xml.p7m"}),   path::join({d, "C.xml"}),
      path::join({d, "C_MT_001.xml"}), path::join({d, "leggimi.txt"}), path::join({e, "A.xml"}),
      path::join({d, "D.p7m"}),        path::join({d, "D.xml"}),
  };
  EXPECT_EQ(attachmentSources(paths),
            (std::vector<std::string>{path::join({d, "A.xml.p7m"}), path::join({d, "b.xml.p7m"}),
                                      path::join({d, "C.xml"}), path::join({e, "A.xml"}), path::join({d, "D.p7m"})}));
}

// vesmo fatture --allegati: the download folder, with the XML of --xml
// beside a signed invoice (the same attachments: written once), a metadata
// file, a file that is no invoice and a damaged envelope.
TEST_F(Allegati, DownloadFolderGetsTheAttachmentsOfEachInvoiceOnce) {
  put("R/IT04455667788_ALL01.xml.p7m", fixture("fpr12_attachments.xml.p7m"));
  put("R/IT04455667788_ALL01.xml", fixture("fpr12_attachments.xml"));
  put("R/IT04455667788_ALL01.xml.p7m_metaDato.xml", "<metadati/>");
  put("R/IT04455667788_LOT.xml", fixture("fpr12_lotto_full.xml"));
  put("R/IT2_rotto.xml.p7m", fixture("truncated.p7m"));
  put("R/IT3_semplice.xml", fixture("fpr12_td01.xml"));

  auto written = addAttachments(at("R"), log());

  std::vector<std::string> expected;
  for (const auto& [n, name] : kSampleFiles)
    expected.push_back("IT04455667788_ALL01_allegato_" + std::to_string(n) + "_" + name);
  ASSERT_EQ(written.size(), expected.size() + 3);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));
  EXPECT_EQ(written[expected.size() + 1], "IT04455667788_LOT_allegato_1_bolla_1.pdf");
  EXPECT_EQ(written[expected.size() + 2], "IT04455667788_LOT_allegato_2_bolla_2.pdf");
  EXPECT_EQ(names("R").size(), 6 + written.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read("R/" + expected[i]), fixture("attesi/fpr12_attachments_" + std::to_string(kSampleFiles[i].first)));
  }
  const std::string text = sink_->text();
  EXPECT_NE(text.find("allegato non estratto da IT04455667788_ALL01.xml.p7m"), std::string::npos) << text;
  EXPECT_NE(text.find("rotto.pdf"), std::string::npos) << text;
  EXPECT_NE(text.find("allegati non estratti da IT2_rotto.xml.p7m"), std::string::npos) << text;
  EXPECT_EQ(text.find("metaDato.xml"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesmo::documents
