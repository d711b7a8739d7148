// The credential store on Linux: the Secret Service (GNOME Keyring,
// KeePassXC, KWallet's bridge, ...) on the session bus, through libsecret.
// One item per user name, of the schema kCredentialSchema, attribute
// "user", in the default collection.
#include <libsecret/secret.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/credential_store.h"

namespace vesmo::os {

namespace {

constexpr const char* kUserAttribute = "user";

// Built at the first call and kept for the life of the process. The entry with a null name ends
// the attribute list. With SECRET_SCHEMA_NONE a search also matches the schema name, so other
// programs' items with a user attribute are not found.
const SecretSchema* schema() {
  static const SecretSchema s = {
      kCredentialSchema,
      SECRET_SCHEMA_NONE,
      {{kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &s;
}

// No bus, or nothing on it that offers the service (and nothing that could
// be started to offer it).
bool unreachable(const GError* e) {
  // An I/O error other than a cancellation counts as an unreachable service, as do the bus errors
  // listed below. Others, such as denied access, stay Generic.
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_CANCELLED;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_REPLY: return true;
    default: return false;
  }
}

// The error of a call, freed. Its text is GLib's, about the bus or the
// service: never the secret.
Error fromGError(GError* e, const char* what) {
  // Takes over e, which must not be null. The kind and the text are read out before g_error_free.
  const bool gone = unreachable(e);
  std::string message = fmt::format("{}: {}", what, e->message != nullptr ? e->message : "errore sconosciuto");
  g_error_free(e);
  return Error(gone ? "Secret Service non disponibile sul bus di sessione (" + message + ")" : message,
               gone ? ErrorKind::Unavailable : ErrorKind::Generic);
}

// Holds no state: each call goes to libsecret, blocks until the answer and turns a GError into an
// Error through fromGError.
class SecretServiceStore : public CredentialStore {
 public:
  Status save(const std::string& user, const std::string& secret) override {
    GError* e = nullptr;
    const std::string label = fmt::format("vesmo: credenziali di {}", user);
    // The null after the value ends the attribute list. An item with the same attributes is
    // replaced, so a user keeps one secret; the label is only for display.
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &e,
                                    kUserAttribute, user.c_str(), nullptr)) {
      // fromGError reads e, so a failure that came without one needs its own text.
      if (e == nullptr) return fail("salvataggio nel Secret Service non riuscito");
      return fail(fromGError(e, "salvataggio nel Secret Service"));
    }
    return {};
  }

  Result<std::optional<std::string>> load(const std::string& user) override {
    GError* e = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &e, kUserAttribute, user.c_str(), nullptr);
    if (e != nullptr) return fail(fromGError(e, "lettura dal Secret Service"));
    // No error and no text means that nothing is kept for the user, which is a success with an
    // empty optional; hence e is tested first.
    if (found == nullptr) return std::optional<std::string>();
    std::optional<std::string> out(found);
    secret_password_free(found);  // wipes it
    return out;
  }

  Result<bool> remove(const std::string& user) override {
    GError* e = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &e, kUserAttribute, user.c_str(), nullptr);
    if (e != nullptr) return fail(fromGError(e, "eliminazione dal Secret Service"));
    // FALSE without an error means that no item matched.
    return removed != FALSE;
  }

  Result<std::vector<std::string>> users() override {
    GError* e = nullptr;
    // SECRET_SEARCH_ALL asks for all matches, not just the first. Secrets are neither unlocked nor
    // loaded, as the attributes are enough.
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &e, nullptr);
    if (e != nullptr) return fail(fromGError(e, "ricerca nel Secret Service"));
    std::vector<std::string> out;
    for (GList* i = items; i != nullptr; i = i->next) {
      GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(i->data));
      if (attributes == nullptr) continue;
      auto* user = static_cast<const char*>(g_hash_table_lookup(attributes, kUserAttribute));
      // Copied, as the string belongs to the table released next.
      if (user != nullptr) out.emplace_back(user);
      g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    // unique drops only neighbours, so the sort comes first: b, a, b becomes a, b.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> systemCredentialStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace vesmo::os
