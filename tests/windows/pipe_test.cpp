// The browser's pipe on Windows, against pipe_peer.exe: two inherited
// anonymous pipe handles named on the command line, NUL-ended messages, a
// job object that takes the peer down with its owner.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "browser/conn.h"
#include "platform/process.h"
#include "platform/windows_text.h"
#include "test_support.h"

namespace vesmo::browser {
namespace {

using namespace std::chrono_literals;

class WindowsPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    os::PipedProcessOptions o;
    o.program = wintest::besideTest("pipe_peer.exe");
    auto p = os::PipedProcess::start(o);
    ASSERT_TRUE(p) << p.error().message();
    proc_ = std::move(*p);
    conn_ = Connection::open(proc_, [this](std::string_view line) {
      std::lock_guard lock(mu_);
      trace_.emplace_back(line);
      cv_.notify_all();
    });
  }
  // Waits until `n` traced lines contain `part`. What we send is traced
  // before it is written: the peer's own word says when it has arrived.
  void waitTraced(std::string_view part, size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      return static_cast<size_t>(std::count_if(trace_.begin(), trace_.end(), [&](const std::string& l) {
               return l.find(part) != std::string::npos;
             })) >= n;
    });
  }
  void TearDown() override {
    if (conn_) conn_->close();
  }
  ContextPtr ctx() {
    auto [c, cancel] = withTimeout(Context::background(), 60s);
    cancels_.push_back(cancel);
    return c;
  }
  std::shared_ptr<os::PipedProcess> proc_;
  std::shared_ptr<Connection> conn_;
  std::vector<CancelFunc> cancels_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> trace_;
};

TEST_F(WindowsPipe, TheHandlesAreNamedOnTheCommandLine) {
  const auto& cmd = proc_->commandLine();
  ASSERT_GE(cmd.size(), 3u);
  EXPECT_EQ(cmd[1], "--remote-debugging-pipe");
  EXPECT_TRUE(cmd[2].starts_with("--remote-debugging-io-pipes=")) << cmd[2];
}

TEST_F(WindowsPipe, RepliesReachTheirCallsByIdInAnyOrder) {
  // "hold" is answered only after the next command, and after its reply.
  auto held = std::async(std::launch::async, [&] { return conn_->call(ctx(), "hold", {{"n", 1}}); });
  waitTraced("<- Peer.received", 1);
  auto a = conn_->call(ctx(), "echo", {{"text", "città"}});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ((*a)["echo"]["text"], "città");
  auto h = held.get();
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(*h, Json::object());
  // A larger message than one read of the pipe takes.
  std::string big(200000, 'x');
  auto b = conn_->call(ctx(), "echo", {{"big", big}});
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ((*b)["echo"]["big"], big);
}

TEST_F(WindowsPipe, EveryPendingCallFailsAtOnceWhenThePeerDies) {
  auto never1 = std::async(std::launch::async, [&] { return conn_->call(ctx(), "never"); });
  auto never2 = std::async(std::launch::async, [&] { return conn_->call(ctx(), "never"); });
  waitTraced("<- Peer.received", 2);
  auto q = conn_->call(ctx(), "quit");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), kBrowserClosedText);
  for (auto* f : {&never1, &never2}) {
    auto r = f->get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kBrowserClosedText);
  }
  ASSERT_TRUE(proc_->waitExit(60s));
  EXPECT_EQ(proc_->exitDescription(), "exit status 3");
}

TEST_F(WindowsPipe, CloseEndsTheReaderAndThePeerSeesTheEnd) {
  ASSERT_TRUE(conn_->call(ctx(), "echo"));
  conn_->close();
  // The peer reads the end of its input and exits by itself.
  ASSERT_TRUE(proc_->waitExit(60s));
  EXPECT_EQ(proc_->exitDescription(), "exit status 0");
  auto r = conn_->call(ctx(), "echo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kBrowserShutText);
}

TEST_F(WindowsPipe, KillEndsThePeer) {
  proc_->kill();
  ASSERT_TRUE(proc_->waitExit(60s));
  EXPECT_FALSE(os::processAlive(proc_->pid()));
  auto r = conn_->call(ctx(), "echo");
  ASSERT_FALSE(r);
}

// The peer's owner is killed outright (no cleanup of its own runs): the job
// object it held goes with it, and the system kills the peer.
TEST(WindowsJob, ThePeerDiesWithItsOwner) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  ASSERT_TRUE(::CreatePipe(&outRead, &outWrite, &sa, 0));
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outWrite;
  si.hStdError = outWrite;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + os::win::wide(wintest::besideTest("pipe_peer.exe")) + L"\" --owner";
  ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &pi));
  ::CloseHandle(outWrite);
  ::CloseHandle(pi.hThread);

  std::string line;
  char c = 0;
  DWORD n = 0;
  while (::ReadFile(outRead, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
  ::CloseHandle(outRead);
  int peerPid = std::atoi(line.c_str());
  ASSERT_GT(peerPid, 0) << "owner said: " << line;
  HANDLE peer = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(peerPid));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(::WaitForSingleObject(peer, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the peer runs while its owner does";

  ASSERT_TRUE(::TerminateProcess(pi.hProcess, 9));
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(::WaitForSingleObject(peer, 60000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the peer outlived its owner";
  ::CloseHandle(peer);
}

}  // namespace
}  // namespace vesmo::browser
