#include "files/downloads.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace vesmo {
namespace {

using testing::Immutable;
using testing::ScratchDir;
using testing::snapshot;
using testing::text;
using testing::writeFile;
namespace fs = std::filesystem;

// The separator between names, and the texts the system gives for a few
// failures.
#ifdef _WIN32
constexpr char kSep = '\\';
// A file another program holds open without sharing its deletion.
const std::string kCannotRemove = std::system_category().message(ERROR_SHARING_VIOLATION);
#else
constexpr char kSep = '/';
const std::string kCannotRemove = "Operation not permitted";
#endif
const std::string kNoSuchFolder = "No such file or directory";

TEST(BuildUniqueTargetPath, NumbersTheNameBeforeTheLastExtension) {
  ScratchDir d;
  const std::string dir = d.str() + kSep;
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir + "invoice.xml", dir + "invoice_1.xml"},
      {dir + "IT01_abc.xml.p7m", dir + "IT01_abc.xml_1.p7m"},
      {dir + "x", dir + "x_1"},
      {dir + ".htaccess", dir + "_1.htaccess"},
      {dir + "v1.2" + kSep + "name", dir + "v1.2" + kSep + "name_1"},  // a dot in a folder name is no extension
      {dir + "a b.xml", dir + "a b_1.xml"},
      {dir + "fattura \xC3\xA8.xml", dir + "fattura \xC3\xA8_1.xml"},
  };
  for (const auto& c : cases) {
    auto got = buildUniqueTargetPath(c.path);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.path;
  }
}

TEST(BuildUniqueTargetPath, SkipsTakenNames) {
  ScratchDir d;
  writeFile(d.path() / "f_1.xml", "1");
  fs::create_directory(d.path() / "f_2.xml");
  writeFile(d.path() / "F_3.XML", "names differing by case only are taken on Windows");
  auto got = buildUniqueTargetPath(text(d.path() / "f.xml"));
  ASSERT_TRUE(got);
#ifdef _WIN32
  EXPECT_EQ(*got, text(d.path() / "f_4.xml"));
#else
  EXPECT_EQ(*got, text(d.path() / "f_3.xml"));
#endif
}

TEST(BuildUniqueTargetPath, GivesUpWithAClearErrorAtTheBound) {
  ScratchDir d;
  for (int i = 1; i <= 3; i++) writeFile(d.path() / ("f_" + std::to_string(i) + ".xml"), "");
  auto got = buildUniqueTargetPath(text(d.path() / "f.xml"), 3);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "nessun nome libero per " + text(d.path() / "f.xml") + " dopo 3 tentativi");

#ifndef _WIN32
  // Every check failing (the name is too long for the file system): the
  // system's reason is kept. (Wine reports such a name as not there.)
  std::string longName(300, 'n');
  got = buildUniqueTargetPath(text(d.path() / longName), 5);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("File name too long"), std::string::npos) << got.error().message();
#endif
}

// A complete file takes its name, or the first free numbered one; a taken
// name is never replaced.
TEST(PublishUnderFreeName, TakesTheNameOrTheFirstFreeOneAndReplacesNothing) {
  ScratchDir d;
  const std::string want = text(d.path() / "registro.csv");
  writeFile(d.path() / "registro_2.csv", "altro");
  for (const char* content : {"primo", "secondo", "terzo"}) {
    writeFile(d.path() / ".parziale", content);
    auto got = publishUnderFreeName(text(d.path() / ".parziale"), want);
    ASSERT_TRUE(got) << got.error().message();
  }
  EXPECT_EQ(snapshot(d.path()), (std::map<std::string, std::string>{{"registro.csv", "primo"},
                                                                    {"registro_1.csv", "secondo"},
                                                                    {"registro_2.csv", "altro"},
                                                                    {"registro_3.csv", "terzo"}}));

  writeFile(d.path() / ".parziale", "quarto");
  auto none = publishUnderFreeName(text(d.path() / ".parziale"), want, 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "nessun nome libero per " + want + " dopo 3 tentativi");
  EXPECT_EQ(snapshot(d.path()).at(".parziale"), "quarto");
}

