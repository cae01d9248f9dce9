#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace haldo::platform::curl {

namespace {

struct loaded {
  library lib{};
  bool ok = false;
  std::string why;
};

template <class F>
bool bind(void* handle, const char* name, F& out, std::string& why) {
  void* sym = dlsym(handle, name);
  if (!sym) {
    why = std::string("libcurl has no ") + name;
    return false;
  }
  out = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

bool loadFrom(const char* soname, library& c, std::string& why) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    why = std::string("cannot load libcurl: ") + (e ? e : "unknown error");
    return false;
  }
  const bool bound =
      bind(h, "curl_global_init", c.globalInit, why) && bind(h, "curl_easy_init", c.easyInit, why) &&
      bind(h, "curl_easy_cleanup", c.easyCleanup, why) && bind(h, "curl_easy_setopt", c.easySetopt, why) &&
      bind(h, "curl_easy_perform", c.easyPerform, why) && bind(h, "curl_easy_getinfo", c.easyGetinfo, why) &&
      bind(h, "curl_easy_strerror", c.easyStrerror, why) && bind(h, "curl_slist_append", c.slistAppend, why) &&
      bind(h, "curl_slist_free_all", c.slistFreeAll, why);
  if (!bound) return false;  // the handle stays open: nothing else may load it differently
  if (const CURLcode rc = c.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    why = std::string("cannot initialise libcurl: ") + c.easyStrerror(rc);
    return false;
  }
  return true;
}

const library* load(std::string& why) {
  // The library is never unloaded: clients may live until the process ends.
  static std::once_flag once;
  static loaded l;
  std::call_once(once, [] { l.ok = loadFrom("libcurl.so.4", l.lib, l.why); });
  if (!l.ok) {
    why = l.why;
    return nullptr;
  }
  return &l.lib;
}

}  // namespace haldo::platform::curl
