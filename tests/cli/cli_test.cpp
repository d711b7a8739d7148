// Black-box tests of the built vesmo binary: exit status, standard output
// and error, and the log file it leaves in its temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "build_info.h"
#include "platform/os.h"
#include "vesmo_run.h"

namespace vesmo::clitest {
namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

class VesmoCli : public PrivateFolders {
 protected:
  // Runs the binary with a private TMPDIR and HOME, portal hosts on a
  // loopback port where nothing listens, and `extraEnv` on top.
  Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {}) {
    auto env = privateEnv();
    env.erase("VESMO_RELEASE_HOST");
    env.erase("VESMO_RELEASE_TOKEN");
    env["VESMO_LOGIN_HOST"] = "http://127.0.0.1:9";
    env["VESMO_SERVICES_HOST"] = "http://127.0.0.1:9";
    for (const auto& [k, v] : extraEnv) env[k] = v;

    const fs::path outPath = dir_ / "stdout", errPath = dir_ / "stderr";
    pid_t pid = spawnVesmo(args, env, outPath, errPath);
    Result r;
    r.status = waitStatus(pid);
    if (r.status < 0) {
      ADD_FAILURE() << "could not run " << VESMO_BIN;
      return r;
    }
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
  }
};

TEST_F(VesmoCli, VersionPrintsItsLineAndLogsNothing) {
  auto r = run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fmt::format("vesmo {} compiled with {} on {}/{}\n", vesmo::build::kVersion, vesmo::build::kCompiler,
                               vesmo::os::osName(), vesmo::os::archName()));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(logFile()) && fs::file_size(logFile()) > 0);
}

#if defined(__linux__) && defined(__GLIBC__)
// A plain start maps only what every command needs: the HTTP client library
// is opened by the self-update alone, and the archive code is built in.
TEST_F(VesmoCli, VersionLoadsNeitherTheHttpClientNorTheArchiveLibrary) {
  auto r = run({"version"}, {{"LD_DEBUG", "files"}});
  EXPECT_EQ(r.status, 0);
  // The loader's trace of every object it maps, at start and by dlopen.
  ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << r.err;
  std::vector<std::string> absent{"libcurl"};
#ifdef VESMO_LIBARCHIVE_BUILT_IN
  absent.insert(absent.end(), {"libarchive.so", "libxml2", "libicu"});
#endif
  for (const auto& lib : absent) EXPECT_EQ(r.err.find(lib), std::string::npos) << lib << " loaded:\n" << r.err;
}
#endif

