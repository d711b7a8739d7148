// libcurl, loaded the first time an HTTP request is made.
//
// Only the self-update talks HTTP, and libcurl brings a long chain of
// libraries with it (TLS, Kerberos, LDAP, SSH, IDN...): linked normally, the
// dynamic loader would map all of them at every start of the program, which
// costs more than everything else a short command does. So it is opened with
// dlopen on first use and the few functions we call are looked up into a
// table. The curl headers still give the types and constants.
//
// On Windows the same effect comes from linking libcurl as a delay-loaded
// DLL (/DELAYLOAD), which needs no table; this file is POSIX-only for now.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace vesmo::selfupdate {

// The library file asked for: the soname, so any libcurl 4 ABI will do.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Opens `file` and looks up every function of the table. The library stays
// loaded for the rest of the process (libcurl cannot be unloaded safely once
// initialised). Fails with "libcurl not available: <reason>".
Result<CurlApi> loadCurlApi(const char* file);

// The process-wide table: kCurlLibrary, loaded and globally initialised once,
// on the first call from any thread. A failure is remembered and returned
// again to later callers.
Result<const CurlApi*> curlApi();

}  // namespace vesmo::selfupdate