// Files published under one name at the same moment each get their own.
TEST(PublishUnderFreeName, FilesPublishedAtOnceEachGetAName) {
  ScratchDir d;
  constexpr int kThreads = 6;
  const std::string want = text(d.path() / "registro.json");
  for (int i = 0; i < kThreads; i++) writeFile(d.path() / ("t" + std::to_string(i)), std::to_string(i));
  std::vector<std::string> names(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      auto got = publishUnderFreeName(text(d.path() / ("t" + std::to_string(i))), want);
      names[static_cast<size_t>(i)] = got ? *got : "errore: " + got.error().message();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  for (int i = 0; i < kThreads; i++) {
    EXPECT_EQ(testing::readFile(os::fsPath(names[static_cast<size_t>(i)])), std::to_string(i)) << names[i];
  }
  EXPECT_EQ(snapshot(d.path()).size(), static_cast<size_t>(kThreads));
}

TEST(IsBrowserTempDownloadFile, RecognisesPartialDownloadsAndPages) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"Report.HTML", true},        {"a.htm", true},
      {"b.crdownload", true},       {"/x/y/Z.CrDownload", true},
      {"page.htmlx", false},        {"c.crdownload.txt", false},
      {"invoice.xml", false},       {"html", false},
      {"dir.html/file.xml", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isBrowserTempDownloadFile(c.path), c.want) << c.path;
}

TEST(PreSafeCaseRename, MovesAsideANameThatDiffersOnlyByCase) {
  ScratchDir d;
  writeFile(d.path() / "INVOICE.XML", "old");
  writeFile(d.path() / "INVOICE_1.XML", "older");
  writeFile(d.path() / "other.xml", "o");
  preSafeCaseRename(d.str(), "invoice.xml");
  EXPECT_EQ(snapshot(d.path()), (std::map<std::string, std::string>{
                                    {"INVOICE_1.XML", "older"}, {"INVOICE_2.XML", "old"}, {"other.xml", "o"}}));
}

TEST(PreSafeCaseRename, LowerCasesBeyondAscii) {
  ScratchDir d;
  writeFile(d.path() / testing::u8("FATTURA_È.XML"), "x");
  preSafeCaseRename(d.str(), "fattura_è.xml");
  EXPECT_EQ(snapshot(d.path()), (std::map<std::string, std::string>{{"FATTURA_È_1.XML", "x"}}));
}

TEST(PreSafeCaseRename, LeavesExactNamesFoldersAndUnrelatedFiles) {
  ScratchDir d;
  writeFile(d.path() / "invoice.xml", "same");
  fs::create_directory(d.path() / "DATA");
  writeFile(d.path() / "DATA" / "x", "in folder");
  const auto before = snapshot(d.path());
  preSafeCaseRename(d.str(), "invoice.xml");  // the exact name stays
  preSafeCaseRename(d.str(), "data");         // folders are not moved
  preSafeCaseRename(d.str(), "");
  preSafeCaseRename("", "invoice.xml");
  preSafeCaseRename(d.str() + "/missing", "invoice.xml");
  EXPECT_EQ(snapshot(d.path()), before);
}

TEST(ClearDownloadDir, EmptiesTheFolderAndKeepsIt) {
  ScratchDir d;
  const fs::path folder = d.path() / "VESMO" / "fatture" / "R";
  ASSERT_TRUE(createDownloadDir(text(folder)));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(clearDownloadDir(text(folder)));  // empty: nothing to do
  writeFile(folder / "a.xml", "a");
  writeFile(folder / "sub" / "deep" / "b.xml", "b");
  writeFile(d.path() / "outside.txt", "keep");
  ASSERT_TRUE(clearDownloadDir(text(folder)));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::exists(d.path() / "outside.txt"));
}

