#include "documents/base64_text.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vesmo::documents {
namespace {

TEST(Base64Text, DecodesTheFormsSignedFilesComeIn) {
  struct Case {
    const char* what;
    std::string_view text;
    std::string_view bytes;
  } cases[] = {
      {"one line", "TWFuIGlzIGRp", "Man is di"},
      {"padding", "TWE=", "Ma"},
      {"padding left out", "TWE", "Ma"},
      {"two padding characters", "TQ==", "M"},
      {"line breaks, blanks, CR LF", "TWFu\r\nIGlz\n IGRp\t", "Man is di"},
      {"armour with text around it",
       "signed by the office\n-----BEGIN PKCS7-----\r\nTWFuIGlz\r\nIGRp\r\n-----END PKCS7-----\r\ntrailer",
       "Man is di"},
      {"binary result", "AAEC/w==", std::string_view("\x00\x01\x02\xFF", 4)},
      {"saved by an editor with a byte-order mark", "\xEF\xBB\xBFTWFu\r\n", "Man"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decodeBase64Text(c.text);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.bytes);
  }
}

TEST(Base64Text, RefusesBrokenTextWithTheReason) {
  struct Case {
    const char* what;
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"character outside the alphabet", "TWFu!Glz", "alla posizione 5: \"!\""},
      {"URL-safe alphabet", "TW-u", "alla posizione 3"},
      {"position counted in the whole text", "x\n-----BEGIN CMS-----\nTW*u\n-----END CMS-----\n", "alla posizione 25"},
      {"position counted from before a byte-order mark", "\xEF\xBB\xBFTW*u", "alla posizione 6"},
      {"text after padding", "TQ==TWFu", "alla posizione 5"},
      {"a lone last digit", "TWFuI", "una sola cifra"},
      {"armour never closed", "-----BEGIN CMS-----\nTWFu\n", "senza riga END"},
      {"nothing but blanks", " \r\n", "vuoto"},
      {"too much padding", "TQ===", "fuori posto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(test::failsWith(decodeBase64Text(c.text), c.error));
  }
}

TEST(Base64Text, TellsTextFromBinaryEnvelopesAndXml) {
  struct Case {
    std::string_view bytes;
    bool text;
  } cases[] = {
      {"MIAGCSqGSIb3DQEHAqCAMIACAQExDTALBglghkgBZQMEAgEwgAYJKoZIhvcNAQcBoIAkgASC", true},
      {"\r\n  MIIPZgYJKoZIhvcN\r\nAQcCoIIPVzCCD1MC", true},
      {"-----BEGIN CMS-----\n", true},
      {"\xEF\xBB\xBFMIIPZgYJKoZIhvcNAQcCoIIPVzCCD1MC", true},
      {"TWFuIGlzIGRp==", true},
      {std::string_view("\x30\x80\x06\x09\x2A\x86\x48\x86", 8), false},  // a BER envelope
      {std::string_view("\x30\x82\x0F\x66\x06\x09\x2A\x86", 8), false},  // a DER one
      {"<?xml version=\"1.0\"?>", false},
      {"TWFu", false},  // too short to tell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(looksLikeBase64Text(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace vesmo::documents
