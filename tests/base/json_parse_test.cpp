#include "base/json_parse.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

TEST(JsonParse, NestingIsCountedOutsideTexts) {
  struct Case {
    std::string text;
    size_t max;
    bool tooDeep;
  } cases[] = {
      {"[]", 1, false},
      {"[]", 0, true},
      {R"({"a":[{"b":[]}]})", 4, false},
      {R"({"a":[{"b":[]}]})", 3, true},
      {"[[],[],[]]", 2, false},       // siblings do not add up
      {R"(["[[[{{{"])", 1, false},    // brackets in a text
      {R"(["\"[[[{{{"])", 1, false},  // an escaped quote does not end the text
      {R"(["\\"[[])", 2, true},       // an escaped backslash does
      {"]]]][[[", 2, true},           // closers first buy no depth
      {"[[[", 2, true},               // unclosed counts as well
      {"", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::nestsDeeperThan(c.text, c.max), c.tooDeep) << c.text << " " << c.max;
}

TEST(JsonParse, ErrorsSayWhy) {
  auto deep = json::parse(std::string(600, '[') + std::string(600, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "annidato oltre 512 livelli");
  auto bad = json::parse("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse error at line 1")) << bad.error().message();
  auto ok = json::parse<nlohmann::ordered_json>(R"({"b":1,"a":[2]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":[2]})");
}

}  // namespace
}  // namespace vesmo