TEST_F(VesmoCli, AloneShowsTheHelp) {
  auto r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("vesmo\n\nUsage:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Available Commands:"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(VesmoCli, BadFlagOnTheRootShowsUsageOnStderr) {
  auto r = run({"--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
}

TEST_F(VesmoCli, BadFlagOnASubcommandShowsNoUsage) {
  auto r = run({"login", "--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(VesmoCli, HelpOfACommandSkipsThePreRun) {
  auto r = run({"login", "-h", "--debug"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage:\n  vesmo login [flags]"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(logFile()));
}

// estrai needs no portal: each XML written is one line of standard output,
// and a file that fails makes the exit status 1 once the others are done.
TEST_F(VesmoCli, EstraiPrintsEachWrittenXmlAndFailsForABadFile) {
  const fs::path fixtures(INVOICE_FIXTURES);
  fs::copy_file(fixtures / "fpr12_td01.xml.p7m", dir_ / "IT01234567890_0255T.xml.p7m");
  fs::copy_file(fixtures / "truncated.p7m", dir_ / "IT01234567890_0256T.xml.p7m");
  const std::string xml = (dir_ / "IT01234567890_0255T.xml").string();

  auto good = run({"estrai", (dir_ / "IT01234567890_0255T.xml.p7m").string()});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, xml + "\n");
  EXPECT_EQ(slurp(xml), slurp(fixtures / "fpr12_td01.xml"));

  auto bad = run({"estrai", dir_.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, xml + "\n");
  EXPECT_NE(slurp(logFile()).find("IT01234567890_0256T.xml.p7m"), std::string::npos);

  auto none = run({"estrai"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

// estrai --allegati: besides each XML, the attachments of every invoice
// read (signed or plain, in a folder or in a zip archive), one line each;
// one attachment of bad base64 makes the exit status 1 once the others are
// written. Without the flag only the XML, as before.
TEST_F(VesmoCli, EstraiAllegatiWritesTheAttachmentsOfFoldersAndArchives) {
  const fs::path fixtures(INVOICE_FIXTURES);
  const fs::path folder = dir_ / "cartella";
  fs::create_directories(folder);
  fs::copy_file(fixtures / "fpr12_attachments.xml.p7m", folder / "IT04455667788_ALL01.xml.p7m");
  fs::copy_file(fixtures / "fpr12_lotto_full.xml", folder / "IT04455667788_LOT.xml");
  fs::copy_file(fixtures / "massivo_allegati.zip", dir_ / "massivo.zip");

  auto plain = run({"estrai", folder.string(), (dir_ / "massivo.zip").string()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, (folder / "IT04455667788_ALL01.xml").string() + "\n" +
                           (dir_ / "massivo" / "dir" / "IT04455667788_ALL01.xml").string() + "\n");

  // The files of fpr12_attachments.xml's attachments (the 4th fails; the
  // 12th, of a name too long, is cut), then fpr12_lotto_full.xml's.
  const std::pair<std::string, std::string> kAll01[] = {
      {"1_fattura_cortesia.pdf", "fpr12_attachments_1"},
      {"2_verbale.pdf", "fpr12_attachments_2"},
      {"3_pacchetto.zip", "fpr12_attachments_3"},
      {"5__._etc_passwd.bin", "fpr12_attachments_5"},
      {"6__CON.txt", "fpr12_attachments_6"},
      {"7_a_b_c__.pdf", "fpr12_attachments_7"},
      {"8_riga_[31m_due__tre.txt", "fpr12_attachments_8"},
      {"9_fattura.exe.bin", "fpr12_attachments_9"},
      {"10_fattura.HTML.bin", "fpr12_attachments_10"},
      {"11_allegato.bin", "fpr12_attachments_11"},
  };
  auto lines = [&](const fs::path& at) {
    std::vector<std::pair<std::string, std::string>> l{{(at / "IT04455667788_ALL01.xml").string(), ""}};
    for (const auto& [file, expected] : kAll01) {
      l.emplace_back((at / ("IT04455667788_ALL01_allegato_" + file)).string(), expected);
    }
    l.emplace_back((at / "IT04455667788_ALL01_allegato_12_Relazione_").string(), "fpr12_attachments_12");
    return l;
  };
  auto expected = lines(folder);
  expected.emplace_back((folder / "IT04455667788_LOT_allegato_1_bolla_1.pdf").string(), "fpr12_lotto_full_1");
  expected.emplace_back((folder / "IT04455667788_LOT_allegato_2_bolla_2.pdf").string(), "fpr12_lotto_full_2");
  for (auto& l : lines(dir_ / "massivo" / "dir")) expected.push_back(l);
  expected.emplace_back((dir_ / "massivo" / "IT04455667788_LOT_allegato_1_bolla_1.pdf").string(), "fpr12_lotto_full_1");
  expected.emplace_back((dir_ / "massivo" / "IT04455667788_LOT_allegato_2_bolla_2.pdf").string(), "fpr12_lotto_full_2");

  auto r = run({"estrai", "--allegati", folder.string(), (dir_ / "massivo.zip").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> printed;
  for (size_t from = 0, nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1) {
    printed.push_back(r.out.substr(from, nl - from));
  }
  ASSERT_EQ(printed.size(), expected.size()) << r.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [path, bytes] = expected[i];
    SCOPED_TRACE(printed[i]);
    // The XML replaced as before; the long name known by its beginning.
    EXPECT_EQ(printed[i].rfind(path, 0), 0u) << path;
    if (!bytes.empty()) EXPECT_EQ(slurp(printed[i]), slurp(fixtures / "attesi" / bytes));
  }
  // Each invoice once: the zip's metadata and text files are none, and the
  // folder holds nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2 + 11 + 2 + 1);
  const std::string log = slurp(logFile());
  EXPECT_NE(log.find("allegato 4 \\\"rotto.pdf\\\": contenuto base64 non valido"), std::string::npos) << log;
  EXPECT_EQ(log.find("metaDato"), std::string::npos) << log;
}

TEST_F(VesmoCli, LogWithoutALogFileFails) {
  for (const char* mode : {"", "--pretty"}) {
    std::vector<std::string> args{"log"};
    if (*mode) args.push_back(mode);
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.out, "") << mode;
  }
}

TEST_F(VesmoCli, LogPrintsTheFileAsWritten) {
  const std::string content =
      "2026-01-02 03:04:05 [INFO] vesmo 1.2.4\r\n\n   \nriga con \xc3\xa8 e \t tab\n"
      "2026-01-02 03:04:06 [ERROR] login fallito. error=\"Credenziali errate.\" [login] \nsenza a capo";
  fs::create_directories(logFile().parent_path());
  std::ofstream(logFile(), std::ios::binary) << content;
  auto r = run({"log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, content);
  EXPECT_EQ(slurp(logFile()), content);  // viewing writes nothing into it
}

TEST_F(VesmoCli, ALogFolderThatIsALinkGetsNoLineAndTheCommandsStillRun) {
  const fs::path elsewhere = dir_ / "altrove";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, logFile().parent_path());
  const std::string refusal = "errore nel log: cartella di log non sicura: " + logFile().parent_path().string() +
                              " è un collegamento simbolico; il log non viene scritto\n";
  auto v = run({"version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(v.out.starts_with("vesmo ")) << v.out;
  EXPECT_EQ(v.err, refusal);
  auto l = run({"log"});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.err, refusal);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(VesmoCli, DebugLogsTheCommandLineWithoutSecrets) {
  auto r = run({"login", "--debug", "-u", "U", "-p", "SECRET", "--pin=1234"});
  EXPECT_EQ(r.status, 1);  // nothing to sign in to
  EXPECT_EQ(r.out, "");
  const std::string log = slurp(logFile());
  const std::string command = fmt::format("comando: {} login -u U -p *** --pin=***\n", VESMO_BIN);
  EXPECT_NE(log.find("[DEBUG]"), std::string::npos) << log;
  EXPECT_NE(log.find(command), std::string::npos) << log;
  // Neither secret anywhere, caller parts ("[file.cpp:123]") aside.
  const std::string withoutCallers = std::regex_replace(log, std::regex(R"(\[[^\] ]+:[0-9]+\])"), "");
  EXPECT_EQ(withoutCallers.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(withoutCallers.find("1234"), std::string::npos) << log;
}

TEST_F(VesmoCli, DebugEnvironmentWithoutTheFlagLogsAtInfo) {
  auto r = run({"login", "-u", "U", "-p", "SECRET"}, {{"DEBUG", "1"}});
  EXPECT_EQ(r.status, 1);
  const std::string log = slurp(logFile());
  EXPECT_NE(log.find("[INFO] vesmo "), std::string::npos) << log;
  EXPECT_EQ(log.find("[DEBUG]"), std::string::npos) << log;
  EXPECT_EQ(log.find("comando:"), std::string::npos) << log;
  EXPECT_EQ(log.find(".cpp:"), std::string::npos) << log;  // no caller part
}

TEST_F(VesmoCli, SelfUpdateWritesNoLogLine) {
  auto r = run({"self-update", "--output", (dir_ / "nuovo").string()});
  EXPECT_EQ(r.status, 1);  // no release server configured
  EXPECT_FALSE(fs::exists(logFile()) && fs::file_size(logFile()) > 0);
  EXPECT_FALSE(fs::exists(dir_ / "nuovo"));
}

}  // namespace
}  // namespace vesmo::clitest
