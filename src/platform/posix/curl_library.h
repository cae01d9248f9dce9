// libcurl, loaded when the first HTTP client is made rather than when the agent starts. Loading it
// pulls in its TLS, Kerberos and LDAP libraries, whose pages (about 5 MB resident) an agent that
// never talks to qBittorrent would otherwise carry all its life.
#pragma once

#include <curl/curl.h>

#include <string>

namespace haldo::platform::curl {

struct library {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

// The loaded and initialised library, or nullptr with the reason in `why` when it cannot be
// loaded. Loads once; safe from any thread.
const library* load(std::string& why);

// Loads the shared object `soname` as libcurl into `out`; false with the reason in `why` when it
// cannot be loaded, lacks a procedure or fails to initialise. `load` calls it once with "libcurl.so.4".
bool loadFrom(const char* soname, library& out, std::string& why);

}  // namespace haldo::platform::curl
