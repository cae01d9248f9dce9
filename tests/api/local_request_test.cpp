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

constexpr const char* own = "http://127.0.0.1:19422";

httpRequest withHeaders(const std::vector<std::pair<const char*, const char*>>& headers, std::string& shown) {
  httpRequest r;
  for (const auto& [k, v] : headers) {
    r.headers.emplace_back(k, v);
    shown += std::string(k) + ": " + v + "; ";
  }
  return r;
}

TEST(LocalRequest, TheOwnOriginIsTheBoundAddress) {
  EXPECT_EQ(haldo::ownOrigin("127.0.0.1:19422"), "http://127.0.0.1:19422");
  EXPECT_EQ(haldo::ownOrigin("127.0.0.1:40001"), "http://127.0.0.1:40001");
  EXPECT_EQ(haldo::ownOrigin("::1:19422"), "http://[::1]:19422");
}

// The agent serves no pages, so every page that sends a request is another origin's, a local dev
// server's or another program's on this computer included: only the agent's own origin passes, byte
// for byte.
TEST(LocalRequest, OnlyTheAgentsOwnOriginIsLocal) {
  for (const char* origin : {"http://localhost:8000", "http://localhost:3000", "http://127.0.0.1:8000",
                             "http://localhost:19422", "http://127.0.0.2:19422", "http://[::1]:19422",
                             "https://127.0.0.1:19422", "HTTP://127.0.0.1:19422", "http://127.0.0.1",
                             "app://localhost", "http://tauri.localhost", "null", "NULL", "", "file://",
                             "http://evil.example", "http://127.0.0.1:19422.evil.example",
                             "http://evil.example@127.0.0.1:19422", "http://127.0.0.1:19422/",
                             "http://127.0.0.1:194220", " http://127.0.0.1:19422", "chrome-extension://abcdef"}) {
    httpRequest r;
    r.headers = {{"Host", "127.0.0.1:19422"}, {"Origin", origin}};
    EXPECT_FALSE(haldo::isLocalRequest(r, own)) << origin;
  }
  httpRequest r;
  r.headers = {{"Host", "127.0.0.1:19422"}, {"Origin", own}};
  EXPECT_TRUE(haldo::isLocalRequest(r, own));
  EXPECT_FALSE(haldo::isLocalRequest(r, "http://127.0.0.1:40001"));  // another agent's port
}

// What Chromium sends for `new WebSocket("ws://127.0.0.1:19422/...")` from a page: an Origin and no
// Sec-Fetch-Site. Any Upgrade is refused, also without an Origin: the agent never switches protocols.
TEST(LocalRequest, EveryUpgradeRequestIsRefused) {
  const std::vector<std::vector<std::pair<const char*, const char*>>> cases = {
      {{"Host", "127.0.0.1:19422"}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
       {"Origin", "http://localhost:8000"}, {"Sec-WebSocket-Version", "13"}},
      {{"Host", "127.0.0.1:19422"}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Origin", own}},
      {{"Host", "127.0.0.1:19422"}, {"Connection", "Upgrade"}, {"upgrade", "websocket"}},
      {{"Host", "127.0.0.1:19422"}, {"Upgrade", "h2c"}},
      {{"Upgrade", ""}},
  };
  for (const auto& headers : cases) {
    std::string shown;
    EXPECT_FALSE(haldo::isLocalRequest(withHeaders(headers, shown), own)) << shown;
  }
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
      // Pages.
      {{{"Host", "127.0.0.1:19422"}, {"Origin", "http://localhost:3000"}}, false},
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
    std::string shown;
    EXPECT_EQ(haldo::isLocalRequest(withHeaders(c.headers, shown), own), c.local) << shown;
  }
}

}  // namespace
