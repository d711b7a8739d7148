/*
 * Drives release lookup, asset download and time parsing against PracticeForge servers and
 * compares their results and error texts. Most tests are tables: a row prepares an answer or a
 * URL, the call under test runs, and the result is checked, often together with the requests the
 * forge recorded. That log grows for as long as a forge lives, so a test that counts requests
 * either clears it first or counts from the start of the test. The time limit tests use stalled
 * paths or a bare listening socket, with short limits and wide bounds on the time taken.
 */
#include "selfupdate/release.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "practice_forge.h"

namespace vesmo::selfupdate {
namespace {

using namespace std::chrono_literals;
using testing::PracticeForge;
using testing::PublishedAsset;

// Holds the owner "kelda" and the repository "vesmo" that the tests pass to GitHubLatestRelease,
// so the path and those arguments have to change together. It is both the expected request path
// and the path that gets stalled.
constexpr const char* kLatestPath = "/api/v1/repos/kelda/vesmo/releases/latest";

// With the default empty token, requests carry no authorization header, which the token test below
// checks.
ReleaseServer serverFor(const PracticeForge& forge, std::string token = "") {
  return ReleaseServer{forge.origin(), std::move(token)};
}

// Pins the zone of the whole process so that expected local times do not depend on the machine.
// The TZ text spells out its own rules, one hour ahead of UTC in winter and two from the last
// Sunday in March to the last Sunday in October, so no zone database is needed. In this notation
// the sign is reversed: "CET-1" means UTC+1.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned. An unset TZ leaves oldTz_ without a value, which differs from a TZ set to an empty
    // text.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) oldTz_ = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  // Later tests in the same process would otherwise run in the pinned zone. tzset comes last so
  // that the C library reads the restored variable.
  void TearDown() override {
    if (oldTz_) ::setenv("TZ", oldTz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> oldTz_;
};

TEST_F(LocalTime, PublicationTimesAndTheTextForm) {
  struct Case {
    std::string in;
    std::string wantLocal;  // empty: an error is expected
  };
  // The offset in the text is applied first, then the pinned zone. For example, 23:00 on 31
  // December at -01:30 is 00:30 UTC on 1 January and prints as 01:30. The rejected rows have a
  // leap day in a common year, a blank instead of the T, no zone, month 13, hour 24, a point
  // without digits and no text at all.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01 12:00:00"},      // summer time, +2
      {"2024-01-31T23:30:59.999Z", "2024-02-01 00:30:59"},  // winter time, fraction dropped
      {"2024-05-01T10:00:00+02:00", "2024-05-01 10:00:00"},
      {"2023-12-31T23:00:00-01:30", "2024-01-01 01:30:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29 01:00:00"},
      {"2023-02-29T00:00:00Z", ""},
      {"2024-05-01 10:00:00Z", ""},
      {"2024-05-01T10:00:00", ""},
      {"2024-13-01T10:00:00Z", ""},
      {"2024-05-01T24:00:00Z", ""},
      {"2024-05-01T10:00:00.Z", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = parseTime(c.in);
    if (c.wantLocal.empty()) {
      EXPECT_FALSE(t);
    } else {
      // A failed ASSERT leaves the whole test, not just this row, so t is never dereferenced
      // without a value and the remaining rows do not run.
      ASSERT_TRUE(t) << t.error().message();
      EXPECT_EQ(formatLocal(*t), c.wantLocal);
    }
  }

  auto rel = parseRelease(R"({"tag_name":"v1.3.0","published_at":"2024-05-01T10:00:00Z",
                               "assets":[{"id":1,"name":"a"},{"id":2,"name":"b"}]})");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->String(), "v1.3.0 2024-05-01 12:00:00, 2 assets");
  // The empty tag leaves the leading blank. The time is midnight UTC at the start of year 1, moved
  // to 01:00 by the pinned winter offset.
  EXPECT_EQ(Release{}.String(), " 0001-01-01 01:00:00, 0 assets");  // no publication time
}

// A 200 answer must carry a tag starting with 'v', which is removed to give the version: "v1.3.0"
// becomes "1.3.0". For other statuses the server's own message is appended only if the body is
// JSON with a text under "message", whatever the case of that key. An HTML body or a numeric
// message leaves the status line alone.
TEST(GitHubLatestRelease, AnswersOfTheServer) {
  struct Case {
    std::string name;
    int status;
    std::string contentType;
    std::string body;
    std::string wantVersion;
    std::string wantError;
  };
  const Case cases[] = {
      {"v tag", 200, "application/json", R"({"tag_name":"v1.3.0","assets":[]})", "1.3.0", ""},
      {"tag without v", 200, "application/json", R"({"tag_name":"1.3.0"})", "",
       R"(tag name "1.3.0" is invalid, does not start with 'v')"},
      {"tag with quote", 200, "application/json", R"({"tag_name":"x\"1"})", "",
       R"(tag name "x\"1" is invalid, does not start with 'v')"},
      {"empty tag", 200, "application/json", R"({"name":"x"})", "", "tag name for latest release is empty"},
      {"404 json", 404, "application/json; charset=utf-8", R"({"message":"Not Found","url":"x"})", "",
       "unexpected status 404 (404 Not Found) returned, message:\n  Not Found"},
      {"404 json key case", 404, "application/json", R"({"Message":"repository gone"})", "",
       "unexpected status 404 (404 Not Found) returned, message:\n  repository gone"},
      {"502 html", 502, "text/html", "<html><body>Bad Gateway</body></html>", "",
       "unexpected status 502 (502 Bad Gateway) returned"},
      {"json type, html body", 500, "application/json", "<html></html>", "",
       "unexpected status 500 (500 Internal Server Error) returned"},
      {"json message of wrong type", 403, "application/json", R"({"message":3})", "",
       "unexpected status 403 (403 Forbidden) returned"},
  };
  // One forge serves all rows. setLatest replaces the previous answer, and clearing the log keeps
  // the count below at one request per row.
  PracticeForge forge;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forge.clearRequests();
    forge.setLatest(c.status, c.contentType, c.body);
    auto rel = GitHubLatestRelease(Context::background(), serverFor(forge), "kelda", "vesmo");
    if (c.wantError.empty()) {
      ASSERT_TRUE(rel) << rel.error().message();
      EXPECT_EQ(rel->Version, c.wantVersion);
    } else {
      ASSERT_FALSE(rel);
      EXPECT_EQ(rel.error().message(), c.wantError);
    }
    auto reqs = forge.requests();
    // A single request also for the error rows shows that a bad status is not tried again.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, kLatestPath);
    EXPECT_EQ(reqs[0].accept, "application/json");
  }

  // Not JSON at all: the reading error comes back.
  forge.setLatest(200, "application/json", "not json");
  auto rel = GitHubLatestRelease(Context::background(), serverFor(forge), "kelda", "vesmo");
  ASSERT_FALSE(rel);
  EXPECT_NE(rel.error().message().find("invalid JSON"), std::string::npos) << rel.error().message();
}

