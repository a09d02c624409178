// libcurl, loaded when the provider worker starts instead of when the program does. With the
// libraries it needs in turn (TLS, SSH, LDAP, Kerberos, ...) it is thirty of the program's
// forty, and loading and relocating them took longer than the rest of the start-up; no request
// needs them before a provider is called, so they load while the server already answers.
#pragma once

#include <curl/curl.h>

#include <string>

namespace sidecar::providers {

// The functions of libcurl that the provider worker calls, by their names in curl/curl.h.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
};

// Loads libcurl on the first call and initialises it; every call answers that outcome: the
// library, or nullptr with `error` saying why not. The library stays loaded until exit.
const CurlLibrary* load_curl(std::string& error);

}  // namespace sidecar::providers
