#include "api/local_request.h"

#include <gtest/gtest.h>

namespace {

using haldo::httpRequest;

TEST(LocalRequest, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.0.0.1:19422", "localhost", "LOCALHOST:19422", "127.1.2.3:80", "[::1]",
                           "[::1]:19422", "::1"})
    EXPECT_TRUE(haldo::isLoopbackHost(host)) << host;
  for (const char* host : {"example.com", "evil.com:19422", "127.0.0.1.evil.com", "localhost.evil.com", "10.0.0.1",
                           "128.0.0.1", "127.0.0.256", "[::2]", "[::1]x", "0x7f.0.0.1", "",
                           // the port must be digits: a name that merely starts with a loopback host is not one
                           "127.0.0.1:19422.evil.example", "localhost:80@evil.example", "127.0.0.1:", "[::1]:x",
                           "127.0.0.1:123456", "localhost:80:80"})
    EXPECT_FALSE(haldo::isLoopbackHost(host)) << host;
}

TEST(LocalRequest, OnlyAnExactLoopbackOriginIsLocal) {
  for (const char* origin : {"http://127.0.0.1:19422", "http://localhost:3000", "https://127.0.0.1", "HTTP://[::1]:8080",
                             "app://localhost"})
    EXPECT_TRUE(haldo::isLoopbackOrigin(origin)) << origin;
  for (const char* origin : {"null", "NULL", "", "file://", "http://evil.example", "HTTPS://evil.example:443",
                             "http://127.0.0.1:19422.evil.example", "http://127.0.0.1.evil.example",
                             "http://localhost@evil.example", "http://evil.example@127.0.0.1",
                             "http://127.0.0.1:19422/", "http://127.0.0.1/x", "127.0.0.1:19422", "://127.0.0.1",
                             "h t://127.0.0.1", "1http://127.0.0.1", "chrome-extension://abcdef"})
    EXPECT_FALSE(haldo::isLoopbackOrigin(origin)) << origin;
}

TEST(LocalRequest, ForeignHostOrAnythingABrowserSaysOfAPageIsRefused) {
  struct {
    std::vector<std::pair<const char*, const char*>> headers;
    bool local;
  } cases[] = {
      // What native companions send.
      {{{"Host", "127.0.0.1:19422"}}, true},
      {{}, true},
      {{{"Host", "localhost:19422"}, {"Content-Type", "application/json"}}, true},
      // A browser's own same-origin or typed-in requests.
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "http://127.0.0.1:19422"}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Host", "127.0.0.1:19422"}, {"Sec-Fetch-Site", "none"}}, true},
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "http://localhost:3000"}}, true},
      // Pages.
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "null"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"origin", "null"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "file://"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "http://evil.example"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "http://127.0.0.1:19422.evil.example"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "http://127.0.0.1:19422"}, {"Origin", "null"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"SEC-FETCH-SITE", "Cross-Site"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "http://127.0.0.1:19422"}, {"Sec-Fetch-Site", "cross-site"}}, false},
      // DNS rebinding, and a Host that only starts like a loopback one.
      {{{"Host", "rebound.example:19422"}}, false},
      {{{"Host", "127.0.0.1:19422.evil.example"}}, false},
      {{{"Host", "127.0.0.1:19422"}, {"Host", "evil.example"}}, false},
  };
  for (const auto& c : cases) {
    httpRequest r;
    std::string shown;
    for (const auto& [k, v] : c.headers) {
      r.headers.emplace_back(k, v);
      shown += std::string(k) + ": " + v + "; ";
    }
    EXPECT_EQ(haldo::isLocalRequest(r), c.local) << shown;
  }
}

}  // namespace
