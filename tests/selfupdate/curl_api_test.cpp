#include "selfupdate/curl_api.h"

#include <gtest/gtest.h>

namespace vesmo::selfupdate {
namespace {

TEST(CurlApi, UnusableLibraryIsAClearError) {
  struct Case {
    const char* file;
    const char* reason;  // part of the loader's own explanation
  };
  const Case cases[] = {
      {"libvesmo-no-such-curl.so.4", "libvesmo-no-such-curl.so.4"},
      // A library that loads but is not libcurl.
      {"libc.so.6", "curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto api = loadCurlApi(c.file);
    ASSERT_FALSE(api);
    const std::string& msg = api.error().message();
    EXPECT_EQ(msg.rfind("libcurl not available: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
  }
}

}  // namespace
}  // namespace vesmo::selfupdate