TEST(ClearDownloadDir, MissingFolderGivesTheListingError) {
  ScratchDir d;
  auto s = clearDownloadDir(text(d.path() / "missing"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(isNotExist(s.error())) << s.error().message();
}

TEST(ClearDownloadDir, StopsAtTheFirstEntryThatCannotGo) {
  ScratchDir d;
  writeFile(d.path() / "a.xml", "a");
  writeFile(d.path() / "b.xml", "b");
  writeFile(d.path() / "c.xml", "c");
  Immutable lock(d.path() / "b.xml");
  if (!lock.ok()) GTEST_SKIP() << "files cannot be locked here";
  auto s = clearDownloadDir(d.str());
  ASSERT_FALSE(s);
  const std::string prefix = "errore pulizia download " + text(d.path() / "b.xml") + ": ";
  EXPECT_TRUE(s.error().message().starts_with(prefix)) << s.error().message();
  EXPECT_GT(s.error().message().size(), prefix.size());
  EXPECT_EQ(snapshot(d.path()), (std::map<std::string, std::string>{{"b.xml", "b"}, {"c.xml", "c"}}));
}

class CaptureSink : public logger::Sink {
 public:
  Status write(std::string_view line) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct CapturedLog {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  logger::LoggerPtr log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
};

// The folder's own temporary files go; its subfolders (a client's download
// of a run over several, perhaps under way) are not the browser's and stay
// as they are.
TEST(SweepBrowserTempFiles, RemovesTheFoldersOwnTemporaryFiles) {
  ScratchDir d;
  writeFile(d.path() / "a.html", "");
  writeFile(d.path() / "B.HTM", "");
  writeFile(d.path() / "fattura.xml", "f");
  writeFile(d.path() / "sub" / "c.crdownload", "c");
  writeFile(d.path() / "sub" / "deep" / "page.html", "p");
  writeFile(d.path() / "folder.html" / "inside.xml", "i");  // a folder is never removed
  CapturedLog c;
  sweepBrowserTempFiles(d.str(), c.log);
  EXPECT_EQ(snapshot(d.path()), (std::map<std::string, std::string>{{"fattura.xml", "f"},
                                                                    {"folder.html", "<dir>"},
                                                                    {"folder.html/inside.xml", "i"},
                                                                    {"sub", "<dir>"},
                                                                    {"sub/c.crdownload", "c"},
                                                                    {"sub/deep", "<dir>"},
                                                                    {"sub/deep/page.html", "p"}}));
  EXPECT_TRUE(c.sink->lines().empty());
}

// Files the flow itself delivered stay, whatever their names end with.
TEST(SweepBrowserTempFiles, KeepsTheDeliveredFiles) {
  ScratchDir d;
  writeFile(d.path() / "IT01_00009.html", "invoice 9");
  writeFile(d.path() / "IT01_00010.xml.p7m.crdownload", "invoice 10");
  writeFile(d.path() / "page.html", "");
  writeFile(d.path() / "x.xml.p7m.parziale.crdownload", "");
  CapturedLog c;
  sweepBrowserTempFiles(d.str(), c.log, {"IT01_00009.html", "IT01_00010.xml.p7m.crdownload", "absent.html"});
  EXPECT_EQ(snapshot(d.path()), (std::map<std::string, std::string>{{"IT01_00009.html", "invoice 9"},
                                                                    {"IT01_00010.xml.p7m.crdownload", "invoice 10"}}));
  EXPECT_TRUE(c.sink->lines().empty());
}

TEST(SweepBrowserTempFiles, WarnsAndGoesOn) {
  ScratchDir d;
  writeFile(d.path() / "a.html", "");
  writeFile(d.path() / "b.html", "");
  Immutable lock(d.path() / "a.html");
  if (!lock.ok()) GTEST_SKIP() << "files cannot be locked here";
  CapturedLog c;
  sweepBrowserTempFiles(d.str(), c.log);
  EXPECT_TRUE(fs::exists(d.path() / "a.html"));
  EXPECT_FALSE(fs::exists(d.path() / "b.html"));
  auto lines = c.sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("impossibile rimuovere file temporaneo browser: a.html"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(kCannotRemove), std::string::npos) << lines[0];
}

TEST(SweepBrowserTempFiles, WarnsWhenTheWalkFails) {
  ScratchDir d;
  CapturedLog c;
  sweepBrowserTempFiles(text(d.path() / "missing"), c.log);
  auto lines = c.sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("errore scansione file temporanei browser"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(kNoSuchFolder), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vesmo
