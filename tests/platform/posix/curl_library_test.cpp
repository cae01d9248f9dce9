// The HTTP client loads libcurl at run time; a library that is missing or is not libcurl must come
// back as a reason the client can report, never as a crash.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/curl_library.h"

namespace haldo::platform::curl {
namespace {

TEST(CurlLibrary, LoadFailuresComeBackAsReasons) {
  struct testCase {
    const char* soname;
    std::string reasonStart;
  };
  const testCase cases[] = {
      {"libhaldo-no-such-library.so.4", "cannot load libcurl: libhaldo-no-such-library.so.4"},
      {"libc.so.6", "libcurl has no curl_global_init"},  // a shared object that is not libcurl
  };
  for (const auto& c : cases) {
    library lib{};
    std::string why;
    EXPECT_FALSE(loadFrom(c.soname, lib, why)) << c.soname;
    EXPECT_EQ(why.rfind(c.reasonStart, 0), 0u) << c.soname << ": " << why;
  }
}

TEST(CurlLibrary, TheSystemLibraryLoadsOnceWithEveryProcedure) {
  std::string why;
  const library* first = load(why);
  ASSERT_NE(first, nullptr) << why;
  EXPECT_EQ(load(why), first);
  CURL* h = first->easyInit();
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(first->easyStrerror(CURLE_OK), "No error");
  first->easyCleanup(h);
}

}  // namespace
}  // namespace haldo::platform::curl
