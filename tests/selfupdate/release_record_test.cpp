// The release server setting and the release record: pure, on both systems.
#include "selfupdate/release.h"

#include <string>

#include <gtest/gtest.h>

namespace vesmo::selfupdate {
namespace {

// A bare host gets https, a given http or https scheme is kept, and a single closing slash is
// dropped. Anything beyond scheme, host and port is refused: a path, a query, user data, a blank
// or another scheme.
TEST(ReleaseServerSetting, HostsAndOrigins) {
  struct Case {
    std::string host;
    std::string wantOrigin;  // empty: an error is expected
  };
  const Case cases[] = {
      {"forge.example.com", "https://forge.example.com"},
      {"forge.example.com:3000", "https://forge.example.com:3000"},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"https://forge.example.com/", "https://forge.example.com"},
      {"ftp://forge.example.com", ""},
      {"https://forge.example.com/api", ""},
      {"https://user:pw@forge.example.com", ""},
      {"https://forge.example.com?x=1", ""},
      {"forge example.com", ""},
      {"http://", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The empty token is accepted in the good rows, so a token is optional.
    auto s = parseReleaseServer(c.host, "");
    if (c.wantOrigin.empty()) {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().message().find("invalid VESMO_RELEASE_HOST"), std::string::npos) << s.error().message();
    } else {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(s->origin, c.wantOrigin);
    }
  }
}

TEST(ReleaseServerSetting, NoHostIsAClearErrorAndBadTokenIsNotShown) {
  auto none = parseReleaseServer("", "");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("no release server configured: set VESMO_RELEASE_HOST"), std::string::npos);

  // The line break would start a second header line if the token were sent in a request header, so
  // the setting must be refused.
  const std::string token = "0123456789abcdef0123456789abcdef01234567\r\nX-Evil: 1";
  auto bad = parseReleaseServer("forge.example.com", token);
  ASSERT_FALSE(bad);
  // Looks for the first 16 characters only, so even a shortened token in the message fails the
  // test; the variable's name must still appear.
  EXPECT_EQ(bad.error().message().find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(bad.error().message().find("VESMO_RELEASE_TOKEN"), std::string::npos);
}

// Keys match whatever their case, unknown keys are skipped, and a null leaves the field at its
// default.
TEST(ParseRelease, FieldsKeysAndTypes) {
  auto rel = parseRelease(R"({"Name":"vesmo 1.3.0","TAG_NAME":"v1.3.0","draft":true,"prerelease":null,
      "unknown":{"x":[1,2]},"assets":[{"ID":5,"Name":"a.zip","browser_download_url":"https://f/a.zip","size":3},null]})");
  ASSERT_TRUE(rel) << rel.error().message();
  EXPECT_EQ(rel->Name, "vesmo 1.3.0");
  EXPECT_EQ(rel->TagName, "v1.3.0");
  EXPECT_TRUE(rel->Draft);
  EXPECT_FALSE(rel->PreRelease);
  // The null element counts as an asset too, hence two.
  ASSERT_EQ(rel->Assets.size(), 2u);
  EXPECT_EQ(rel->Assets[0].ID, 5);
  EXPECT_EQ(rel->Assets[0].Name, "a.zip");
  EXPECT_EQ(rel->Assets[0].URL, "https://f/a.zip");
  // The record has no such key, and parsing does not derive it from the tag.
  EXPECT_EQ(rel->Version, "");

  const char* bad[] = {R"({"tag_name":1})",
                       R"({"assets":{}})",
                       R"({"assets":[{"id":1.5}]})",
                       R"({"published_at":"yesterday"})",
                       R"([1])",
                       "<html>",
                       R"({"draft":"yes"})"};
  // Wrong types are errors, not defaults: a number as tag, an object as list, a fraction as id,
  // text as flag.
  for (const char* b : bad) EXPECT_FALSE(parseRelease(b)) << b;
}

}  // namespace
}  // namespace vesmo::selfupdate
