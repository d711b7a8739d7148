// The pure pieces of the portal API client: file names from
// Content-Disposition, dates, addresses, base64 and the invoice-list reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "common/scratch.h"
#include "invoices/api_file.h"
#include "invoices/api_reply.h"
#include "portal/session.h"

namespace vesmo {
namespace {

// The parser returns an empty text both when the header carries no usable name and when it does
// not parse, so the rows below expect "" for either. A name that does come back has already been
// made fit for a file: a quote, a slash, a backslash, a colon or a stray byte each turn into one
// "_".
TEST(ContentDisposition, FileNames) {
  struct Case {
    const char* value;
    const char* want;
  };
  // When both forms are present, filename* beats filename whatever their order, but the same plain
  // parameter given twice rejects the whole header. Numbered pieces are joined before use: "a%20"
  // and "b%21.xml" become "a b!.xml". In the row with %E8 the stray byte gives one underscore and
  // the "_" already in the text gives the other, hence "fattura__9.xml".
  const Case cases[] = {
      {"attachment; filename=IT01234567890_00001.xml.p7m", "IT01234567890_00001.xml.p7m"},
      {"attachment; filename=\"fattura 1.xml\"", "fattura 1.xml"},
      {R"(attachment; filename="a\"b\\c.xml")", "a_b_c.xml"},  // escapes undone, then made safe
      {"ATTACHMENT; FileName=\"Mixed.XML\"", "Mixed.XML"},
      {"inline;filename=x.xml;", "x.xml"},
      {"attachment; filename*=UTF-8''fattura%20%C3%A8.xml", "fattura è.xml"},
      {"attachment; filename*=utf-8'it'caf%C3%A9.xml", "café.xml"},
      {"attachment; filename=\"fallback.xml\"; filename*=UTF-8''preferito.xml", "preferito.xml"},
      {"attachment; filename*=UTF-8''preferito.xml; filename=\"fallback.xml\"", "preferito.xml"},
      {"attachment; filename*0=\"parte\"; filename*1=\"uno.xml\"", "parteuno.xml"},
      {"attachment; filename*0*=UTF-8''a%20; filename*1*=b%21.xml", "a b!.xml"},
      // A charset other than UTF-8 / US-ASCII is not decoded: the plain name stays.
      {"attachment; filename=\"plain.xml\"; filename*=ISO-8859-1''x%E8.xml", "plain.xml"},
      {"attachment; filename=\"  blanks.xml  \"", "blanks.xml"},
      // Hostile names never leave the folder.
      {"attachment; filename=\"../x\"", ".._x"},
      {"attachment; filename=\"C:\\\\x\"", "C__x"},
      {"attachment; filename=\"a/b\"", "a_b"},
      {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", ".._.._etc_passwd"},
      // Decoded bytes that are not UTF-8 do not stay in the name.
      {"attachment; filename*=UTF-8''fattura%E8_9.xml", "fattura__9.xml"},
      {"attachment; filename=\"..\"", ""},
      {"attachment; filename=.", ""},
      // No file name.
      {"attachment", ""},
      {"attachment; name=\"x.xml\"", ""},
      {"attachment; filename=\"\"", ""},
      {"attachment; filename=\"   \"", ""},
      {"", ""},
      {"   ", ""},
      // Does not parse.
      {"attachment; filename=\"unterminated", ""},
      {"attachment; filename", ""},
      {"attachment; =x.xml", ""},
      {"; filename=x.xml", ""},
      {"attachment filename=x.xml", ""},
      {"attachment; filename=x.xml; filename=y.xml", ""},
      {"attachment; filename*=UTF-8''bad%zz.xml", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFilenameFromContentDisposition(c.value), c.want) << c.value;
  }
}

// Saves the same response twice into one folder and checks that both files survive, with valid
// names and no temporary file left over.
TEST(SaveFatturaAPIFile, NamesThePortalGivesAreWrittenAsTheyCanBe) {
  namespace fs = std::filesystem;
  // In the first case the name is 14 + 226 + 8 = 248 bytes, and the 11 bytes of ".crdownload"
  // would bring it to 259. The expected ending therefore checks that shortening such a name keeps
  // its double extension.
  struct Case {
    const char* what;
    std::string disposition;
    std::string ext;  // what the first name written ends with
  } cases[] = {
      // 248 bytes: with the temporary suffix it would pass 255.
      {"a long name", "attachment; filename=\"IT01234567890_" + std::string(226, 'x') + ".xml.p7m\"", ".xml.p7m"},
      {"a name that is not UTF-8", "attachment; filename*=UTF-8''fattura%E8_9.xml", "_9.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, so the count at the end sees only this case's two files.
    testing::TempDir d;
    const apiFileResponse r{200, "<fattura/>", c.disposition};
    // The second one finds the name taken and gets a number.
    for (int i = 0; i < 2; i++) {
      // The ".xml.p7m" passed here does not override the name in the header: the second case must
      // still end in "_9.xml".
      auto path = saveFatturaAPIFile(d.str(), "FPR1", "FILE_FATTURA", ".xml.p7m", r);
      // An ASSERT, because the path is dereferenced on the next line.
      ASSERT_TRUE(path) << path.error().message();
      const std::string name = fs::path(*path).filename().string();
      // Only the first name has its ending checked; the second carries a number, and this test
      // does not fix where it goes.
      EXPECT_TRUE(i == 1 || name.ends_with(c.ext)) << name;
      EXPECT_TRUE(utf8::valid(name)) << name;
    }
    int files = 0;
    for (const auto& e : fs::directory_iterator(d.path())) {
      // The temporary name must be gone by the time the save returns, for the numbered file as
      // well as the first.
      EXPECT_FALSE(e.path().string().ends_with(".crdownload")) << e.path();
      files++;
    }
    // Two files show that the second save did not overwrite the first.
    EXPECT_EQ(files, 2);
  }
}

// Outer white space, "/" and "-" are dropped and nothing else happens: the parts are neither
// reordered nor padded. So "2025-03-01" gives "20250301" with the year still first, and "1/3/25"
// gives "1325".
TEST(ApiDate, Compact) {
  const std::pair<const char*, const char*> cases[] = {
      {"01/03/2025", "01032025"}, {" 2025-03-01 ", "20250301"}, {"\t31/12/2024\n", "31122024"}, {"", ""},
      {"1/3/25", "1325"},         {"01.03.2025", "01.03.2025"},  // no other change
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(apiDate(in), want) << in;
}

// The cross flag swaps "fe" for "ft" in the path. tipoData matters only for "R" without cross,
// where it picks the last segment and a wrong value is an error; elsewhere even "X" or "zz" is
// ignored. Both codes are case-sensitive, so "e" and "r" are refused.
TEST(ApiURL, ListTable) {
  const std::string o = "https://portale.example";
  struct Case {
    const char* tipologia;
    bool cross;
    const char* tipoData;
    const char* want;  // path after the origin, or the error text
    bool error = false;
  };
  const Case cases[] = {
      {"E", false, "", "/cons/cons-services/rs/fe/emesse/dal/01032025/al/31032025"},
      {"E", false, "X", "/cons/cons-services/rs/fe/emesse/dal/01032025/al/31032025"},
      {"R", false, "E", "/cons/cons-services/rs/fe/ricevute/dal/01032025/al/31032025/ricerca/emissione"},
      {"R", false, "R", "/cons/cons-services/rs/fe/ricevute/dal/01032025/al/31032025/ricerca/ricezione"},
      {"R", false, "r", "errore parametro tipoData: r", true},
      {"R", false, "", "errore parametro tipoData: ", true},
      {"MD", false, "", "/cons/cons-services/rs/fe/mc/dal/01032025/al/31032025"},
      {"E", true, "", "/cons/cons-services/rs/ft/emesse/dal/01032025/al/31032025"},
      {"R", true, "zz", "/cons/cons-services/rs/ft/ricevute/dal/01032025/al/31032025"},
      {"MD", true, "", "/cons/cons-services/rs/ft/mc/dal/01032025/al/31032025"},
      {"e", false, "", "errore parametro tipologia: e", true},
      {"X", true, "R", "errore parametro tipologia: X", true},
  };
  for (const auto& c : cases) {
    // The two dates differ in separator and one has blanks around it, so each URL row also covers
    // the compacting: " 31-03-2025 " must appear as 31032025.
    searchParams sp{"01/03/2025", " 31-03-2025 ", c.tipologia, c.tipoData, c.cross};
    auto url = fattureListURL(o, sp);
    if (c.error) {
      ASSERT_FALSE(url) << c.tipologia << c.tipoData;
      // The whole message is compared, with the rejected value as given after the colon; an empty
      // value leaves the text ending in ": ".
      EXPECT_EQ(url.error().message(), c.want);
    } else {
      ASSERT_TRUE(url) << url.error().message();
      EXPECT_EQ(*url, o + c.want);
    }
  }
  // Odd text typed as a date stays inside its path segment.
  searchParams sp{"01/03/2025?x=1#y", "a b", "E", "", false};
  // Separators are removed first and the rest is then percent-encoded: "01/03/2025?x=1#y" becomes
  // "01032025?x=1#y" and then "01032025%3Fx%3D1%23y". The dates are not validated, so "a b" still
  // yields a URL.
  EXPECT_EQ(*fattureListURL(o, sp), o + "/cons/cons-services/rs/fe/emesse/dal/01032025%3Fx%3D1%23y/al/a%20b");
}

// The id is encoded byte by byte, keeping letters, digits and "-._~". A "%" already in it is
// encoded again, so "%2F" becomes "%252F" and cannot turn back into a slash after one decoding.
TEST(ApiURL, FileIdIsOnePathSegment) {
  const std::string o = "http://127.0.0.1:1";
  const std::pair<const char*, const char*> cases[] = {
      {"FPR12345", "/FPR12345?tipoFile=FILE_FATTURA&download=1"},
      {"FPR1.2-3_~", "/FPR1.2-3_~?tipoFile=FILE_FATTURA&download=1"},
      {"../../admin", "/..%2F..%2Fadmin?tipoFile=FILE_FATTURA&download=1"},
      {"1?tipoFile=X&download=0#", "/1%3FtipoFile%3DX%26download%3D0%23?tipoFile=FILE_FATTURA&download=1"},
      {"a b%2F", "/a%20b%252F?tipoFile=FILE_FATTURA&download=1"},
      {"\xc3\xa8", "/%C3%A8?tipoFile=FILE_FATTURA&download=1"},
  };
  for (const auto& [id, want] : cases) {
    auto url = fatturaFileURL(o, id, "FILE_FATTURA");
    ASSERT_TRUE(url) << id;
    EXPECT_EQ(*url, o + "/cons/cons-services/rs/fatture/file" + want) << id;
  }
  // The file type goes through encoding too, or its "&" would start another query parameter.
  EXPECT_EQ(*fatturaFileURL(o, "1", "A&b=c"),
            o + "/cons/cons-services/rs/fatture/file/1?tipoFile=A%26b%3Dc&download=1");
  // Encoding leaves dots alone, and a segment that is exactly "." or ".." is resolved away as a
  // relative step in a URL, so these two ids are refused outright. "..." has no such meaning and
  // passes.
  EXPECT_FALSE(fatturaFileURL(o, "..", "FILE_FATTURA"));
  EXPECT_FALSE(fatturaFileURL(o, ".", "FILE_FATTURA"));
  EXPECT_TRUE(fatturaFileURL(o, "...", "FILE_FATTURA"));
}

TEST(Base64, Decode) {
  struct Case {
    const char* in;
    std::string want;
    bool ok = true;
  };
  // Line breaks between groups are skipped, but a blank is an error. The row with zero bytes gives
  // its length of 3 explicitly, since a std::string built from the bare literal would stop at the
  // first zero.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"AP8A", std::string("\x00\xff\x00", 3)},
      {"+/+/", "\xfb\xff\xbf"},
      {"QUJD\r\nREVG", "ABCDEF"},
      {"QQ", "", false},  // padding is required
      {"QQ=", "", false},
      {"Q===", "", false},
      {"QQ==QQ==", "", false},  // nothing after the padding
      {"QU=D", "", false},
      {"QUJ*", "", false},
      {"-_-_", "", false},  // not the URL alphabet
      {"QUJD ", "", false},
  };
  for (const auto& c : cases) {
    auto r = decodeBase64(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    // Rows that must fail are judged only by the missing value.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

// One reply that mixes the tolerated oddities: keys in another case, unknown keys, null for a
// text, a null invoice, and blanks around the parts of an id. " FPR" and "123 " must come out
// joined as "FPR123".
TEST(RespFattureAPI, ReadsTheReply) {
  auto r = parseRespFattureAPI(R"({
    "fatture": [
      {"tipoInvio": " FPR", "idFattura": "123 ", "numeroFattura": "FT-1", "statoVisto": 2,
       "fileDownload": {"idInvio": "9", "fileDownload": 1, "revocaDownload": 0},
       "fatturePrecedenti": [1, "a", {"b": null}], "dettaglio": true, "sconosciuto": {"x": [1]}},
      null,
      {"TIPOINVIO": "FPA", "IdFattura": "7"}
    ],
    "totaleFatture": 9223372036854775807,
    "limiteBloccoTotaleFatture": -5,
    "label": {"statoVisto": 1, "dettaglio": true},
    "dataRicercaDa": "01032025",
    "disclaimer": null,
    "altro": "ignorato"
  })");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Fatture.size(), 3u);
  EXPECT_EQ(downloadID(r->Fatture[0]), "FPR123");
  EXPECT_EQ(r->Fatture[0].NumeroFattura, "FT-1");
  EXPECT_EQ(r->Fatture[0].StatoVisto, 2);
  EXPECT_EQ(r->Fatture[0].FileDownload.IDInvio, "9");
  EXPECT_EQ(r->Fatture[0].FileDownload.FileDownload, 1);
  // The elements may be of any type, so a number, a text and an object are all kept.
  EXPECT_EQ(r->Fatture[0].FatturePrecedenti.size(), 3u);
  EXPECT_TRUE(r->Fatture[0].Dettaglio);
  // The null entry keeps its place in the list as an empty invoice, and its download id is empty
  // rather than an error.
  EXPECT_EQ(downloadID(r->Fatture[1]), "");
  EXPECT_EQ(downloadID(r->Fatture[2]), "FPA7");
  // The largest 64-bit value is still read exactly; one more is refused in
  // WrongTypesFailTheWholeReply.
  EXPECT_EQ(r->TotaleFatture, INT64_MAX);
  EXPECT_EQ(r->LimiteBloccoTotaleFatture, -5);
  EXPECT_EQ(r->Label.StatoVisto, 1);
  EXPECT_TRUE(r->Label.Dettaglio);
  EXPECT_EQ(r->DataRicercaDa, "01032025");
}

// What the portal's messages say went wrong with a list: a WARNING or
// worse, but for the "nothing found" of an empty range.
TEST(RespFattureAPI, ListTroubles) {
  struct Case {
    const char* messages;
    std::vector<std::string> want;
  };
  // Severity is compared without case, so "error" counts. An entry without a severity is no
  // trouble, and list elements that are not objects are skipped. A severe entry without a message
  // still yields a text, built from its severity, so that the failure is not lost.
  const Case cases[] = {
      {"[]", {}},
      {R"([{"severity": "WARNING", "message": "Documenti non trovati"}])", {}},
      {R"([{"severity": "INFO", "message": "Ricerca eseguita"}, {"severity": "debug", "message": "x"}])", {}},
      {R"([{"severity": "WARNING", "message": " Dati momentaneamente non disponibili. "}])",
       {"Dati momentaneamente non disponibili."}},
      {R"([{"severity": "error", "message": "Errore interno"}, {"severity": "FATAL"}, "testo", null])",
       {"Errore interno", "messaggio FATAL senza testo"}},
      {R"([{"message": "senza gravità"}])", {}},
  };
  for (const auto& c : cases) {
    // Doubled braces are fmt's escape for literal ones; only the single {} takes the messages.
    auto r = parseRespFattureAPI(fmt::format(R"({{"fatture": [], "messages": {}}})", c.messages));
    ASSERT_TRUE(r) << c.messages << ": " << r.error().message();
    EXPECT_EQ(listTroubles(*r), c.want) << c.messages;
  }
}

// The later empty list replaces the earlier one instead of being added to it, so the invoice with
// id "1" disappears.
TEST(RespFattureAPI, KeysMatchWithoutCaseExactFirst) {
  // Like any repeated key, the later of two spellings wins.
  auto r = parseRespFattureAPI(R"({"FATTURE": [{"idFattura": "1"}], "fatture": [], "TotaleFatture": 3})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Fatture.empty());
  EXPECT_EQ(r->TotaleFatture, 3);
}

// A bare null counts as an empty reply, whereas an empty text or a top-level list is refused in
// the next test.
TEST(RespFattureAPI, EmptyAndNull) {
  for (const char* body : {"{}", "null", R"({"fatture": null})", R"({"fatture": []})"}) {
    auto r = parseRespFattureAPI(body);
    ASSERT_TRUE(r) << body;
    EXPECT_TRUE(r->Fatture.empty()) << body;
  }
}

TEST(RespFattureAPI, WrongTypesFailTheWholeReply) {
  // A single bad value rejects everything, even deep inside one invoice. Integers must be written
  // as integers: 1.0 and 1e3 are refused although their values are whole. The two long numbers lie
  // just one step outside the signed 64-bit range at either end.
  const char* cases[] = {
      "",
      "   ",
      "[]",
      "\"x\"",
      "{\"fatture\": [",
      R"({"fatture": {}})",
      R"({"fatture": [1]})",
      R"({"fatture": [{"idFattura": 5}]})",
      R"({"fatture": [{"idFattura": "1", "statoVisto": 1.5}]})",  // an unused key
      R"({"fatture": [{"statoVisto": 1.0}]})",                    // a fraction, even zero
      R"({"fatture": [{"statoVisto": 1e3}]})",
      R"({"fatture": [{"statoVisto": "1"}]})",
      R"({"fatture": [{"dettaglio": 1}]})",
      R"({"fatture": [{"fatturePrecedenti": {}}]})",
      R"({"fatture": [{"fileDownload": []}]})",
      R"({"fatture": [{"fileDownload": {"presaVisione": true}}]})",
      R"({"totaleFatture": 9223372036854775808})",  // beyond 64 bits
      R"({"totaleFatture": -9223372036854775809})",
      R"({"label": "x"})",
      R"({"label": {"disabilitato": "false"}})",
      R"({"disclaimer": 0})",
      R"({"DataRicercaA": 20250301})",
  };
  for (const char* body : cases) {
    auto r = parseRespFattureAPI(body);
    EXPECT_FALSE(r) << body;
  }
}

// Lists nested `levels` deep: [[[ ... ]]].
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The depth limit covers the whole text, including values under keys the reader would otherwise
// ignore. It also takes precedence over type errors: a list for totaleFatture or as the whole
// reply is wrong anyway, yet the message must be the one about nesting.
TEST(RespFattureAPI, DeepNestingIsRefusedWhereverItStands) {
  // Printing or copying such a value recursed once per level and overflowed
  // the stack.
  struct Case {
    const char* where;
    std::string body;
    bool ok;
  };
  const size_t deep = 100000;
  // In the row at the limit, the reply, the list and the invoice make 3 levels, and 3 + 509 = 512.
  const Case cases[] = {
      {"a used field", R"({"fatture": )" + nested(deep) + "}", false},
      {"a declared field that drives nothing", R"({"totaleFatture": )" + nested(deep) + "}", false},
      {"a list of arbitrary values", R"({"fatture": [{"fatturePrecedenti": )" + nested(deep) + "}]}", false},
      {"an unknown key", R"({"altro": )" + nested(deep) + R"(, "fatture": []})", false},
      {"the whole reply", nested(deep), false},
      // The limit itself is allowed: 512 levels in all, the reply, the list
      // of invoices and the invoice included.
      {"at the limit", R"({"fatture": [{"fatturePrecedenti": )" + nested(509) + "}]}", true},
      // Brackets inside a text are no nesting.
      {"brackets in a text", R"({"fatture": [{"idFattura": ")" + std::string(deep, '[') + R"("}]})", true},
  };
  for (const auto& c : cases) {
    // The trace shows the short label because the bodies run to 100,000 characters and more.
    SCOPED_TRACE(c.where);
    auto r = parseRespFattureAPI(c.body);
    // error() may be read only when there is no value, hence the conditional in the message.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), "json non valido: annidato oltre 512 livelli");
    }
  }
}

// The path in the message counts from zero, so the second invoice is fatture[1]. It uses the
// declared spelling statoVisto even though the reply wrote StatoVisto.
TEST(RespFattureAPI, ErrorNamesTheField) {
  auto r = parseRespFattureAPI(R"({"fatture": [{}, {"StatoVisto": 2.5}]})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("fatture[1].statoVisto"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace vesmo
