/*
 * Checks that errors keep both their text and their kind when wrapped, that Result carries either
 * a value or an error, and that quote escapes text for messages.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vesmo {
namespace {

TEST(Error, WrapKeepsMessageInPlaceAndCauseRecognisable) {
  Error missing = Error::fromErrno("open", "/x/vesmo.log", ENOENT);
  EXPECT_EQ(missing.message(), "open /x/vesmo.log: No such file or directory");
  EXPECT_TRUE(isNotExist(missing));

  Error wrapped = Error::wrapPrefix("errore apertura finestra GUI: ", missing);
  EXPECT_EQ(wrapped.message(), "errore apertura finestra GUI: open /x/vesmo.log: No such file or directory");
  EXPECT_TRUE(isNotExist(wrapped));
  EXPECT_FALSE(isDeadlineExceeded(wrapped));
  // Compares addresses, not texts: the root of a once-wrapped error is the stored cause itself.
  EXPECT_EQ(&wrapped.root().message(), &wrapped.cause()->message());

  // wrap takes the whole message from its caller, unlike wrapPrefix, which puts its text before
  // the cause's. After two layers root() still reaches the first error.
  Error twice = Error::wrap("timeout avvio download: " + wrapped.message(), wrapped);
  EXPECT_TRUE(isNotExist(twice));
  EXPECT_EQ(twice.root().message(), missing.message());
}

TEST(Error, ResultCarriesValueOrError) {
  auto ok = [](bool good) -> Result<int> {
    if (!good) return failf("valore {} non valido", 7);
    return 42;
  };
  EXPECT_EQ(ok(true).value(), 42);
  ASSERT_FALSE(ok(false).has_value());
  EXPECT_EQ(ok(false).error().message(), "valore 7 non valido");
  EXPECT_EQ(fmt::format("{}", ok(false).error()), "valore 7 non valido");
}

TEST(Error, QuoteLikePercentQ) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"#tab-4 button[type=\"submit\"]", R"("#tab-4 button[type=\"submit\"]")"},
      {"a\\b\n\t", R"("a\\b\n\t")"},
      {"\x01", R"("\x01")"},
      {"città", "\"città\""},
      {"\xff", R"("\xff")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vesmo
