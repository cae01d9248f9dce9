#include <gtest/gtest.h>

#include "qb/qb_settings.h"
#include "platform/system.h"
#include "qb/qb_settings_request.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

qbConfig settings(bool enabled, std::string url, std::string user = "agent", std::string pass = "pw",
                  std::string key = "") {
  return qbConfig{enabled, std::move(url), std::move(user), std::move(pass), std::move(key)};
}

const std::string goodKey = "qbt_" + std::string("aB3dE5gH7jK9mN1pQ3sT5vW7yZ9b");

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
      // With an API key the account is not needed; without one, both halves of it are.
      {"key instead of an account", settings(true, "http://127.0.0.1:8080", "", "", goodKey), ""},
      {"key beside an account", settings(true, "http://127.0.0.1:8080", "agent", "pw", goodKey), ""},
      {"key without a base url", settings(true, "", "", "", goodKey), "missing qbittorrent configuration"},
      {"key and a user, no password", settings(true, "http://127.0.0.1:8080", "agent", "", goodKey), ""},
      {"malformed key", settings(true, "http://127.0.0.1:8080", "", "", "qbt_short"),
       "invalid api_key: a key is \"qbt_\" and letters or digits, as qBittorrent's Web UI makes it"},
      // An http address without "//" names no host, whatever an HTTP library would make of it.
      {"http without an authority", settings(true, "http:/127.0.0.1:19422"),
       "invalid base_url: no host (write it as http://host:port)"},
      {"https with an empty host", settings(true, "https:///qb"), "invalid base_url: no host (write it as http://host:port)"},
      {"HTTP, letter case aside", settings(true, "HTTP:127.0.0.1"), "invalid base_url: no host (write it as http://host:port)"},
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

// Every reply and log line about a failed call carries the address, and the login form the user name
// and password: none of them may be of any length.
TEST(ValidateQBConfig, SizesAreBounded) {
  const std::string prefix = "http://127.0.0.1:8080/";
  const std::string longest(2048 - prefix.size(), 'a');
  struct testCase {
    const char* name;
    qbConfig cfg;
    const char* want;
  };
  const testCase cases[] = {
      {"address of 2048 bytes", settings(true, prefix + longest), ""},
      {"address of 2049 bytes", settings(true, prefix + longest + "a"), "invalid base_url: longer than 2048 bytes"},
      {"address of a megabyte", settings(true, prefix + std::string(1000000, 'a')),
       "invalid base_url: longer than 2048 bytes"},
      {"user name of 1024 bytes", settings(true, prefix, std::string(1024, 'u')), ""},
      {"user name of 1025 bytes", settings(true, prefix, std::string(1025, 'u')), "username too long"},
      {"password of 1024 bytes", settings(true, prefix, "agent", std::string(1024, 'p')), ""},
      {"password of 1025 bytes", settings(true, prefix, "agent", std::string(1025, 'p')), "password too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validateQBConfig(c.cfg).text(), c.want);
  }
}

// An address that leads back to the agent's own port on this computer, in any spelling that reaches
// it, would make every login a request to the agent's own routes.
TEST(ValidateQBConfig, TheAgentsOwnAddressIsRefused) {
  const char* own[] = {
      "http://127.0.0.1:19422/integrations/qb/test?x=",
      "http://127.0.0.1:19422",
      "https://127.0.0.1:19422/",
      "http://localhost:19422/",
      "http://LocalHost.:19422/",
      "http://webui.localhost:19422/",
      "http://%6cocalhost:19422/",
      "http://127.1:19422/",
      "http://127.0.1:19422/",
      "http://0x7f000001:19422/",
      "http://0x7F.0.0.1:19422/",
      "http://2130706433:19422/",
      "http://0177.0.0.1:19422/",
      "http://127.0.0.2:19422/",
      "http://0.0.0.0:19422/",
      "http://0:19422/",
      "http://[::1]:19422/",
      "http://[0:0:0:0:0:0:0:1]:19422/",
      "http://[::]:19422/",
      "http://[::ffff:127.0.0.1]:19422/",
      "http://[::ffff:7f00:1]:19422/",
      "http://[::127.0.0.1]:19422/",
      "http://u:p@127.0.0.1:19422/",
      "http://127.0.0.1:019422/",
      "http://127.0.0.1:84958/",  // 19422 + 65536, for a library that keeps 16 bits of it
  };
  for (const char* url : own) {
    SCOPED_TRACE(url);
    EXPECT_EQ(validateQBConfig(settings(true, url)).text(),
              "invalid base_url: the agent's own address (this computer, port 19422)");
  }
  const char* others[] = {
      "http://127.0.0.1:8080",      "http://localhost:8080/",   "http://127.0.0.1/",
      "http://127.0.0.1:1942/",     "http://10.0.0.1:19422/",   "http://nas.local:19422/",
      "http://localhostx:19422/",   "http://128.0.0.1:19422/",  "http://[::2]:19422/",
      "http://[fe80::1]:19422/",    "http://[::ffff:10.0.0.1]:19422/", "http://[::7f00:1]:1/",
      "webui:19422",                "http://0x1ffffffff:19422/", "http://[::10.0.0.1]:19422/",
  };
  for (const char* url : others) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(validateQBConfig(settings(true, url))) << validateQBConfig(settings(true, url)).text();
  }
}

