// The credential store on Windows: the Credential Manager, one generic
// credential per user name, its target kCredentialTargetPrefix + the user
// name, its blob the secret's UTF-8 bytes, kept for this user on this
// machine.
#include <windows.h>
#include <wincred.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/credential_store.h"
#include "platform/windows_text.h"

namespace vesmo::os {

namespace {

// save, load and remove build their key here, and users() cuts the same prefix off again, so a
// change to this form hides the credentials already stored.
std::wstring target(const std::string& user) { return win::wide(std::string(kCredentialTargetPrefix) + user); }

Error lastError(const char* what) {
  // Read first, since the formatting below may itself change the thread's last error.
  const DWORD code = GetLastError();
  return Error(fmt::format("{}: {}", what, win::errorText(code)));
}

class CredentialManagerStore : public CredentialStore {
 public:
  Status save(const std::string& user, const std::string& secret) override {
    // 5 * 512 bytes since Windows Vista (older headers still say 512).
    constexpr size_t kMaxBlob = 5 * 512;
    // Counted in bytes, not characters: 2560 pass, 2561 are refused before anything is copied.
    if (secret.size() > kMaxBlob) return fail("credenziali troppo lunghe per Gestione credenziali");
    // CREDENTIALW takes non-const pointers and owns nothing, so these local copies must live until
    // CredWriteW returns.
    std::wstring name = target(user);
    std::wstring wuser = win::wide(user);
    std::string blob = secret;
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = name.data();
    c.UserName = wuser.data();
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // With flags 0 a credential of the same target and type is overwritten, so saving twice keeps
    // the newer secret. The blob copy is wiped whether or not the write succeeded; the caller's
    // string is left as it was.
    const BOOL ok = CredWriteW(&c, 0);
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return fail(lastError("salvataggio in Gestione credenziali"));
    return {};
  }

  Result<std::optional<std::string>> load(const std::string& user) override {
    PCREDENTIALW c = nullptr;
    if (!CredReadW(target(user).c_str(), CRED_TYPE_GENERIC, 0, &c)) {
      // An unknown user is a success with an empty optional, so callers can tell it from a failed
      // read.
      if (GetLastError() == ERROR_NOT_FOUND) return std::optional<std::string>();
      return fail(lastError("lettura da Gestione credenziali"));
    }
    // The blob has no terminating zero; its length comes from CredentialBlobSize alone.
    std::optional<std::string> out(std::string(reinterpret_cast<const char*>(c->CredentialBlob),
                                               c->CredentialBlobSize));
    // The wipe must come before CredFree, after which the block is no longer ours to touch.
    SecureZeroMemory(c->CredentialBlob, c->CredentialBlobSize);
    CredFree(c);
    return out;
  }

  Result<bool> remove(const std::string& user) override {
    if (!CredDeleteW(target(user).c_str(), CRED_TYPE_GENERIC, 0)) {
      // Removing what is not there is no error: false says that nothing was deleted.
      if (GetLastError() == ERROR_NOT_FOUND) return false;
      return fail(lastError("eliminazione da Gestione credenziali"));
    }
    return true;
  }

  Result<std::vector<std::string>> users() override {
    const std::wstring prefix = win::wide(kCredentialTargetPrefix);
    const std::wstring filter = prefix + L"*";
    DWORD count = 0;
    PCREDENTIALW* list = nullptr;
    if (!CredEnumerateW(filter.c_str(), 0, &count, &list)) {
      if (GetLastError() == ERROR_NOT_FOUND) return std::vector<std::string>();
      return fail(lastError("elenco di Gestione credenziali"));
    }
    std::vector<std::string> out;
    for (DWORD i = 0; i < count; i++) {
      const CREDENTIALW* c = list[i];
      if (c->Type != CRED_TYPE_GENERIC || c->TargetName == nullptr) continue;
      std::wstring_view name(c->TargetName);
      // The filter's star also matches nothing at all, so a target equal to the bare prefix would
      // give an empty user name; it is skipped.
      if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
      out.push_back(win::utf8(name.substr(prefix.size())));
    }
    // The entries and their strings live in this one block, so the names are copied into out
    // before it goes.
    CredFree(list);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> systemCredentialStore() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace vesmo::os
