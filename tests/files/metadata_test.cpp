#include "files/metadata.h"
#include "files/name_pattern.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "base/utf8.h"
#include "scratch_dir.h"

namespace vesmo {
namespace {

using testing::Immutable;
using testing::ScratchDir;
using testing::snapshot;
using testing::text;
using testing::writeFile;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// A metadata document whose root holds the given elements.
std::string doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadatiFattura>" + body + "</metadatiFattura>\n";
}
std::string meta(const std::string& nome, const std::string& valore) {
  return "<metadato><nome>" + nome + "</nome><valore>" + valore + "</valore></metadato>";
}

TEST(SanitizeMetadataFileName, TrimsAndReplacesForbiddenCharacters) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"IT01234567890_abcde.xml.p7m", "IT01234567890_abcde.xml.p7m"},
      {"  a/b\\c:d*e?f\"g<h>i|j \t\n", "a_b_c_d_e_f_g_h_i_j"},
      {"\xC2\xA0nome\xE3\x80\x80", "nome"},
      {"../x", ".._x"},
      {"..\\..\\x", ".._.._x"},
      {"C:\\Windows\\x", "C__Windows_x"},
      {"/etc/passwd", "_etc_passwd"},
      {std::string("a\0b", 3), "a_b"},
      {"..", ".."},
      {" CON. ", "CON."},  // nothing else changes
      {"   ", ""},
      {"", ""},
      // Control characters inside the name, and DEL and the C1 controls.
      {"a\nb\rc\td\x1b[31me", "a_b_c_d_[31me"},
      {"a\x7f"
       "b\xC2\x85"
       "c\xC2\x9F"
       "d\xC2\xA0"
       "e",
       "a_b_c_d\xC2\xA0"
       "e"},  // NBSP inside stays
      // Bidirectional controls: "fattura<RLO>lmx.exe" would show as fatturaexe.xml.
      {"fattura\xE2\x80\xAE"
       "lmx.exe",
       "fattura_lmx.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "x",
       "_____x"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "x",
       "____x"},
      {"\xE2\x80\x8E"
       "a\xE2\x80\x8F"
       "b\xD8\x9C"
       "c",
       "_a_b_c"},
      {"\xE2\x80\x8D"
       "zwj\xE2\x80\x8C",
       "\xE2\x80\x8D"
       "zwj\xE2\x80\x8C"},  // joiners are no controls
      // Bytes that are not UTF-8 (a Latin-1 "è", a cut or overlong
      // sequence, a surrogate): one "_" each, so the name can be archived.
      {"fattura\xE8_9.xml", "fattura__9.xml"},
      {"a\xC3", "a_"},
      {"a\xE2\x82z", "a__z"},
      {"\xC0\xAFx", "__x"},
      {"\xED\xA0\x80x", "___x"},
      {"\xFF\xFE.xml", "__.xml"},
  };
  for (const auto& c : cases) {
    const std::string got = sanitizeMetadataFileName(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_TRUE(utf8::valid(got)) << c.in;
  }
}

