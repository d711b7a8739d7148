// The register shared by processes: its files only the user can read, a
// process killed in the middle of its record, two processes recording at
// the same time. The children are forks of this test; each tells the test
// where it is through a pipe, and the test waits on that, never on time.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../files/scratch_dir.h"
#include "common/scratch.h"
#include "register/store.h"
#include "register_support.h"

namespace vesmo::registro {
namespace {

namespace fs = std::filesystem;
using test::rawRows;
using test::sampleRecord;

const Client kRossi{"meStesso", "RSSMRA80A01H501U"};
const InvoiceKind kReceived{"R", false};

// `n` invoices, each its own copy of a sample, identifiers prefix + number.
std::vector<test::ArchiveFile> manyInvoices(int n, const std::string& prefix) {
  const std::string xml = test::fixture("fpr12_td01.xml");
  std::vector<test::ArchiveFile> files;
  for (int i = 0; i < n; i++) {
    files.push_back({fmt::format("{}_{:05}.xml", prefix, i), xml, fmt::format("{}{}", prefix, i)});
  }
  return files;
}

// A pipe: one byte written on one side is an event the other side reads.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void closeRead() { ::close(std::exchange(fd[0], -1)); }
  void closeWrite() { ::close(std::exchange(fd[1], -1)); }
  void signal() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
  // True once a byte came; false when every writer has gone first.
  bool wait() {
    char c;
    ssize_t n;
    do {
      n = ::read(fd[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
  }
};

// Runs `body` in a child process, which ends with status 0 when it gives
// true.
pid_t child(const std::function<bool()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

int exitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool recordIn(const std::string& file, const ArchiveRecord& a, const RecordHooks& hooks) {
  auto store = Store::open(file);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return false;
  }
  auto s = store->record(a, hooks);
  if (!s) std::fprintf(stderr, "%s\n", s.error().message().c_str());
  return s.has_value();
}

class RegisterProcesses : public ::testing::Test {
 protected:
  std::string registerFile() const { return (dir_.path() / "VESMO" / kRegisterFileName).string(); }
  // What an independent reader (Python's sqlite3) finds: the integrity
  // check, the journal mode and the invoices per identifier prefix.
  std::string pythonView() const {
    auto r = vesmo::testing::runCommand(
        vesmo::testing::python() +
        " -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
        "print(c.execute(\"PRAGMA integrity_check\").fetchone()[0], c.execute(\"PRAGMA journal_mode\").fetchone()[0]); "
        "[print(k, n) for k, n in c.execute(\"SELECT substr(portal_id, 1, 1), count(*) FROM invoices GROUP BY 1 "
        "ORDER BY 1\")]' " +
        vesmo::testing::shellQuote(registerFile()));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  testing::TempDir dir_{"vesmo-registro"};
};

TEST_F(RegisterProcesses, TheRegisterIsTheUsersAlone) {
  const mode_t old = ::umask(022);
  auto store = Store::open(registerFile());
  ::umask(old);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->record(sampleRecord(dir_.path(), "a", test::sampleFiles(), kRossi, kReceived)));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((registerFile() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

// Killed after writing part of an archive, inside its transaction: the
// register is as it was before, and takes the next record.
TEST_F(RegisterProcesses, AProcessKilledWhileRecordingLeavesTheRegisterAsItWas) {
  ArchiveRecord before = sampleRecord(dir_.path(), "prima", manyInvoices(3, "A"), kRossi, kReceived);
  ArchiveRecord big = sampleRecord(dir_.path(), "grande", manyInvoices(400, "B"), kRossi, kReceived);
  ASSERT_EQ(big.invoices.size(), 400u);
  ASSERT_TRUE(recordIn(registerFile(), before, {}));
  const std::string was = pythonView();
  ASSERT_EQ(was, "ok wal\nA 3\n");

  Pipe halfway, never;
  pid_t pid = child([&] {
    halfway.closeRead();
    never.closeWrite();
    RecordHooks hooks;
    hooks.written = [&](size_t n) {
      if (n != 200) return;
      halfway.signal();
      never.wait();  // until killed
    };
    return recordIn(registerFile(), big, hooks);
  });
  halfway.closeWrite();
  ASSERT_TRUE(halfway.wait()) << "the child ended before it had written half of the archive";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(exitStatus(pid), 128 + SIGKILL);

  EXPECT_EQ(pythonView(), was);
  auto store = Store::open(registerFile());
  ASSERT_TRUE(store) << store.error().message();
  auto found = store->recorded(kRossi, kReceived, {"A0", "B0", "B199", "B399"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::unordered_set<std::string>{"A0"}));
  ASSERT_TRUE(store->record(big));
  EXPECT_EQ(pythonView(), "ok wal\nA 3\nB 400\n");
}

// One process holds the register's write lock in the middle of its record
// while another begins its own: the second waits, and both records land.
TEST_F(RegisterProcesses, TwoProcessesRecordingAtOnceBothSucceed) {
  ArchiveRecord a = sampleRecord(dir_.path(), "a", manyInvoices(150, "A"), kRossi, kReceived);
  ArchiveRecord b = sampleRecord(dir_.path(), "b", manyInvoices(150, "B"), kRossi, kReceived);
  ASSERT_TRUE(Store::open(registerFile()));

  Pipe inside, go, waiting;
  pid_t first = child([&] {
    inside.closeRead();
    go.closeWrite();
    waiting.closeRead();
    waiting.closeWrite();
    RecordHooks hooks;
    hooks.written = [&](size_t n) {
      if (n != 1) return;
      inside.signal();
      go.wait();
    };
    return recordIn(registerFile(), a, hooks);
  });
  inside.closeWrite();
  ASSERT_TRUE(inside.wait());
  pid_t second = child([&] {
    waiting.closeRead();
    go.closeWrite();
    RecordHooks hooks;
    hooks.waiting = [&] { waiting.signal(); };
    return recordIn(registerFile(), b, hooks);
  });
  waiting.closeWrite();
  EXPECT_TRUE(waiting.wait()) << "the second process did not wait for the first";
  go.signal();
  EXPECT_EQ(exitStatus(first), 0);
  EXPECT_EQ(exitStatus(second), 0);
  EXPECT_EQ(pythonView(), "ok wal\nA 150\nB 150\n");
}

// A process that holds the register past the wait's limit: the record
// fails saying so, and writes nothing.
TEST_F(RegisterProcesses, ARecordThatCannotWaitLongerFailsSayingWhy) {
  ArchiveRecord a = sampleRecord(dir_.path(), "a", manyInvoices(2, "A"), kRossi, kReceived);
  ArchiveRecord b = sampleRecord(dir_.path(), "b", manyInvoices(2, "B"), kRossi, kReceived);
  ASSERT_TRUE(Store::open(registerFile()));
  Pipe inside, never;
  pid_t holder = child([&] {
    inside.closeRead();
    never.closeWrite();
    RecordHooks hooks;
    hooks.written = [&](size_t) {
      inside.signal();
      never.wait();  // until killed
    };
    return recordIn(registerFile(), a, hooks);
  });
  inside.closeWrite();
  ASSERT_TRUE(inside.wait());
  auto store = Store::open(registerFile(), true, std::chrono::milliseconds(20));
  ASSERT_TRUE(store) << store.error().message();
  auto s = store->record(b);
  ::kill(holder, SIGKILL);
  exitStatus(holder);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "registro delle fatture " + registerFile() + ": in uso da un altro processo oltre il tempo di attesa");
  EXPECT_EQ(pythonView(), "ok wal\n");
}

}  // namespace
}  // namespace vesmo::registro
