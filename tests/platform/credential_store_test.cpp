// The system's credential store for real: on Linux the Secret Service of a
// private session bus (GNOME Keyring, started by
// tests/common/with-secret-service), on Windows the Credential Manager
// (under Wine). Every user name of a run carries a prefix of its own, and
// what a test saved is removed when it ends.
#include "platform/credential_store.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesmo::os {
namespace {

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = std::getenv("VESMO_NO_SECRET_SERVICE")) GTEST_SKIP() << why;
    store_ = systemCredentialStore();
    prefix_ = "prova-" + std::to_string(std::random_device{}()) + "-";
  }
  void TearDown() override {
    for (const auto& u : made_) (void)store_->remove(u);
  }

  std::string user(const std::string& name) {
    made_.push_back(prefix_ + name);
    return made_.back();
  }
  // The user names of this test that the store lists, in its order.
  std::vector<std::string> ours() {
    auto all = store_->users();
    EXPECT_TRUE(all) << (all ? "" : all.error().message());
    std::vector<std::string> out;
    for (const auto& u : all.value_or(std::vector<std::string>{})) {
      if (u.starts_with(prefix_)) out.push_back(u);
    }
    return out;
  }
  std::string load(const std::string& u) {
    auto s = store_->load(u);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s && *s ? **s : "<nessuno>";
  }

  std::unique_ptr<CredentialStore> store_;
  std::string prefix_;
  std::vector<std::string> made_;
};

TEST_F(CredentialStoreTest, KeepsOneSecretPerUserNameReplacesAndForgetsIt) {
  struct Case {
    std::string user, secret;
  } cases[] = {
      {user("RSSMRA80A01H501U"), R"({"password":"Pa$$w0rd!","pin":"1234567890"})"},
      {user("utente.prova@studio.it"), "con \"virgolette\", \\barre\\ e spazi  "},
      {user("Zoë Ünïcode"), "pässwörd € 🔑"},
      {user("b"), std::string(500, 'x')},
  };
  for (const auto& c : cases) ASSERT_TRUE(store_->save(c.user, c.secret)) << c.user;
  for (const auto& c : cases) EXPECT_EQ(load(c.user), c.secret) << c.user;

  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.user);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ours(), names);

  // Saved again: replaced, not added.
  ASSERT_TRUE(store_->save(cases[0].user, "nuovo"));
  EXPECT_EQ(load(cases[0].user), "nuovo");
  EXPECT_EQ(ours(), names);

  // Forgotten once; a second time there is nothing to forget.
  auto removed = store_->remove(cases[1].user);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  removed = store_->remove(cases[1].user);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(load(cases[1].user), "<nessuno>");
  names.erase(std::find(names.begin(), names.end(), cases[1].user));
  EXPECT_EQ(ours(), names);
  // The others are untouched.
  EXPECT_EQ(load(cases[2].user), cases[2].secret);
}

TEST_F(CredentialStoreTest, AUserNameWithoutSecretIsNoError) {
  const std::string u = user("mai-salvato");
  auto s = store_->load(u);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(*s);
  auto r = store_->remove(u);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  // A name that begins like a saved one is another name.
  ASSERT_TRUE(store_->save(user("mai"), "s"));
  s = store_->load(u);
  ASSERT_TRUE(s);
  EXPECT_FALSE(*s);
}

}  // namespace
}  // namespace vesmo::os
