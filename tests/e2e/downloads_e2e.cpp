// Browser downloads from the practice portal's download page into a
// download folder, awaited as the invoice flows await them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "browser/actions.h"
#include "e2e_support.h"
#include "files/browser_download.h"
#include "files/downloads.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using browser::By;
namespace act = browser::act;

constexpr Duration kLimit = 30s;

using e2e::readFile;

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start());
    std::string tmpl = (fs::temp_directory_path() / "vesmo-dl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    folder_ = root_ / "VESMO" / "fatture" / "R";
    // The set-up every download flow does: create, empty, point the browser.
    ASSERT_TRUE(createDownloadDir(folder_.string()));
    writeFile(folder_ / "residuo.xml", "di un'altra volta");
    ASSERT_TRUE(clearDownloadDir(folder_.string()));
    ASSERT_TRUE(fs::is_empty(folder_));
    std::tie(ctx_, cancel_) = withTimeout(Context::background(), 90s);
    tab_ = std::make_shared<browser::Tab>(e2e::launchOptions());
    ASSERT_TRUE(allowDownloads(ctx_, *tab_, folder_.string()));
    ASSERT_TRUE(browser::navigate(ctx_, *tab_, portal_.origin() + fakeportal::kDownloadPagePath));
    baseline_ = listeners();
  }
  void TearDown() override {
    cancel_();
    tab_->closeBrowser();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  size_t listeners() { return tab_->browser()->conn().listenerCount(); }
  std::set<std::string> files() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.insert(e.path().filename().string());
    return out;
  }
  Status cancelDownload(const std::string& guid) {
    auto r = tab_->browser()->call(ctx_, "Browser.cancelDownload", {{"guid", guid}});
    if (!r) return fail(r.error());
    return {};
  }
  std::unique_ptr<DownloadWait> arm(Duration limit) {
    auto w = DownloadWait::arm(ctx_, *tab_, limit, folder_.string());
    EXPECT_TRUE(w) << w.error().message();
    return w ? std::move(*w) : nullptr;
  }
  void expectFile(const std::string& name, size_t size) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(folder_ / name));
    EXPECT_EQ(fs::file_size(folder_ / name), size);
    EXPECT_TRUE(readFile(folder_ / name) == fakeportal::downloadBytes(name, size)) << "content differs";
  }

  // Declared first: outlives the browser that talks to it.
  fakeportal::Server portal_;
  fs::path root_;
  fs::path folder_;
  ContextPtr ctx_;
  CancelFunc cancel_;
  std::shared_ptr<browser::Tab> tab_;
  size_t baseline_ = 0;
};

TEST_F(Downloads, AwaitedToCompletionWithTheBytesOnDisk) {
  struct Case {
    const char* button;
    const char* name;
    size_t size;
  };
  const Case cases[] = {
      {"#scarica-piccolo", "fattura.xml", fakeportal::kSmallFileBytes},
      {"#scarica-grande", "archivio.bin", fakeportal::DownloadKnobs{}.largeBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    auto s = waitForNextDownload(ctx_, *tab_, kLimit, folder_.string(), act::Click(c.button, By::Query));
    ASSERT_TRUE(s) << s.error().message();
    // "completed" means the file is in place under its own name.
    expectFile(c.name, c.size);
    EXPECT_EQ(listeners(), baseline_);
  }
  EXPECT_EQ(files(), (std::set<std::string>{"fattura.xml", "archivio.bin"}));
}

TEST_F(Downloads, CanceledByTheBrowser) {
  auto w = arm(kLimit);
  ASSERT_TRUE(w);
  ASSERT_TRUE(browser::click(ctx_, *tab_, "#scarica-lento", By::Query));
  auto guid = w->started();
  ASSERT_TRUE(guid) << guid.error().message();
  EXPECT_FALSE(guid->empty());
  ASSERT_TRUE(cancelDownload(*guid));
  // The slow file would take longer than the limit: only the cancellation
  // can end the wait with this text.
  auto s = w->wait();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), kDownloadCanceledText);
  EXPECT_EQ(listeners(), baseline_);
  EXPECT_FALSE(fs::exists(folder_ / "lento.bin"));
}