TEST(ValidateQBConfig, TheComputersOwnNamesOnTheAgentsPortAreRefused) {
  const std::vector<std::string> names = {"Media-PC", "MEDIA-PC", "media-pc.home.lan."};
  for (const char* url : {"http://media-pc:19422/", "http://MEDIA-PC.:19422", "http://media-pc.home.lan:19422/",
                          "https://Media-PC.Home.Lan.:19422/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(checkBaseURL(url, qbAgentPort, &names).text(),
              "invalid base_url: the agent's own address (this computer, port 19422)");
  }
  for (const char* url : {"http://media-pc:8080/", "http://media-pc.home:19422/", "http://other-pc:19422/"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(checkBaseURL(url, qbAgentPort, &names));
  }
  // The names this computer really has, as the settings check reads them.
  for (const std::string& own : platform::ownHostNames()) {
    SCOPED_TRACE(own);
    EXPECT_TRUE(validateQBConfig(settings(true, "http://" + own + ":19422/")));
  }
}

TEST(ValidateQBConfig, AnAPIKeyMustLookLikeOne) {
  const std::string letters28 = "aB3dE5gH7jK9mN1pQ3sT5vW7yZ9b";
  struct testCase {
    const char* name;
    std::string key;
    bool taken;
  };
  const testCase cases[] = {
      {"as qBittorrent makes them", "qbt_" + letters28, true},
      {"longer", "qbt_" + letters28 + letters28, true},
      {"at the byte bound", "qbt_" + std::string(1020, 'x'), true},
      {"past the byte bound", "qbt_" + std::string(1021, 'x'), false},
      {"cut short", "qbt_" + letters28.substr(1), false},
      {"another prefix", "QBT_" + letters28, false},
      {"no prefix", letters28 + "abcd", false},
      {"a line break: another header", "qbt_" + letters28 + "\r\nX-Other: 1", false},
      {"a space", "qbt_" + letters28 + " x", false},
      {"non-ASCII letters", "qbt_" + letters28 + "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const error err = checkAPIKey(c.key);
    EXPECT_EQ(!err, c.taken) << err.text();
    if (err) EXPECT_EQ(err.text().find(c.key.substr(4, 8)), std::string::npos) << "the key must not be shown";
    // Settings switched off are held to the key's form too: it is stored, and sent as a header.
    EXPECT_EQ(!checkQBSettingsSize(settings(false, "", "", "", c.key)), c.taken);
  }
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
    std::string body;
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
      // ... but not of any size
      {R"({"enabled":false,"password":")" + std::string(1025, 'p') + R"("})", "password too long"},
      {R"({"enabled":true,"base_url":"http://127.1:19422/","username":"u","password":"p"})",
       "invalid base_url: the agent's own address"},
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
