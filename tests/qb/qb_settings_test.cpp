#include <gtest/gtest.h>

#include "qb/qb_settings.h"

namespace haldo {
namespace {

qbConfig settings(bool enabled, std::string url, std::string user = "agent", std::string pass = "pw") {
  return qbConfig{enabled, std::move(url), std::move(user), std::move(pass)};
}

TEST(ValidateQBConfig, FirstFailingCheckDecides) {
  struct testCase {
    const char* name;
    qbConfig cfg;
    const char* want;  // "" for usable settings
  };
  const testCase cases[] = {
      {"disabled with everything empty", settings(false, "", "", ""), "qbittorrent disabled"},
      {"disabled beats an unparsable url", settings(false, "127.0.0.1:8080"), "qbittorrent disabled"},
      {"empty base url", settings(true, ""), "missing qbittorrent configuration"},
      {"empty user", settings(true, "http://127.0.0.1:8080", ""), "missing qbittorrent configuration"},
      {"empty password", settings(true, "http://127.0.0.1:8080", "agent", ""), "missing qbittorrent configuration"},
      {"missing beats unparsable", settings(true, "127.0.0.1:8080", ""), "missing qbittorrent configuration"},
      {"blank user is not trimmed", settings(true, "http://127.0.0.1:8080", "   "), ""},
      {"usable", settings(true, "http://127.0.0.1:8080"), ""},
      {"https with a path", settings(true, "https://nas.local:8443/qb/"), ""},
      {"unknown scheme parses", settings(true, "webui:8080"), ""},
      {"no scheme, plain path", settings(true, "qb/webui"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validateQBConfig(c.cfg).text(), c.want);
  }
}

TEST(ValidateQBConfig, UnparsableBaseURLIsWrappedParserError) {
  const char* bad[] = {
      "127.0.0.1:8080",          // first segment of a scheme-less reference holds a colon
      ":8080",                   // begins with a colon
      "http://127.0.0.1:80a/",   // port not all digits
      "http://host:8x",          // the same, with nothing after it
      "http://host:-1/",         // a sign is no digit
      "http://[::1/",            // malformed bracketed host
      "http://host/%zz",         // malformed percent escape
      "http://host/a b",         // space
      "http://host/\x01",        // control character
  };
  for (const char* url : bad) {
    SCOPED_TRACE(url);
    error err = validateQBConfig(settings(true, url));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("invalid base_url: ", 0), 0u) << err.text();
    EXPECT_GT(err.text().size(), std::string("invalid base_url: ").size());
    ASSERT_TRUE(err.cause());
    EXPECT_EQ(err.text(), "invalid base_url: " + err.cause().text());
    EXPECT_EQ(checkBaseURL(url).text(), err.text());
  }
  EXPECT_EQ(checkBaseURL("http://127.0.0.1:80a/x").text(), "invalid base_url: invalid port \":80a\" after host");
  EXPECT_FALSE(checkBaseURL("http://127.0.0.1:/"));  // an empty port is all digits
}

TEST(QBEndpoint, TrailingSlashesGoAndEverythingElseStays) {
  struct testCase {
    const char* base;
    const char* want;
  };
  const testCase cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/v2/auth/login"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/v2/auth/login"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080/api/v2/auth/login"},
      {"http://127.0.0.1:8080/qb/", "http://127.0.0.1:8080/qb/api/v2/auth/login"},
      {"http://h/?x=1", "http://h/?x=1/api/v2/auth/login"},
      {"http://h/#frag", "http://h/#frag/api/v2/auth/login"},
      {"", "/api/v2/auth/login"},
  };
  for (const auto& c : cases) EXPECT_EQ(qbEndpoint(c.base, qbLoginPath), c.want) << c.base;
  EXPECT_EQ(qbEndpoint("http://h:1/", qbTorrentsPath), "http://h:1/api/v2/torrents/info?filter=all");
}

}  // namespace
}  // namespace haldo