TEST(GitHubLatestRelease, TokenHeaderOnlyWhenSetAndOnlyToTheReleaseServer) {
  const std::string token = "0123456789abcdef0123456789abcdef01234567";
  PracticeForge forge;
  PracticeForge elsewhere;  // a download link pointing to another server
  elsewhere.addFile("/other/vesmo_checksums.txt", "x");
  // Assets are chosen by name and not by URL: the second one is found as "amd64.zip" although its
  // link ends in checksums.txt. Its content does not matter here, only the headers sent to fetch
  // it.
  std::vector<Asset> assets = {{1, "vesmo_checksums.txt", forge.assetUrl("v1.3.0", "vesmo_checksums.txt")},
                               {2, "vesmo_linux_amd64.zip", elsewhere.origin() + "/other/vesmo_checksums.txt"}};
  forge.publish("v1.3.0", {{"vesmo_checksums.txt", "sums"}});

  // Both passes make the same three calls, so the token is the only difference between them.
  for (const std::string& t : {std::string(), token}) {
    SCOPED_TRACE(t.empty() ? "no token" : "token");
    forge.clearRequests();
    elsewhere.clearRequests();
    auto server = serverFor(forge, t);
    ASSERT_TRUE(GitHubLatestRelease(Context::background(), server, "kelda", "vesmo"));
    ASSERT_TRUE(getGithubDataFile(Context::background(), server, assets, "checksums.txt", nullptr));
    ASSERT_TRUE(getGithubDataFile(Context::background(), server, assets, "amd64.zip", nullptr));
    auto reqs = forge.requests();
    // The lookup and the checksums download reach this forge, while the third call goes to the
    // other server.
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
      if (t.empty()) EXPECT_FALSE(r.authorization) << r.path;
      else EXPECT_EQ(r.authorization.value_or("<none>"), "token " + token) << r.path;
    }
    // Requests are kept in order of arrival, so index 1 is the asset download. It asks for raw
    // bytes, whereas the lookup asks for JSON.
    EXPECT_EQ(reqs[1].accept, "application/octet-stream");
    auto other = elsewhere.requests();
    ASSERT_EQ(other.size(), 1u);
    // The second pass is the telling one: a token is configured, yet a link to another origin is
    // fetched without it.
    EXPECT_FALSE(other[0].authorization);
  }
}

