// The system's credential store: one secret kept for each user name, under
// names of vesmo's own, where the system keeps its users' passwords. Linux:
// the Secret Service on the session bus (libsecret), items of the schema
// kCredentialSchema with a "user" attribute. Windows: the Credential
// Manager, a generic credential per user name whose target begins with
// kCredentialTargetPrefix.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vesmo::os {

inline constexpr const char* kCredentialSchema = "it.vesmo.Credenziali";
inline constexpr const char* kCredentialTargetPrefix = "vesmo/credenziali/";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Keeps `secret` for `user`, replacing what was kept for it.
  virtual Status save(const std::string& user, const std::string& secret) = 0;
  // The secret kept for `user`; nullopt when there is none.
  virtual Result<std::optional<std::string>> load(const std::string& user) = 0;
  // Forgets the secret of `user`; false when there was none.
  virtual Result<bool> remove(const std::string& user) = 0;
  // The user names that have a secret, in byte order.
  virtual Result<std::vector<std::string>> users() = 0;
};

// The store of the running system. Nothing is contacted until a method is
// called; a system without a store (no Secret Service on the session bus)
// fails each call with an error of kind Unavailable.
std::unique_ptr<CredentialStore> systemCredentialStore();

}  // namespace vesmo::os
