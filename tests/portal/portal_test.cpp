#include "portal/portal.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesmo::portal {
namespace {

TEST(Origin, FromSetting) {
  struct Case {
    const char* value;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"", "https://iampe.agenziaentrate.gov.it"},
      {"portale.example.it", "https://portale.example.it"},
      {"Portale.Example.IT:8443", "https://portale.example.it:8443"},
      {"https://portale.example.it/", "https://portale.example.it"},
      {"HTTPS://portale.example.it", "https://portale.example.it"},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://localhost:8123/", "http://localhost:8123"},
      {"http://[::1]:8123", "http://[::1]:8123"},
      {"127.0.0.1:8123", "https://127.0.0.1:8123"},
      // Plain http only to this machine.
      {"http://portale.example.it", nullptr},
      {"http://127.0.0.1.example.it", nullptr},
      {"http://127.evil.example", nullptr},
      // Only an origin: no path, query, credentials, other scheme.
      {"portale.example.it/sam", nullptr},
      {"https://portale.example.it/x?y", nullptr},
      {"portale.example.it?x", nullptr},
      {"utente@portale.example.it", nullptr},
      {"ftp://portale.example.it", nullptr},
      {"javascript:alert(1)", nullptr},
      {" portale.example.it", nullptr},
      {"portale..example.it", nullptr},
      {"portale.example.it:", nullptr},
      {"portale.example.it:0", nullptr},
      {"portale.example.it:70000", nullptr},
      {"https://", nullptr},
      {"http://[::1", nullptr},
  };
  for (const auto& c : cases) {
    auto got = originFromSetting("VESMO_LOGIN_HOST", c.value, kDefaultLoginHost);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.value << " gave " << *got;
      EXPECT_NE(got.error().message().find("VESMO_LOGIN_HOST"), std::string::npos) << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << c.value << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.value;
    }
  }
}

TEST(Origin, FromTheEnvironment) {
  ::unsetenv(kLoginHostSetting);
  ::setenv(kServicesHostSetting, "http://127.0.0.1:9", 1);
  EXPECT_EQ(loginOrigin(), "https://iampe.agenziaentrate.gov.it");
  EXPECT_EQ(servicesOrigin(), "http://127.0.0.1:9");
  ::unsetenv(kServicesHostSetting);
  EXPECT_EQ(servicesOrigin(), "https://ivaservizi.agenziaentrate.gov.it");
  ::setenv(kLoginHostSetting, "http://login.example.it", 1);
  EXPECT_FALSE(loginOrigin().has_value());
  ::unsetenv(kLoginHostSetting);
}

}  // namespace
}  // namespace vesmo::portal