TEST(SanitizeMetadataFileName, LongNamesKeepTheirExtensionAndFitWithEverySuffix) {
  // The longest name the program can give a file: the sanitised name, a
  // clash number and the longest suffix added after it.
  const size_t room = kMaxFileNameBytes - 1 - 5 - std::max(kPartialFileSuffix.size(), kMetadataFileSuffix.size());
  EXPECT_EQ(kMaxMetadataNameBytes, room);
  const auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
  };
  struct Case {
    std::string name;
    std::string in;
    std::string ext;  // what the result must end with
  } cases[] = {
      {"invoice, 248 bytes", std::string(240, 'a') + ".xml.p7m", ".xml.p7m"},
      {"upper-case extension", std::string(300, 'B') + ".XML.P7M", ".XML.P7M"},
      {"metadata name", std::string(300, 'c') + "_metaDato.xml", "_metaDato.xml"},
      {"plain xml", std::string(300, 'd') + ".xml", ".xml"},
      {"plain p7m", std::string(300, 'e') + ".p7m", ".p7m"},
      {"another short extension", std::string(300, 'f') + ".pdf", ".pdf"},
      {"two-byte letters", repeat("\xC3\xA8", 150) + ".xml.p7m", ".xml.p7m"},
      {"three-byte letters", repeat("\xE2\x82\xAC", 100) + ".xml", ".xml"},
      {"four-byte letters", repeat("\xF0\x9F\x98\x80", 70) + ".p7m", ".p7m"},
      {"invalid bytes before the extension", std::string(300, '\xE8') + ".xml", ".xml"},
      {"a dot too far back is no extension", "x." + std::string(300, 'g'), std::string(3, 'g')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = sanitizeMetadataFileName(c.in);
    EXPECT_LE(got.size(), kMaxMetadataNameBytes);
    EXPECT_GT(got.size() + 4, kMaxMetadataNameBytes);  // cut only as far as a character needs
    EXPECT_TRUE(utf8::valid(got));
    EXPECT_TRUE(got.ends_with(c.ext)) << got;
    EXPECT_LE(got.size() + std::string("_10000").size() + kPartialFileSuffix.size(), kMaxFileNameBytes);
    EXPECT_LE(got.size() + std::string("_10000").size() + kMetadataFileSuffix.size(), kMaxFileNameBytes);
  }
}

TEST(SanitizeMetadataFileName, CutsAnOverlongNameAtACharacterBoundary) {
  // With the suffix and the largest number a clash can add, the name still
  // fits one path element.
  static_assert(kMaxMetadataNameBytes + kMetadataFileSuffix.size() + 1 + 5 <= kMaxFileNameBytes);
  const size_t max = kMaxMetadataNameBytes;
  struct Case {
    std::string name;
    std::string in;
    size_t wantBytes;
  } cases[] = {
      {"ascii at the bound", std::string(max, 'a'), max},
      {"ascii past it", std::string(300, 'a'), max},
      {"two-byte letters",
       [] {
         std::string s;
         for (int i = 0; i < 200; i++) s += "\xC3\xA8";
         return s;
       }(),
       max - max % 2},
      {"three-byte letters",
       [] {
         std::string s;
         for (int i = 0; i < 100; i++) s += "\xE2\x82\xAC";
         return s;
       }(),
       max - max % 3},
      {"four-byte letters",
       [] {
         std::string s;
         for (int i = 0; i < 70; i++) s += "\xF0\x9F\x98\x80";
         return s;
       }(),
       max - max % 4},
      {"replaced controls count one byte each",
       [] {
         std::string s;
         for (int i = 0; i < 300; i++) s += "\xE2\x80\xAE";
         return s;
       }(),
       max},
      {"blanks around do not count", "  " + std::string(max, 'b') + "  ", max},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = sanitizeMetadataFileName(c.in);
    EXPECT_EQ(got.size(), c.wantBytes);
    EXPECT_TRUE(utf8::valid(got));
    if (c.name != "replaced controls count one byte each") {
      EXPECT_TRUE(unicode::trimSpace(c.in).starts_with(got));
    }
  }
}

