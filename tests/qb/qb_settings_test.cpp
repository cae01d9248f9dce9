#include <gtest/gtest.h>

#include "qb/qb_settings.h"
#include "qb/qb_settings_request.h"
#include "store/test_folder.h"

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

// A change is refused for exactly the reason the calls to the Web UI would refuse the same settings:
// there is one check, and the change sees it after trimming.
TEST(QBSettingsChange, RefusalIsTheCheckOfTheCallsAfterTrimming) {
  struct testCase {
    const char* body;
    const char* want;  // "" when acceptable
  };
  const testCase cases[] = {
      {R"({"enabled":true,"base_url":"http://h:8080","username":"u","password":"p"})", ""},
      {R"({"enabled":true,"base_url":" http://h:8080 ","username":"\u2003u","password":"p\n"})", ""},
      {R"({"enabled":true,"base_url":"http://h:8080","username":"   ","password":"p"})",
       "missing qbittorrent configuration"},
      {R"({"enabled":true,"base_url":"http://h:8080","username":"u"})", "missing qbittorrent configuration"},
      {R"({"enabled":true,"base_url":"127.0.0.1:8080","username":"u","password":"p"})", "invalid base_url: "},
      {R"({"enabled":true,"base_url":"http://h:80a/","username":"u","password":"p"})",
       "invalid base_url: invalid port \":80a\" after host"},
      {R"({"enabled":false,"base_url":"127.0.0.1:8080"})", ""},  // settings switched off are taken as sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const qbSettingsRequest req = readQBSettingsRequest(c.body);
    ASSERT_TRUE(req.readable);
    const std::string want = c.want;
    EXPECT_EQ(req.refusal.text().substr(0, want.size()), want);
    EXPECT_EQ(bool(req.refusal), !want.empty());
    if (req.settings.Enabled) EXPECT_EQ(req.refusal.text(), validateQBConfig(req.settings).text());
  }
}

TEST(QBSettingsChange, OutcomesAndWhatEachLeavesInTheStore) {
  testing::testFolder dir;
  configStore configs(dir.path());
  ASSERT_FALSE(configs.ensure());
  const qbConfig before = configs.get()->QBittorrent;
  const std::string fileBefore = dir.read("config.json");

  for (const char* body : {"", "[]", R"({"enabled":"yes"})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(changeQBSettings(configs, body).result, qbSettingsChangeResult::unreadable);
  }
  const qbSettingsChange refused =
      changeQBSettings(configs, R"({"enabled":true,"base_url":"http://h:8080","username":"u"})");
  EXPECT_EQ(refused.result, qbSettingsChangeResult::rejected);
  EXPECT_EQ(refused.reason.text(), "missing qbittorrent configuration");
  EXPECT_EQ(configs.get()->QBittorrent.Username, before.Username);
  EXPECT_EQ(dir.read("config.json"), fileBefore);

  // The whole section is replaced, then normalised: a section switched off and emptied gets the
  // defaults back, one switched off with a base URL keeps it and gets the placeholders.
  const qbSettingsChange saved =
      changeQBSettings(configs, R"({"enabled":true,"base_url":" http://nas:9090/ ","username":"me","password":"pw"})");
  ASSERT_EQ(saved.result, qbSettingsChangeResult::saved);
  EXPECT_EQ(saved.saved.BaseURL, "http://nas:9090/");
  EXPECT_EQ(saved.saved.Username, "me");
  EXPECT_EQ(configs.get()->QBittorrent.Password, "pw");
  EXPECT_NE(dir.read("config.json").find("\"base_url\": \"http://nas:9090/\""), std::string::npos);

  const qbSettingsChange off = changeQBSettings(configs, R"({"enabled":false,"base_url":"http://other:1"})");
  ASSERT_EQ(off.result, qbSettingsChangeResult::saved);
  EXPECT_FALSE(off.saved.Enabled);
  EXPECT_EQ(off.saved.BaseURL, "http://other:1");
  EXPECT_EQ(off.saved.Username, "SET_VALUE");
  EXPECT_EQ(off.saved.Password, "SET_VALUE");
}

TEST(QBSettingsChange, AConfigurationThatCannotBeLoadedChangesNothing) {
  testing::testFolder dir;
  dir.write("config.json", "{ not json");
  configStore configs(dir.path());
  EXPECT_EQ(changeQBSettings(configs, R"({"enabled":false})").result, qbSettingsChangeResult::configUnavailable);
  EXPECT_EQ(dir.read("config.json"), "{ not json");
}

}  // namespace
}  // namespace haldo
