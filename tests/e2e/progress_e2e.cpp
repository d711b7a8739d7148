// The progress window for real: a Chrome window on a (virtual) display.
//
// ProgressWindow.* need a display: ctest runs them under xvfb-run.
// ProgressNoDisplay.* run without one.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "browser/actions.h"
#include "e2e_support.h"
#include "fatture_support.h"
#include "invoices/fatture.h"
#include "invoices/progress.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using e2e::readFile;

// A process still there and not merely a zombie waiting to be reaped.
bool running(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// Every process of a browser: its process group, and whatever carries its
// profile folder in its environment (each of its helpers inherits TMPDIR).
std::set<int> processesOf(int browserPid, const std::string& profile) {
  std::set<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    std::string stat = readFile("/proc/" + name + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream rest(stat.substr(close + 2));
      char state;
      int ppid = 0, pgrp = 0;
      rest >> state >> ppid >> pgrp;
      if (pgrp == browserPid) out.insert(pid);
    }
    std::string env = readFile("/proc/" + name + "/environ");
    if (env.find("TMPDIR=" + profile + '\0') != std::string::npos) out.insert(pid);
  }
  return out;
}

// Waits, bounded, until none of the processes runs any more (a process
// killed by a signal takes a moment to go). The names of the ones left.
std::set<int> stillRunning(const std::set<int>& pids, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  std::set<int> left;
  do {
    left.clear();
    for (int p : pids)
      if (running(p)) left.insert(p);
    if (left.empty()) break;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < end);
  return left;
}

std::string textOf(browser::Tab& tab, const char* id) {
  auto v = browser::evaluateAs<std::string>(Context::background(), tab,
                                            fmt::format("document.getElementById({}).textContent",
                                                        json::quoteString(id)));
  return v ? *v : "error: " + v.error().message();
}

// Waits, in the page, until the element shows `want` (the page polls the
// server twice a second). Bounded so that a fault fails the test.
Status waitText(browser::Tab& tab, const char* id, const std::string& want) {
  auto [ctx, cancel] = withTimeout(Context::background(), 30s);
  CancelOnExit guard(cancel);
  auto r = browser::poll(ctx, tab,
                         fmt::format("document.getElementById({}).textContent === {}", json::quoteString(id),
                                     json::quoteString(want)),
                         Duration::zero());
  if (!r) return fail(r.error());
  return {};
}

bool serves(int port) {
  httplib::Client c("127.0.0.1", port);
  return static_cast<bool>(c.Get("/progress"));
}

// Chrome may start slowly on a busy machine: a window given up too early
// would make these tests fail for the wrong reason.
ProgressOptions patient() {
  ProgressOptions o;
  o.showLimit = std::chrono::minutes(2);
  return o;
}

class ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run: the window needs a display"; }
};

TEST_F(ProgressWindow, OpensShowsTheCounterAndLeavesNothingAfterClose) {
  auto r = progressServer::newProgressServer(4, patient());
  ASSERT_TRUE(r) << r.error().message();
  auto& w = **r;
  auto tab = w.window();
  ASSERT_TRUE(tab && tab->browser());
  int pid = tab->browser()->pid();
  std::string profile = tab->browser()->profileDir();

  // An app window on our page, with the switches it was started with.
  auto args = tab->browser()->commandLine();
  EXPECT_NE(std::find(args.begin(), args.end(), "--app=" + w.url()), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "--headless"), args.end());
  auto loc = browser::location(Context::background(), *tab);
  ASSERT_TRUE(loc);
  EXPECT_EQ(*loc, w.url() + "/");

  EXPECT_EQ(textOf(*tab, "txt"), "0/4");
  w.update(2);
  EXPECT_TRUE(waitText(*tab, "txt", "2/4"));
  EXPECT_TRUE(waitText(*tab, "pct", "50%"));
  w.finalize("Completato (file scaricati 3/4, falliti 1)");
  EXPECT_TRUE(waitText(*tab, "status", "Completato (file scaricati 3/4, falliti 1)"));
  EXPECT_EQ(textOf(*tab, "txt"), "4/4");
  EXPECT_EQ(textOf(*tab, "pct"), "100%");
  auto colour = browser::evaluateAs<std::string>(Context::background(), *tab,
                                                 "getComputedStyle(document.getElementById('bar')).backgroundColor");
  EXPECT_EQ(colour.value_or(""), "rgb(21, 128, 61)");

  auto procs = processesOf(pid, profile);
  EXPECT_TRUE(procs.count(pid));
  int port = w.port();
  w.close();
  EXPECT_FALSE(running(pid));
  EXPECT_EQ(stillRunning(procs, 10s), std::set<int>{});
  EXPECT_EQ(stillRunning(processesOf(pid, profile), 10s), std::set<int>{});
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(serves(port));
  EXPECT_EQ(w.window(), nullptr);
  w.close();  // again: nothing left to do
}