TEST(ExtractNomeFileFromMetadata, ReadsTheFirstNomefileMetadatum) {
  struct Case {
    std::string name;
    std::string content;
    std::string want;  // the name, or the error text ("xml metadati non valido: " as a prefix)
  } cases[] = {
      {"plain", doc(meta("idFattura", "42") + meta("nomefile", "IT01_a.xml")), "IT01_a.xml"},
      {"name with blanks and case", doc(meta("  NomeFile \n", "IT01_b.xml")), "IT01_b.xml"},
      {"unicode case folding", doc(meta("NOME\xEF\xAC\x81LE", "lig.xml")), "lig.xml"},
      {"other spelling", doc(meta("nome_file", "x.xml")), "metadato nomefile non trovato"},
      {"no metadata", doc(""), "metadato nomefile non trovato"},
      {"value trimmed", doc(meta("nomefile", "  \tIT01_c.xml\n ")), "IT01_c.xml"},
      {"value only blanks", doc(meta("nomefile", "   ")), "metadato nomefile vuoto"},
      {"value empty", doc("<metadato><nome>nomefile</nome><valore/></metadato>"), "metadato nomefile vuoto"},
      {"value missing", doc("<metadato><nome>nomefile</nome></metadato>"), "metadato nomefile vuoto"},
      {"first match counts even when empty", doc(meta("nomefile", "") + meta("nomefile", "late.xml")),
       "metadato nomefile vuoto"},
      {"first of two", doc(meta("nomefile", "one.xml") + meta("NOMEFILE", "two.xml")), "one.xml"},
      {"nested deeper is not read", doc("<gruppo>" + meta("nomefile", "deep.xml") + "</gruppo>"),
       "metadato nomefile non trovato"},
      {"forbidden characters", doc(meta("nomefile", "a/b\\c:d&quot;e.xml")), "a_b_c_d_e.xml"},
      {"entities and CDATA", doc(meta("nomefile", "<![CDATA[R&D]]>&amp;&#x00E8;.xml")), "R&D&è.xml"},
      {"namespace prefixes",
       "<m:root xmlns:m=\"urn:x\"><m:metadato><m:nome>nomefile</m:nome>"
       "<m:valore>ns.xml</m:valore></m:metadato></m:root>",
       "ns.xml"},
      {"no declaration", "<r>" + meta("nomefile", "nodecl.xml") + "</r>", "nodecl.xml"},
      {"byte order mark", "\xEF\xBB\xBF" + doc(meta("nomefile", "bom.xml")), "bom.xml"},
      {"lower-case utf-8 declared",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>" + meta("nomefile", "u.xml") + "</r>", "u.xml"},
      {"other encoding declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + meta("nomefile", "l.xml") + "</r>",
       "xml metadati non valido: "},
      {"latin-1 bytes", "<r>" + meta("nomefile", "fattura_\xE8.xml") + "</r>", "xml metadati non valido: "},
      {"utf-16", std::string("\xFF\xFE<\0r\0/\0>\0", 10), "xml metadati non valido: "},
      {"not closed", "<r><metadato><nome>nomefile</nome>", "xml metadati non valido: "},
      {"mismatched tags", "<r><metadato></r></metadato>", "xml metadati non valido: "},
      {"empty file", "", "xml metadati non valido: "},
      {"NUL by reference", doc(meta("nomefile", "x&#0;/../../y")), "xml metadati non valido: "},
      {"control by reference", doc(meta("nomefile", "x&#x1;")), "xml metadati non valido: "},
      {"surrogate by reference", doc(meta("nomefile", "x&#xD800;")), "xml metadati non valido: "},
      {"raw NUL", doc(meta("nomefile", std::string("x\0y", 3))), "xml metadati non valido: "},
      {"references in CDATA are text", doc(meta("nomefile", "<![CDATA[&#0;]]>")), "&#0;"},
  };
  ScratchDir d;
  for (const auto& c : cases) {
    auto p = d.path() / "informazioni_associate.xml";
    writeFile(p, c.content);
    auto got = extractNomeFileFromMetadata(text(p));
    std::string text = got ? *got : got.error().message();
    if (c.want.ends_with(": ")) {
      EXPECT_FALSE(got) << c.name;
      EXPECT_TRUE(text.starts_with(c.want)) << c.name << ": " << text;
      EXPECT_GT(text.size(), c.want.size()) << c.name << ": the cause is missing";
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
  }
}

TEST(ExtractNomeFileFromMetadata, MissingFileGivesTheReadError) {
  ScratchDir d;
  auto got = extractNomeFileFromMetadata(text(d.path() / "none.xml"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(isNotExist(got.error())) << got.error().message();
}

TEST(MatchNamePattern, ShellStyle) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  std::vector<Case> cases = {
      {"informazioni_associate*", "informazioni_associate_1.xml", true},
      {"informazioni_associate*", "informazioni_associate", true},
      {"informazioni_associate*", "Informazioni_associate_1.xml", false},
      {"informazioni_associate*", "x_informazioni_associate", false},
      {"a?c", "abc", true},
      {"a?c", "aèc", true},
      {"a?c", "ac", false},
      {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},
      {"[a-c]*.xml", "c1.xml", true},
      {"*.x*l", "a.b.xml", true},
      {"*", "", true},
  };
  std::vector<const char*> bads = {"[ab", "[]", "[z-a]", "[a-]"};
#ifdef _WIN32
  // A backslash separates names on Windows: it escapes nothing.
  cases.insert(cases.end(), {{"\\*", "\\x", true}, {"\\*", "*", false}, {"a\\", "a\\", true}});
#else
  cases.insert(cases.end(), {{"\\*", "*", true}, {"\\*", "a", false}});
  bads.push_back("a\\");
#endif
  for (const auto& c : cases) {
    auto got = matchNamePattern(c.pattern, c.name);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " " << c.name;
  }
  for (const char* bad : bads) {
    auto got = matchNamePattern(bad, "a");
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "syntax error in pattern");
  }
}

class RenameInFolder : public ::testing::TestWithParam<const char*> {};

// Folder names that would be patterns themselves if the search were made of
// the whole path (Windows takes no "*", "?" or ":" in a name), and one
// outside ASCII.
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(FolderNames, RenameInFolder,
                         ::testing::Values("R", "Dati [2024]", "[x-z]", "Dati {a,b} ~1", "Fatture \xC3\xA8 2024"));
#else
INSTANTIATE_TEST_SUITE_P(FolderNames, RenameInFolder,
                         ::testing::Values("R", "Dati [2024]", "a*b?c", "[x-z]", "C:\\Dati", "Fatture \xC3\xA8 2024"));
#endif

TEST_P(RenameInFolder, RenamesAfterNomefileWithNumberedClashes) {
  ScratchDir d;
  const fs::path folder = d.sub(GetParam());
  writeFile(folder / "IT01_a.xml", "invoice a");
  writeFile(folder / "informazioni_associate_1.xml", doc(meta("nomefile", "IT01_a.xml")));
  writeFile(folder / "informazioni_associate_2.xml", doc(meta("nomefile", "IT01_a.xml")));
  writeFile(folder / "informazioni_associate_3.xml", doc(meta("nomefile", " IT01_b.xml ")));
  writeFile(folder / "Informazioni_associate_4.xml", doc(meta("nomefile", "IT01_c.xml")));
  fs::create_directory(folder / "informazioni_associate_dir");
  auto before = snapshot(folder);

  auto r = renameMetadataFiles(text(folder));
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.renamed, 3);
  Files want{
      {"IT01_a.xml", "invoice a"},
      {"IT01_a.xml_metaDato.xml", before["informazioni_associate_1.xml"]},
      {"IT01_a.xml_metaDato_1.xml", before["informazioni_associate_2.xml"]},
      {"IT01_b.xml_metaDato.xml", before["informazioni_associate_3.xml"]},
      {"Informazioni_associate_4.xml", before["Informazioni_associate_4.xml"]},
      {"informazioni_associate_dir", "<dir>"},
  };
  EXPECT_EQ(snapshot(folder), want);
}

TEST(RenameMetadataFiles, HostileNamesStayInTheFolder) {
  const char* hostile[] = {"../x", "..\\x", "C:\\x", "a/b", "/etc/passwd", "\"q\"", "..", "."};
  for (const char* h : hostile) {
    ScratchDir d;
    const fs::path folder = d.sub("VESMO/fatture/R");
    writeFile(folder / "informazioni_associate_1.xml", doc(meta("nomefile", h)));
    auto r = renameMetadataFiles(text(folder));
    ASSERT_TRUE(r.status) << h << ": " << r.status.error().message();
    EXPECT_EQ(r.renamed, 1) << h;
    // Nothing appeared anywhere but as one new file directly in the folder.
    auto all = snapshot(d.path());
    EXPECT_EQ(all.size(), 4u) << h;  // VESMO, fatture, R and the one file
    auto files = snapshot(folder);
    ASSERT_EQ(files.size(), 1u) << h;
    const std::string name = files.begin()->first;
    EXPECT_TRUE(name.ends_with("_metaDato.xml")) << h << " -> " << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << h;
    EXPECT_EQ(name.find('\\'), std::string::npos) << h;
  }
}

TEST(RenameMetadataFiles, StopsAtTheFirstFailure) {
  ScratchDir d;
  const fs::path folder = d.path();
  writeFile(folder / "informazioni_associate_1.xml", doc(meta("nomefile", "one.xml")));
  writeFile(folder / "informazioni_associate_2.xml", "<r><metadato>");
  writeFile(folder / "informazioni_associate_3.xml", doc(meta("nomefile", "three.xml")));
  auto r = renameMetadataFiles(text(folder));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.renamed, 1);
  EXPECT_TRUE(r.status.error().message().starts_with(
      "errore lettura metadati informazioni_associate_2.xml: xml metadati non valido: "))
      << r.status.error().message();
  EXPECT_TRUE(fs::exists(folder / "one.xml_metaDato.xml"));
  EXPECT_TRUE(fs::exists(folder / "informazioni_associate_2.xml"));
  EXPECT_TRUE(fs::exists(folder / "informazioni_associate_3.xml"));
}