// Two published names end in linux_amd64.zip, and the expected data "first" shows that the order
// of the list decides. The upper-case suffix finds nothing, so case matters.
TEST(GetGithubDataFile, FirstAssetBySuffix) {
  PracticeForge forge;
  std::vector<PublishedAsset> published = {{"vesmo_1.3.0_checksums.txt", "sums"},
                                           {"vesmo_1.3.0_linux_amd64.zip", "first"},
                                           {"vesmo-extra_1.3.0_linux_amd64.zip", "second"},
                                           {"vesmo_1.3.0_windows_amd64.zip", "win"}};
  forge.publish("v1.3.0", published);
  auto rel = GitHubLatestRelease(Context::background(), serverFor(forge), "kelda", "vesmo");
  ASSERT_TRUE(rel) << rel.error().message();

  struct Case {
    std::string suffix;
    std::string wantName;  // empty: not found
    std::string wantData;
  };
  const Case cases[] = {
      {"checksums.txt", "vesmo_1.3.0_checksums.txt", "sums"},
      {"linux_amd64.zip", "vesmo_1.3.0_linux_amd64.zip", "first"},
      {"windows_amd64.zip", "vesmo_1.3.0_windows_amd64.zip", "win"},
      {"darwin_arm64.zip", "", ""},
      {"CHECKSUMS.TXT", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    // The progress line names the full asset, not the suffix, and nothing is printed when no asset
    // matches.
    std::string printed;
    auto got = getGithubDataFile(Context::background(), serverFor(forge), rel->Assets, c.suffix,
                                 [&](std::string_view m) { printed += m; });
    if (c.wantName.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "unable to find file with suffix " + c.suffix);
      EXPECT_EQ(printed, "");
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->name, c.wantName);
      EXPECT_EQ(got->data, c.wantData);
      EXPECT_EQ(printed, "download " + c.wantName + "\n");
    }
  }

  // The first match decides, even when it cannot be downloaded.
  std::vector<Asset> noUrl = {{1, "a_checksums.txt", ""}, {2, "b_checksums.txt", forge.assetUrl("v1.3.0", "x")}};
  // The empty URL of the first match ends the search with the same error as no match at all, and
  // the second asset is not tried. This call and those of the token test also show that the
  // printer may be null.
  auto got = getGithubDataFile(Context::background(), serverFor(forge), noUrl, "checksums.txt", nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unable to find file with suffix checksums.txt");
}