// The user closes the window by hand (the browser quits with its last
// window), or its browser is killed: close still stops the server and
// returns.
TEST_F(ProgressWindow, CloseAfterTheWindowWentAway) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "browser killed" : "window closed");
    auto r = progressServer::newProgressServer(2, patient());
    ASSERT_TRUE(r) << r.error().message();
    auto& w = **r;
    auto b = w.window()->browser();
    ASSERT_TRUE(b);
    int pid = b->pid();
    std::string profile = b->profileDir();
    auto procs = processesOf(pid, profile);
    if (killed) {
      ::kill(pid, SIGKILL);
    } else {
      auto page = w.window()->page(Context::background());
      ASSERT_TRUE(page);
      ASSERT_TRUE(b->call(Context::background(), "Target.closeTarget", {{"targetId", (*page)->targetId()}}));
    }
    if (killed) {
      // The pipe closes when the browser is gone.
      ASSERT_TRUE(b->lifetime()->waitFor(30s));
    }
    b.reset();
    int port = w.port();
    ASSERT_TRUE(serves(port));
    w.close();
    EXPECT_FALSE(serves(port));
    EXPECT_FALSE(running(pid));
    EXPECT_EQ(stillRunning(procs, 10s), std::set<int>{});
    EXPECT_FALSE(fs::exists(profile));
  }
}

TEST_F(ProgressWindow, TwoWindowsOnDifferentPorts) {
  auto a = progressServer::newProgressServer(3, patient());
  ASSERT_TRUE(a) << a.error().message();
  auto b = progressServer::newProgressServer(5, patient());
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE((*a)->port(), (*b)->port());
  EXPECT_NE((*a)->window()->browser()->pid(), (*b)->window()->browser()->pid());
  EXPECT_EQ(textOf(*(*a)->window(), "txt"), "0/3");
  EXPECT_EQ(textOf(*(*b)->window(), "txt"), "0/5");
  (*a)->close();
  (*b)->close();
}

// Without a display the window's browser exits at once: the error comes
// back at that moment, not when the limit for the window to show passes.
TEST(ProgressNoDisplay, FailsAtOnceWithTheBrowsersError) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ProgressOptions opts;
  opts.showLimit = std::chrono::hours(1);  // only the browser's end can end the wait
  auto r = progressServer::newProgressServer(3, opts);
  ASSERT_FALSE(r);
  EXPECT_FALSE(isDeadlineExceeded(r.error())) << r.error().message();
  // The browser's own account of its end, not a limit that passed.
  EXPECT_NE(r.error().message().find("il processo è terminato"), std::string::npos) << r.error().message();
}

// An invoice download through the pages that falls back to the REST
// services shows its window as any other run: opened for every invoice
// listed, and its final count.
class ProgressWindowFallback : public e2e::FattureTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run: the window needs a display";
    FattureTest::SetUp();
  }
};

TEST_F(ProgressWindowFallback, CountsEveryInvoiceOfTheServices) {
  auto list = fakeportal::makeInvoices(5, "02/01/2024", "30/01/2024");
  invoices(fakeportal::InvoiceSet::Emesse, list);
  knobs([](auto& k) { k.frontend = fakeportal::Frontend::Nuova; });
  v_.Config.ProgressBar = true;
  v_.SearchParams = {"01/01/2024", "31/01/2024", "E", "", false};
  auto s = FattureDownload(v_).Fatture(kFattureTimeout, kInvoiceStepTimeout, 3s);
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  EXPECT_EQ(e2e::readZip(printed()), expected(list, false));
  EXPECT_TRUE(e2e::has(log(), "continuo il download tramite i servizi REST")) << log();
  EXPECT_TRUE(e2e::has(log(), "finestra progress aperta: 5 fatture")) << log();
  EXPECT_TRUE(e2e::has(log(), "finestra progress: Completato (file scaricati 5/5, falliti 0)")) << log();
}

}  // namespace
}  // namespace vesmo