TEST_F(Downloads, NeverStarting) {
  // The portal answers with a page instead of a file (the tab opens it), the
  // limit passes, the session ends, or the browser dies, before any download
  // begins. The page ends the wait at once, with its own text.
  auto [session, endSession] = withCancel(ctx_);
  enum class End { Page, Limit, Session, Browser };
  struct Case {
    End end;
    Duration limit;
    std::string want;
  };
  const Case cases[] = {
      {End::Page, kLimit,
       "download non avviato: il portale ha aperto una pagina (" + portal_.origin() + fakeportal::kDownloadFilePath +
           ")"},
      {End::Limit, 1500ms, "timeout avvio download: context deadline exceeded"},
      {End::Session, kLimit, "timeout avvio download: context canceled"},
      {End::Browser, kLimit, "timeout avvio download: browser chiuso inaspettatamente"},
  };
  const int pid = tab_->browser()->pid();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    std::thread ender;
    if (c.end == End::Page) {
      auto s = waitForNextDownload(ctx_, *tab_, c.limit, folder_.string(), act::Click("#scarica-rifiutato", By::Query));
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.want);
      EXPECT_EQ(listeners(), baseline_);
      ASSERT_TRUE(browser::navigate(ctx_, *tab_, portal_.origin() + fakeportal::kDownloadPagePath));
      continue;
    }
    if (c.end != End::Limit) {
      ender = std::thread([&c, end = endSession, pid] {
        std::this_thread::sleep_for(500ms);
        if (c.end == End::Session) end();
        if (c.end == End::Browser) ::kill(pid, SIGKILL);
      });
    }
    auto s = waitForNextDownload(c.end == End::Session ? session : ctx_, *tab_, c.limit, folder_.string(),
                                 act::Click("#nessun-download", By::Query));
    if (ender.joinable()) ender.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
    // A dead browser's connection keeps no listener at all.
    EXPECT_EQ(listeners(), c.end == End::Browser ? 0u : baseline_);
  }
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(Downloads, CompletionTimeoutThenALaterWaitIgnoresTheEarlierDownload) {
  auto w = arm(2s);
  ASSERT_TRUE(w);
  ASSERT_TRUE(browser::click(ctx_, *tab_, "#scarica-lento", By::Query));
  auto slow = w->started();
  ASSERT_TRUE(slow) << slow.error().message();
  auto s = w->wait();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "timeout completamento download: context deadline exceeded");
  EXPECT_EQ(listeners(), baseline_);
  // The failed wait leaves the folder as the browser has it: the partial
  // file is still there.
  bool partial = false;
  for (const auto& f : files()) partial = partial || f.ends_with(".crdownload");
  EXPECT_TRUE(partial);

  // The slow download goes on, and is canceled while the next wait tracks
  // a download of its own (primo.xml, which takes a while): progress and
  // cancellation of a download that began before this wait must not end it.
  auto next = arm(kLimit);
  ASSERT_TRUE(next);
  ASSERT_TRUE(browser::click(ctx_, *tab_, "#scarica-due", By::Query));
  auto tracked = next->started();
  ASSERT_TRUE(tracked) << tracked.error().message();
  EXPECT_NE(*tracked, *slow);
  ASSERT_TRUE(cancelDownload(*slow));
  s = next->wait();
  ASSERT_TRUE(s) << s.error().message();
  expectFile("primo.xml", fakeportal::kTwinFileBytes);
  EXPECT_EQ(listeners(), baseline_);
}

TEST_F(Downloads, TwoBegunInOneWaitTheFirstIsTracked) {
  // primo.xml takes longer than secondo.xml, which begins after it: the
  // wait must end with the first one's completion, not the second's.
  auto s = waitForNextDownload(ctx_, *tab_, kLimit, folder_.string(), act::Click("#scarica-due", By::Query));
  ASSERT_TRUE(s) << s.error().message();
  expectFile("primo.xml", fakeportal::kTwinFileBytes);
  expectFile("secondo.xml", fakeportal::kTwinFileBytes);
  EXPECT_EQ(listeners(), baseline_);
}

TEST_F(Downloads, CaseClashIsMovedAsideBeforeTheStart) {
  writeFile(folder_ / "INVOICE.XML", "vecchio");
  writeFile(folder_ / "INVOICE_1.XML", "vecchio 1");
  auto w = arm(kLimit);
  ASSERT_TRUE(w);
  ASSERT_TRUE(browser::click(ctx_, *tab_, "#scarica-invoice", By::Query));
  ASSERT_TRUE(w->started());
  // Already moved when the start is signalled.
  EXPECT_FALSE(fs::exists(folder_ / "INVOICE.XML"));
  EXPECT_EQ(readFile(folder_ / "INVOICE_2.XML"), "vecchio");
  auto s = w->wait();
  ASSERT_TRUE(s) << s.error().message();
  expectFile("invoice.xml", fakeportal::kSmallFileBytes);
  EXPECT_EQ(readFile(folder_ / "INVOICE_1.XML"), "vecchio 1");

  // The same name exactly is no clash: nothing is moved (the browser
  // writes the new file over it).
  s = waitForNextDownload(ctx_, *tab_, kLimit, folder_.string(), act::Click("#scarica-invoice", By::Query));
  ASSERT_TRUE(s) << s.error().message();
  expectFile("invoice.xml", fakeportal::kSmallFileBytes);
  EXPECT_EQ(files(), (std::set<std::string>{"INVOICE_1.XML", "INVOICE_2.XML", "invoice.xml"}));
}

}  // namespace
}  // namespace vesmo