TEST(GetGithubData, FailuresAndLimits) {
  PracticeForge forge;
  forge.addFile("/f/ten", "0123456789");
  auto server = serverFor(forge);

  // The size limit is inclusive: ten bytes pass with a limit of 10, and the same file fails below
  // with a limit of 9.
  auto ok = getGithubData(Context::background(), server, forge.origin() + "/f/ten", DownloadLimits{.maxSize = 10});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "0123456789");

  struct Case {
    std::string name;
    std::string url;
    uint64_t max;
    std::string want;  // the whole message, or its start when it ends with "..."
  };
  // The last row needs port 1 of the loopback address to have no listener, so that the connection
  // is refused at once.
  const Case cases[] = {
      {"404", forge.origin() + "/f/missing", 100, "unexpected status 404 (404 Not Found) returned"},
      {"too large", forge.origin() + "/f/ten", 9,
       "Get \"" + forge.origin() + "/f/ten\": response body larger than 9 bytes"},
      {"refused", "http://127.0.0.1:1/x", 100, "Get \"http://127.0.0.1:1/x\": ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = getGithubData(Context::background(), server, c.url, DownloadLimits{.maxSize = c.max});
    ASSERT_FALSE(got);
    if (c.want.ends_with("...")) {
      // Drops the three dots and compares the rest as a prefix, so the wording of the connection
      // error after the URL stays open.
      EXPECT_TRUE(got.error().message().starts_with(c.want.substr(0, c.want.size() - 3))) << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.want);
    }
  }

  // A release server reached over https never hands out plain-http downloads.
  auto insecure = getGithubData(Context::background(), ReleaseServer{"https://forge.example.com", ""},
                                forge.origin() + "/f/ten");
  ASSERT_FALSE(insecure);
  EXPECT_NE(insecure.error().message().find("unencrypted"), std::string::npos);
  EXPECT_EQ(forge.requests().size(), 3u);  // ok, 404, too large; the refused download never reached the server
}

