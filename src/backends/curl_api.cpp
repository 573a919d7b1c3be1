#include "backends/curl_api.h"

#include <dlfcn.h>
#include <sys/single_threaded.h>

#include <cstdlib>

namespace tavro {
namespace {

struct Loaded {
  CurlApi api{};
  bool ok = false;
  std::string error;
};

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn, std::string& error) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (fn == nullptr) error = std::string("libcurl lacks ") + name;
  return fn != nullptr;
}

Loaded load() {
  Loaded l;
  // libcurl's dependencies bring GnuTLS along, for LDAP and RTMP, which the
  // tool never speaks (requests are limited to http and https, whose TLS is
  // OpenSSL's). GnuTLS initialises itself as it is loaded, a tenth of the
  // whole load; its own switch skips that, and would it ever be needed, the
  // libraries that use it initialise it themselves. The switch is an
  // environment variable, so it is set only while no other thread can read
  // the environment, and gone again before the load returns.
  constexpr const char* kSkipGnutlsInit = "GNUTLS_NO_IMPLICIT_INIT";
  bool skip_set = __libc_single_threaded && ::getenv(kSkipGnutlsInit) == nullptr &&
                  ::setenv(kSkipGnutlsInit, "1", 0) == 0;
  // Never unloaded: the process keeps libcurl until it ends. Lazy binding
  // resolves only the functions a run calls, not all of its dependencies.
  void* lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (skip_set) ::unsetenv(kSkipGnutlsInit);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    l.error = why != nullptr ? why : "cannot load libcurl.so.4";
    return l;
  }
  decltype(&curl_global_init) global_init = nullptr;
  CurlApi& a = l.api;
  bool bound = bind(lib, "curl_global_init", global_init, l.error) && bind(lib, "curl_easy_init", a.easy_init, l.error) &&
               bind(lib, "curl_easy_cleanup", a.easy_cleanup, l.error) &&
               bind(lib, "curl_easy_reset", a.easy_reset, l.error) &&
               bind(lib, "curl_easy_setopt", a.easy_setopt, l.error) &&
               bind(lib, "curl_easy_perform", a.easy_perform, l.error) &&
               bind(lib, "curl_easy_getinfo", a.easy_getinfo, l.error) &&
               bind(lib, "curl_easy_strerror", a.easy_strerror, l.error) &&
               bind(lib, "curl_slist_append", a.slist_append, l.error) &&
               bind(lib, "curl_slist_free_all", a.slist_free_all, l.error);
  if (!bound) return l;
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    l.error = "libcurl failed to initialise";
    return l;
  }
  l.ok = true;
  return l;
}

}  // namespace

const CurlApi* load_curl(std::string* error) {
  static const Loaded loaded = load();
  if (!loaded.ok && error != nullptr) *error = loaded.error;
  return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace tavro
