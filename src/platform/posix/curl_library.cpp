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

loaded open() {
  loaded l;
  void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    l.why = std::string("cannot load libcurl: ") + (e ? e : "unknown error");
    return l;
  }
  library& c = l.lib;
  l.ok = bind(h, "curl_global_init", c.globalInit, l.why) && bind(h, "curl_easy_init", c.easyInit, l.why) &&
         bind(h, "curl_easy_cleanup", c.easyCleanup, l.why) && bind(h, "curl_easy_setopt", c.easySetopt, l.why) &&
         bind(h, "curl_easy_perform", c.easyPerform, l.why) && bind(h, "curl_easy_getinfo", c.easyGetinfo, l.why) &&
         bind(h, "curl_easy_strerror", c.easyStrerror, l.why) &&
         bind(h, "curl_slist_append", c.slistAppend, l.why) && bind(h, "curl_slist_free_all", c.slistFreeAll, l.why);
  if (!l.ok) return l;  // the handle stays open: nothing else may load it differently
  if (const CURLcode rc = c.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    l.ok = false;
    l.why = std::string("cannot initialise libcurl: ") + c.easyStrerror(rc);
  }
  return l;
}

}  // namespace

const library* load(std::string& why) {
  // The library is never unloaded: clients may live until the process ends.
  static std::once_flag once;
  static loaded l;
  std::call_once(once, [] { l = open(); });
  if (!l.ok) {
    why = l.why;
    return nullptr;
  }
  return &l.lib;
}

}  // namespace haldo::platform::curl