TEST(GetGithubData, EndsWhenTheContextEnds) {
  PracticeForge forge;
  forge.stall("/slow");
  forge.stall(kLatestPath);

  // Canceled by the caller while the server keeps quiet.
  auto [ctx, cancel] = withCancel(Context::background());
  // getGithubData blocks this thread, so the cancellation has to come from another one. The init
  // capture gives that thread its own copy of the cancel function.
  std::thread canceler([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto start = Clock::now();
  auto got = getGithubData(ctx, serverFor(forge), forge.origin() + "/slow");
  auto took = Clock::now() - start;
  // The join stands before the first ASSERT because a failing one returns from the test, and
  // destroying a thread that is still joinable terminates the whole program.
  canceler.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(isCanceled(got.error()));
  EXPECT_EQ(got.error().message(), "Get \"" + forge.origin() + "/slow\": context canceled");
  EXPECT_LT(took, 5s);

  // The lookup's own time limit.
  start = Clock::now();
  // The background context does not end by itself, so the 200ms argument is what stops this
  // lookup. The error is then of the deadline kind, not the canceled kind.
  auto rel = GitHubLatestRelease(Context::background(), serverFor(forge), "kelda", "vesmo", 200ms);
  took = Clock::now() - start;
  ASSERT_FALSE(rel);
  EXPECT_TRUE(isDeadlineExceeded(rel.error())) << rel.error().message();
  EXPECT_LT(took, 5s);
}

// A server that stops sending, before its answer or in the middle of the
// body, cannot hold a download for ever: the stall limit or the download's
// own deadline ends it with a clear error.
TEST(GetGithubData, AStalledServerEndsTheDownload) {
  PracticeForge forge;
  forge.stall("/silent");
  // The body starts to arrive before the silence, so this path covers a stall after data as well
  // as one before any answer.
  forge.stallAfter("/half", std::string(1000, 'x'));
  struct Case {
    std::string name;
    std::string path;
    DownloadLimits limits;
    std::string wantReason;
  };
  // A stallTimeout of 0ms switches the stall check off. In the last row the deadline therefore
  // ends the transfer, with the context's wording instead of the stall message.
  const Case cases[] = {
      {"no answer", "/silent", {.stallTimeout = 300ms}, "no data received for 300ms, the transfer stalled"},
      {"headers and 1000 bytes, then nothing",
       "/half",
       {.stallTimeout = 300ms},
       "no data received for 300ms, the transfer stalled"},
      {"no stall limit: the deadline", "/half", {.stallTimeout = 0ms, .deadline = 300ms}, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = forge.origin() + c.path;
    auto start = Clock::now();
    auto got = getGithubData(Context::background(), serverFor(forge), url, c.limits);
    auto took = Clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Get \"" + url + "\": " + c.wantReason);
    // The lower bound shows that the limit was really waited out and that no earlier failure ended
    // the call.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 60s);  // far below the built-in limits: the short ones ended it
  }
  // The limits the program runs with.
  const DownloadLimits defaults;
  EXPECT_EQ(defaults.connectTimeout, kDownloadConnectTimeout);
  EXPECT_EQ(defaults.stallTimeout, kDownloadStallTimeout);
  EXPECT_EQ(defaults.deadline, kDownloadDeadline);
  EXPECT_GT(kDownloadConnectTimeout, 0s);
  EXPECT_GT(kDownloadStallTimeout, 0s);
  // With a deadline no longer than the stall limit, a silent server would run into the deadline
  // first and the clearer stall message would not appear.
  EXPECT_GT(kDownloadDeadline, kDownloadStallTimeout);
}

// A server whose listen queue is full never completes the connection: the
// connect limit ends the attempt.
TEST(GetGithubData, ConnectLimit) {
  int lsn = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lsn, 0);
  // The port stays zero, so the kernel picks a free one at bind. getsockname then writes it back
  // into addr, where the fillers and the URL take it from.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lsn, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Linux still queues one connection with a backlog of 0, so the three fillers below are more
  // than enough to fill it.
  ASSERT_EQ(::listen(lsn, 0), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(lsn, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Fill the queue; the connection is never accepted.
  std::vector<int> fillers;
  for (int i = 0; i < 3; i++) {
    // The sockets are non-blocking because a connect to a full queue would otherwise hang the test
    // itself. Its result is not looked at, since an unfinished connection is the normal outcome
    // here.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/asset";
  // The release server's own address is not contacted, as the URL is complete. With the stall
  // check off, connectTimeout is the only short limit left.
  auto got = getGithubData(Context::background(), ReleaseServer{"http://127.0.0.1:1", ""}, url,
                           DownloadLimits{.connectTimeout = 300ms, .stallTimeout = 0ms});
  // All sockets are closed before the assertions, so a failing one does not leave them open.
  for (int fd : fillers) ::close(fd);
  ::close(lsn);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Get \"" + url + "\": no connection within 300ms");
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
void makeSelfSignedCert(const std::string& certFile, const std::string& keyFile) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // Inside a helper a failed ASSERT returns from the helper only, and the calling test goes on
  // without the two files.
  ASSERT_NE(key, nullptr);
  X509* x = X509_new();
  // X.509 counts versions from zero, so 2 stands for version 3, the first to allow the extension
  // added below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from a minute ago until an hour from now, so the dates give no reason to refuse the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  // The name belongs to x, so adding an entry changes the certificate directly and the pointer is
  // not freed here.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer equals the subject and the signature is made with the certificate's own key, which
  // makes it self-signed.
  X509_set_issuer_name(x, name);
  // Clients compare an IP address with this extension. It matches the forge's address, which
  // leaves the unknown issuer as the reason for the refusal.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, const_cast<char*>("IP:127.0.0.1"));
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(x, san, -1);
  X509_EXTENSION_free(san);
  // The signature covers all the fields set above, so signing has to come after them.
  X509_sign(x, key, EVP_sha256());
  std::FILE* cf = std::fopen(certFile.c_str(), "w");
  PEM_write_X509(cf, x);
  std::fclose(cf);
  std::FILE* kf = std::fopen(keyFile.c_str(), "w");
  // Without a cipher the key is written unencrypted, so it can be loaded without a passphrase.
  PEM_write_PrivateKey(kf, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(kf);
  X509_free(x);
  EVP_PKEY_free(key);
}

TEST(GitHubLatestRelease, RefusesAnUntrustedCertificate) {
  testing::TempDir dir;
  makeSelfSignedCert(dir.file("cert.pem"), dir.file("key.pem"));
  PracticeForge forge(dir.file("cert.pem"), dir.file("key.pem"));
  forge.publish("v1.3.0", {});
  // Guards the point of the test: over plain http no certificate would be checked at all.
  ASSERT_TRUE(forge.origin().starts_with("https://"));
  auto rel = GitHubLatestRelease(Context::background(), serverFor(forge, "0123456789abcdef0123456789abcdef01234567"),
                                 "kelda", "vesmo");
  ASSERT_FALSE(rel);
  EXPECT_NE(rel.error().message().find("certificate"), std::string::npos) << rel.error().message();
  EXPECT_TRUE(forge.requests().empty());  // the token never left
}

}  // namespace
}  // namespace vesmo::selfupdate
