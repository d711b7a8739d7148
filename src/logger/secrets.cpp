// The secrets that no log line shows: a list for the whole process.
#include "logger/secrets.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace vesmo::logger {

namespace {

// The flag any says whether texts holds something, so withoutSecrets can return without taking the
// lock; both change under mu.
struct Secrets {
  std::mutex mu;
  std::vector<std::string> texts;  // longest first
  std::atomic<bool> any{false};
};

Secrets& secrets() {
  static Secrets* s = new Secrets();  // outlives static destruction
  return *s;
}

}  // namespace

bool anySecrets() { return secrets().any; }

void hideSecret(const std::string& secret) {
  if (secret.empty()) return;
  auto& s = secrets();
  std::lock_guard lock(s.mu);
  if (std::find(s.texts.begin(), s.texts.end(), secret) != s.texts.end()) return;
  s.texts.push_back(secret);
  // With abc ahead of abcdef, the text abcdef would become ***def and show the rest.
  std::stable_sort(s.texts.begin(), s.texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  s.any = true;
}

void forgetSecrets() {
  auto& s = secrets();
  std::lock_guard lock(s.mu);
  s.texts.clear();
  s.any = false;
}

std::string withoutSecrets(std::string text) {
  auto& s = secrets();
  if (!s.any) return text;
  std::lock_guard lock(s.mu);
  for (const auto& secret : s.texts) {
    // The search resumes after the mask, not inside it: a secret of one asterisk would otherwise
    // match the mask for ever.
    for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + kHiddenSecret.size())) {
      text.replace(p, secret.size(), kHiddenSecret);
    }
  }
  return text;
}

}  // namespace vesmo::logger