// Names the portal may record that no file system takes as they are: each is
// made into a name that fits, and the renaming goes on to the files after it.
TEST(RenameMetadataFiles, OverlongAndControlNamesAreMadeToFit) {
  ScratchDir d;
  const std::string longName = std::string(150, 'n') + std::string(150, 'm');
  writeFile(d.path() / "informazioni_associate_1.xml", doc(meta("nomefile", longName)));
  writeFile(d.path() / "informazioni_associate_2.xml", doc(meta("nomefile", longName)));  // a clash
  writeFile(d.path() / "informazioni_associate_3.xml", doc(meta("nomefile", "a&#10;b&#13;c&#9;d\xE2\x80\xAE")));
  writeFile(d.path() / "informazioni_associate_4.xml", doc(meta("nomefile", "four.xml")));
  auto before = snapshot(d.path());
  auto r = renameMetadataFiles(d.str());
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.renamed, 4);
  const std::string cut = longName.substr(0, kMaxMetadataNameBytes);
  Files want{
      {cut + "_metaDato.xml", before["informazioni_associate_1.xml"]},
      {cut + "_metaDato_1.xml", before["informazioni_associate_2.xml"]},
      {"a_b_c_d__metaDato.xml", before["informazioni_associate_3.xml"]},
      {"four.xml_metaDato.xml", before["informazioni_associate_4.xml"]},
  };
  EXPECT_EQ(snapshot(d.path()), want);
}

