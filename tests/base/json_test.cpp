/*
 * Pins the JSON text the program writes: string escaping first, then whole values in compact and
 * indented form.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

TEST(Json, StringEscaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", R"("abc")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"\xE2\x80\xA8x\xE2\x80\xA9", R"("\u2028x\u2029")"},
      {"perché €", "\"perché €\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"</script>", R"("\u003c/script\u003e")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::quoteString(c.in), c.want) << c.in;
}

TEST(Json, CompactAndIndentedKeepMemberOrder) {
  // The names are not in alphabetical order, so sorted members would show up in both expected
  // texts. Empty containers stay on one line even in the indented form.
  json::Value v = json::Value::object();
  v["valore"] = "CF-1";
  v["opzione"] = "Rossi & C.";
  v["n"] = 3;
  v["ok"] = true;
  v["vuoto"] = json::Value::array();
  v["nulla"] = nullptr;
  v["lista"] = json::Value::array({1, 2});
  EXPECT_EQ(json::compact(v),
            R"({"valore":"CF-1","opzione":"Rossi \u0026 C.","n":3,"ok":true,"vuoto":[],"nulla":null,"lista":[1,2]})");
  EXPECT_EQ(json::indented(v),
            "{\n"
            "  \"valore\": \"CF-1\",\n"
            "  \"opzione\": \"Rossi \\u0026 C.\",\n"
            "  \"n\": 3,\n"
            "  \"ok\": true,\n"
            "  \"vuoto\": [],\n"
            "  \"nulla\": null,\n"
            "  \"lista\": [\n"
            "    1,\n"
            "    2\n"
            "  ]\n"
            "}");
  EXPECT_EQ(json::compact(json::Value::array()), "[]");
  EXPECT_EQ(json::indented(json::Value::object()), "{}");
}

}  // namespace
}  // namespace vesmo
