#include "selfupdate/curl_api.h"

#include <dlfcn.h>

namespace vesmo::selfupdate {

namespace {

std::string dlReason() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}

template <class F>
bool lookup(void* lib, const char* name, F& out) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) return false;
  // POSIX guarantees that a function's address survives the round trip
  // through void*.
  out = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

Result<CurlApi> loadCurlApi(const char* file) {
  dlerror();  // forget an earlier failure
  // RTLD_LOCAL: libcurl's symbols are for this table only.
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return fail("libcurl not available: " + dlReason());

  CurlApi api{};
  // Each field is named after its function, less the "curl_" prefix.
#define VESMO_CURL_FN(field)                           \
  if (!lookup(lib, "curl_" #field, api.field)) {       \
    Error err("libcurl not available: " + dlReason()); \
    dlclose(lib);                                      \
    return fail(std::move(err));                       \
  }
  VESMO_CURL_FN(global_init)
  VESMO_CURL_FN(easy_init)
  VESMO_CURL_FN(easy_setopt)
  VESMO_CURL_FN(easy_getinfo)
  VESMO_CURL_FN(easy_strerror)
  VESMO_CURL_FN(easy_cleanup)
  VESMO_CURL_FN(multi_init)
  VESMO_CURL_FN(multi_add_handle)
  VESMO_CURL_FN(multi_remove_handle)
  VESMO_CURL_FN(multi_perform)
  VESMO_CURL_FN(multi_poll)
  VESMO_CURL_FN(multi_wakeup)
  VESMO_CURL_FN(multi_info_read)
  VESMO_CURL_FN(multi_strerror)
  VESMO_CURL_FN(multi_cleanup)
  VESMO_CURL_FN(slist_append)
  VESMO_CURL_FN(slist_free_all)
  VESMO_CURL_FN(url)
  VESMO_CURL_FN(url_set)
  VESMO_CURL_FN(url_get)
  VESMO_CURL_FN(url_cleanup)
  VESMO_CURL_FN(free)
#undef VESMO_CURL_FN
  return api;
}

Result<const CurlApi*> curlApi() {
  // A function-local static: initialised once, and other threads wait for it.
  static const Result<CurlApi> loaded = []() -> Result<CurlApi> {
    auto api = loadCurlApi(kCurlLibrary);
    if (!api) return api;
    if (CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return failf("libcurl not available: initialisation failed: {}", api->easy_strerror(rc));
    }
    return api;
  }();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace vesmo::selfupdate
