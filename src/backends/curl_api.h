// libcurl, loaded when the first backend object is built (on the main
// thread, before any worker starts; the MCP server loads it as it starts).
// Describe, help and rejected command lines never need it, and loading
// libcurl with its dependency tree (TLS, LDAP, Kerberos, SSH) costs several
// times the rest of start-up.
#pragma once

#include <curl/curl.h>

#include <string>

namespace tavro {

struct CurlApi {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Loads and initialises libcurl once; null when it cannot be loaded, with the
// reason in `error`. The first call belongs on the main thread, before any
// other thread starts (libcurl's global initialisation is not thread-safe,
// and only a process with one thread loads it the quicker way).
const CurlApi* load_curl(std::string* error = nullptr);

}  // namespace tavro
