// Operations whose implementation has not landed fail loudly: an error and
// an error-level log line, never a silent success.
#include <gtest/gtest.h>

#include "vesmo/session.h"

namespace vesmo {
namespace {

// Keeps a copy of each line, since the view passed to write need not outlive the call.
class MemorySink : public logger::Sink {
 public:
  Status write(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

TEST(PendingOperations, FailAndLogAtErrorLevel) {
  auto sink = std::make_shared<MemorySink>();
  Vesmo v;
  v.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
  // Each name is also the text its log line must contain. The lambdas bring differing results to
  // one Status; the first drops Richiesta's value and keeps its error.
  std::vector<std::pair<const char*, std::function<Status()>>> ops = {
      {"Richiesta",
       [&]() -> Status {
         auto r = v.Richiesta();
         if (r) return {};
         return std::unexpected(r.error());
       }},
      {"Risposta", [&] { return v.Risposta(true); }},
      {"PrintTable", [&] { return v.PrintTable(); }},
      {"ExportCSV", [&] { return v.ExportCSV(); }},
      {"ExportJSON", [&] { return v.ExportJSON(); }},
  };
  for (auto& [name, op] : ops) {
    // Emptied for each operation, so the count of 1 below covers this call alone.
    sink->lines.clear();
    auto st = op();
    // Fatal, because error() may only be read when there is no value.
    ASSERT_FALSE(st.has_value()) << name;
    EXPECT_EQ(st.error().message(), "operazione non disponibile in questa versione");
    // Also fatal: the checks below index lines[0].
    ASSERT_EQ(sink->lines.size(), 1u) << name;
    EXPECT_NE(sink->lines[0].find("[ERROR]"), std::string::npos) << sink->lines[0];
    EXPECT_NE(sink->lines[0].find(name), std::string::npos) << sink->lines[0];
    EXPECT_NE(sink->lines[0].find("operazione non disponibile"), std::string::npos) << sink->lines[0];
  }
}

}  // namespace
}  // namespace vesmo