TEST(RenameMetadataFiles, ARenameThatFailsEndsTheRenaming) {
  ScratchDir d;
  writeFile(d.path() / "informazioni_associate_1.xml", doc(meta("nomefile", "one.xml")));
  writeFile(d.path() / "informazioni_associate_2.xml", doc(meta("nomefile", "two.xml")));
  writeFile(d.path() / "informazioni_associate_3.xml", doc(meta("nomefile", "three.xml")));
  Immutable lock(d.path() / "informazioni_associate_2.xml");
  if (!lock.ok()) GTEST_SKIP() << "files cannot be locked here";
  auto r = renameMetadataFiles(d.str());
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.renamed, 1);
  EXPECT_TRUE(
      r.status.error().message().starts_with("errore rinomina informazioni_associate_2.xml -> two.xml_metaDato.xml: "))
      << r.status.error().message();
  EXPECT_TRUE(fs::exists(d.path() / "one.xml_metaDato.xml"));
  EXPECT_TRUE(fs::exists(d.path() / "informazioni_associate_3.xml"));
}

TEST(RenameMetadataFiles, NothingToDo) {
  ScratchDir d;
  // A file already named after its invoice is left alone and not counted.
  writeFile(d.path() / "informazioni_associate_x_metaDato.xml", doc(meta("nomefile", "informazioni_associate_x")));
  writeFile(d.path() / "fattura.xml", "f");
  auto before = snapshot(d.path());
  auto r = renameMetadataFiles(d.str());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.renamed, 0);
  EXPECT_EQ(snapshot(d.path()), before);

  r = renameMetadataFiles(text(d.path() / "missing"));
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.renamed, 0);
}

}  // namespace
}  // namespace vesmo
