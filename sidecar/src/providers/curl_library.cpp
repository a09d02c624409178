/*
 * Opens libcurl at run time and fills a table of function pointers from it, or records why that
 * failed. load_curl runs this once and keeps the outcome for the life of the process, so a failure
 * is not tried again.
 */
#include "providers/curl_library.hpp"

#include <dlfcn.h>

#include <optional>

namespace sidecar::providers {
namespace {

// The library of the ABI that curl/curl.h describes.
constexpr const char* kCurlFile = "libcurl.so.4";

struct Loaded {
  std::optional<CurlLibrary> library;
  std::string error;
};

// The pointer type comes from the table's field, and so from curl/curl.h. Only the first missing
// name is kept, which lets load look up everything and check once.
template <typename Function>
void find(void* handle, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  if (!function && missing.empty()) missing = name;
}

Loaded load() {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. The handle is not
  // closed, because the table points into the library.
  void* handle = ::dlopen(kCurlFile, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {std::nullopt, std::string("cannot load ") + kCurlFile + ": " + ::dlerror()};
  CurlLibrary curl{};
  std::string missing;
  find(handle, "curl_global_init", curl.global_init, missing);
  find(handle, "curl_easy_init", curl.easy_init, missing);
  find(handle, "curl_easy_cleanup", curl.easy_cleanup, missing);
  find(handle, "curl_easy_setopt", curl.easy_setopt, missing);
  find(handle, "curl_easy_getinfo", curl.easy_getinfo, missing);
  find(handle, "curl_easy_strerror", curl.easy_strerror, missing);
  find(handle, "curl_slist_append", curl.slist_append, missing);
  find(handle, "curl_slist_free_all", curl.slist_free_all, missing);
  find(handle, "curl_multi_init", curl.multi_init, missing);
  find(handle, "curl_multi_cleanup", curl.multi_cleanup, missing);
  find(handle, "curl_multi_add_handle", curl.multi_add_handle, missing);
  find(handle, "curl_multi_remove_handle", curl.multi_remove_handle, missing);
  find(handle, "curl_multi_perform", curl.multi_perform, missing);
  find(handle, "curl_multi_info_read", curl.multi_info_read, missing);
  find(handle, "curl_multi_poll", curl.multi_poll, missing);
  find(handle, "curl_multi_wakeup", curl.multi_wakeup, missing);
  // This check comes before the first call through the table, as global_init itself may be null.
  if (!missing.empty()) return {std::nullopt, std::string(kCurlFile) + " has no " + missing};
  if (CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return {std::nullopt, std::string("cannot initialise libcurl: ") + curl.easy_strerror(code)};
  return {curl, {}};
}

}  // namespace

const CurlLibrary* load_curl(std::string& error) {
  // Initialisation of a static local is thread-safe: callers that arrive during the load wait for
  // it.
  static const Loaded loaded = load();
  error = loaded.error;
  return loaded.library ? &*loaded.library : nullptr;
}

}  // namespace sidecar::providers
