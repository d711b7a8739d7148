/*
 * Checks the conversion of XML bytes in the encodings invoices use to UTF-8, and the refusal of
 * input that cannot be read. Two table-driven tests feed whole byte strings to xmlTextToUtf8, one
 * comparing the exact output and the other a fragment of the error text. A third calls
 * windows1252ToUtf8 directly and decodes its result again, so the upper half of the code page is
 * checked one character at a time.
 */
#include "documents/xml_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "test_support.h"

namespace vesmo::documents {
namespace {

TEST(XmlText, TurnsEveryEncodingInvoicesUseIntoUtf8) {
  struct Case {
    const char* what;
    std::string_view bytes;
    std::string_view utf8;
  } cases[] = {
      {"UTF-8, no declaration", "<a>caff\xC3\xA8</a>", "<a>caff\xC3\xA8</a>"},
      {"UTF-8 with BOM: the mark goes", "\xEF\xBB\xBF<a>\xE2\x82\xAC</a>", "<a>\xE2\x82\xAC</a>"},
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Societ\xE0</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Societ\xC3\xA0</a>"},
      {"windows-1252: euro sign and curly quote", "<?xml version='1.0' encoding = 'windows-1252' ?><a>\x80 \x92</a>",
       "<?xml version='1.0' encoding = 'windows-1252' ?><a>\xE2\x82\xAC \xE2\x80\x99</a>"},
      {"Latin-1 label, euro at 0x80 (read as windows-1252)", "<?xml version=\"1.0\" encoding=\"latin1\"?><a>\x80</a>",
       "<?xml version=\"1.0\" encoding=\"latin1\"?><a>\xE2\x82\xAC</a>"},
      {"windows-1252 byte it leaves undefined keeps its C1 code", "<?xml version=\"1.0\" encoding=\"cp1252\"?>\x81",
       "<?xml version=\"1.0\" encoding=\"cp1252\"?>\xC2\x81"},
      {"ISO-8859-15: euro at 0xA4", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\xA4\xE8</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a>\xE2\x82\xAC\xC3\xA8</a>"},
      {"a BOM outranks the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xC3\xA8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xC3\xA8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = xmlTextToUtf8(c.bytes);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.utf8);
  }
}

TEST(XmlText, RefusesWhatItCannotReadWithTheReason) {
  // Positions in the errors count bytes from 1. The first case has 21 bytes of declaration, 3 of
  // tag and 4 of "caff", so the bad byte is number 29. The UTF-16 case gives its length, 6,
  // because a string_view built from the bare literal would stop at the first NUL.
  struct Case {
    const char* what;
    std::string_view bytes;
    std::string_view error;
  } cases[] = {
      {"Latin-1 bytes in a file that does not say so", "<?xml version=\"1.0\"?><a>caff\xE8</a>",
       "testo non valido in UTF-8 al byte 29"},
      {"declared UTF-8, truncated sequence at the end", "<a>\xC3", "al byte 4"},
      {"UTF-16", std::string_view("\xFF\xFE<\0a\0", 6), "UTF-16 non supportata"},
      {"another script's encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>",
       "codifica \"Shift_JIS\" non supportata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(test::failsWith(xmlTextToUtf8(c.bytes), c.error));
  }
}

TEST(XmlText, Windows1252GivesOneCharacterForEveryByte) {
  std::string all;
  // The counter is an int so that it can pass 0xFF and end the loop.
  for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  std::string utf8 = windows1252ToUtf8(all);
  std::u32string chars;
  for (size_t i = 0; i < utf8.size();) {
    auto [cp, len] = utf8::decode(std::string_view(utf8).substr(i));
    // A fatal check, so an invalid sequence ends the test before its length is used to step on.
    ASSERT_NE(cp, utf8::kInvalid) << "at byte " << i;
    chars.push_back(cp);
    i += len;
  }
  ASSERT_EQ(chars.size(), 128u);
  // The index is the byte minus 0x80, which holds only because the size check above has proved one
  // character per byte.
  EXPECT_EQ(chars[0x80 - 0x80], U'\u20AC');  // euro sign
  EXPECT_EQ(chars[0x8A - 0x80], U'\u0160');  // S with caron
  EXPECT_EQ(chars[0x9F - 0x80], U'\u0178');  // Y with diaeresis
  EXPECT_EQ(chars[0xA0 - 0x80], U'\u00A0');  // from here on, Latin-1
  EXPECT_EQ(chars[0xFF - 0x80], U'\u00FF');
}

}  // namespace
}  // namespace vesmo::documents
