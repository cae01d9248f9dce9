#include "store/config_store.h"

#include <gtest/gtest.h>

#include "json/json_text.h"
#include "platform/system.h"
#include "store/config_file.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

configStore storeIn(const testFolder& dir) { return configStore(dir.path()); }

// The default media root depends on the platform and may contain backslashes, so it has to be
// escaped before it goes into an expected text.
std::string quoted(const std::string& s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}

// Written out by hand instead of being encoded from defaultConfig(), so that a changed default or
// layout fails the comparison. Only the media root is asked of the platform.
std::string defaultText() {
  return "{\n"
         "  \"media_root\": " + quoted(platform::defaultMediaRoot()) + ",\n"
         "  \"scan\": {\n"
         "    \"max_depth\": 8,\n"
         "    \"include_extensions\": [\n"
         "      \".mp4\",\n"
         "      \".mkv\",\n"
         "      \".mp3\",\n"
         "      \".flac\",\n"
         "      \".jpg\",\n"
         "      \".png\"\n"
         "    ],\n"
         "    \"exclude_dirs\": [\n"
         "      \"$RECYCLE.BIN\",\n"
         "      \"System Volume Information\"\n"
         "    ],\n"
         "    \"follow_symlinks\": false\n"
         "  },\n"
         "  \"qbittorrent\": {\n"
         "    \"enabled\": true,\n"
         "    \"base_url\": \"http://127.0.0.1:8080\",\n"
         "    \"username\": \"SET_VALUE\",\n"
         "    \"password\": \"SET_VALUE\"\n"
         "  }\n"
         "}\n";
}

// Gives the text the file should hold: the indented encoding and a closing newline. Comparing such
// texts also tells an absent exclusion list (null) from an empty one ([]), which is easy to miss
// when comparing fields.
std::string encoded(const agentConfig& c) { return *json::encodeIndented(configJSON(c)) + "\n"; }

TEST(ConfigStore, FirstLoadWritesTheDefaultsInTwentyFiveLines) {
  testFolder dir;
  {
    // The inner block ends this store before the next one opens the same folder, so the second
    // load can take its values only from the file.
    configStore c = storeIn(dir);
    ASSERT_FALSE(c.ensure());
    EXPECT_EQ(c.path(), dir.path() + "\\config.json");
  }
  const std::string text = dir.read("config.json");
  EXPECT_EQ(text, defaultText());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  // Lines must end in a bare newline on Windows as well.
  EXPECT_EQ(text.find('\r'), std::string::npos);

  configStore again = storeIn(dir);
  auto cfg = again.get();
  ASSERT_TRUE(cfg.ok()) << cfg.err().text();
  // Loading the defaults again must change neither the record nor the file.
  EXPECT_EQ(encoded(*cfg), defaultText());
  EXPECT_EQ(dir.read("config.json"), defaultText());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
}

// Each file is loaded, normalised and written back; the expected record is built from the defaults.
TEST(ConfigStore, LoadNormalisesAndRewritesTheFile) {
  struct loadCase {
    const char* name;
    std::string content;
    std::function<void(agentConfig&)> expect;  // applied to a copy of the defaults
  };
  const std::vector<std::string> sixExtensions = defaultConfig().Scan.IncludeExtensions;
  // Two rules explain most rows. Without a media root the rest of the file is dropped and the full
  // defaults apply, including the default exclusion list. With a media root each setting is judged
  // alone, and an absent exclusion list stays absent, hence the many resets below.
  const loadCase cases[] = {
      {"empty media root drops everything", R"({"media_root":"","scan":{"max_depth":2},"qbittorrent":{"password":"x"}})",
       [](agentConfig&) {}},
      {"missing media root drops everything", R"({"scan":{"exclude_dirs":[]},"qbittorrent":{"enabled":false}})",
       [](agentConfig&) {}},
      {"null document", "null", [](agentConfig&) {}},
      {"only a media root", R"({"media_root":"D:\\Films"})",
       [](agentConfig& c) {
         c.MediaRoot = "D:\\Films";
         c.Scan.ExcludeDirs.reset();
       }},
      {"depth zero", R"({"media_root":"m","scan":{"max_depth":0,"exclude_dirs":[]}})",
       [](agentConfig& c) {
         // MaxDepth is not set here, so the expected depth is the default 8; zero does not count
         // as a depth. The -3 in the next row is treated the same way.
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs = std::vector<std::string>{};
       }},
      {"negative depth", R"({"media_root":"m","scan":{"max_depth":-3}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs.reset();
       }},
      {"depth two stays", R"({"media_root":"m","scan":{"max_depth":2}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         c.Scan.MaxDepth = 2;
         c.Scan.ExcludeDirs.reset();
       }},
      {"empty extension list", R"({"media_root":"m","scan":{"include_extensions":[]}})",
       [](agentConfig& c) {
         // IncludeExtensions keeps its default: an empty or null list would match no file and is
         // replaced, unlike an empty exclusion list.
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs.reset();
       }},
      {"null extension list", R"({"media_root":"m","scan":{"include_extensions":null}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs.reset();
       }},
      {"extensions lower-cased, order, duplicates and blanks kept",
       R"({"media_root":"m","scan":{"include_extensions":[".MP4",".Mkv","","mp3",".mkv",".ÄVI"]}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         // Lower-casing reaches beyond ASCII: the bytes C3 A4 are the UTF-8 form of the small
         // letter for "Ä". The second ".mkv" and the blank entry stay in place.
         c.Scan.IncludeExtensions = {".mp4", ".mkv", "", "mp3", ".mkv", ".\xC3\xA4vi"};
         c.Scan.ExcludeDirs.reset();
       }},
      {"empty exclusion list stays empty", R"({"media_root":"m","scan":{"exclude_dirs":[],"follow_symlinks":true}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs = std::vector<std::string>{};
         c.Scan.FollowSymlinks = true;
       }},
      {"blank disabled qBittorrent section becomes the default",
       R"({"media_root":"m","qbittorrent":{"enabled":false,"base_url":"","username":"","password":""}})",
       [](agentConfig& c) {
         // QBittorrent is left at its default, so Enabled ends up true although the file says
         // false. A section that is disabled and blank throughout counts as not filled in.
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs.reset();
       }},
      {"disabled section with a base URL stays disabled",
       R"({"media_root":"m","qbittorrent":{"enabled":false,"base_url":"http://x:1"}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs.reset();
         // One filled field is enough to make the section count, so the false is respected and
         // only the blank fields get their defaults.
         c.QBittorrent = {false, "http://x:1", "SET_VALUE", "SET_VALUE"};
       }},
      {"enabled section with blanks gets per-field defaults",
       R"({"media_root":"m","qbittorrent":{"enabled":true,"username":"admin"}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs.reset();
         c.QBittorrent = {true, "http://127.0.0.1:8080", "admin", "SET_VALUE"};
       }},
      {"blanks around strings are kept", R"({"media_root":"  m  ","qbittorrent":{"username":" u ","password":" "}})",
       [](agentConfig& c) {
         c.MediaRoot = "  m  ";
         c.Scan.ExcludeDirs.reset();
         // Enabled is missing and decodes to false, and the user name keeps the section from
         // counting as blank. A single space is a value too, so the password is not replaced.
         c.QBittorrent = {false, "http://127.0.0.1:8080", " u ", " "};
       }},
      {"keys in other letter case, unknown keys dropped",
       R"({"Media_Root":"m","SCAN":{"Max_Depth":4,"Exclude_Dirs":["a"]},"extra":{"x":1}})",
       [](agentConfig& c) {
         c.MediaRoot = "m";
         c.Scan.MaxDepth = 4;
         c.Scan.ExcludeDirs = std::vector<std::string>{"a"};
       }},
      {"null section leaves it as decoded", R"({"media_root":"m","scan":null,"qbittorrent":null})",
       [](agentConfig& c) {
         // The sections decode to zero values and are then normalised: depth 0 becomes 8 and the
         // blank qBittorrent section becomes the default one.
         c.MediaRoot = "m";
         c.Scan.ExcludeDirs.reset();
       }},
  };
  for (const auto& c : cases) {
    testFolder dir;
    dir.write("config.json", c.content);
    configStore store = storeIn(dir);
    auto cfg = store.get();
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.err().text();
    agentConfig expected = defaultConfig();
    c.expect(expected);
    EXPECT_EQ(encoded(*cfg), encoded(expected)) << c.name;
    // The file must already hold the normalised text, not just the copy returned by get().
    EXPECT_EQ(dir.read("config.json"), encoded(expected)) << c.name;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"}) << c.name;
  }
}

TEST(ConfigStore, UnusableFileFailsTheLoadAndIsLeftAlone) {
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF{\"media_root\":\"m\"}",
      R"({"media_root":"m"} x)",
      R"({"media_root":"m",})",
      R"({"media_root":5})",
      R"({"media_root":"m","scan":{"max_depth":8.0}})",
      R"({"media_root":"m","scan":{"max_depth":1e1}})",
      R"({"media_root":"m","scan":{"max_depth":9223372036854775808}})",
      R"({"media_root":"m","scan":{"max_depth":"8"}})",
      R"({"media_root":"m","scan":{"include_extensions":".mp4"}})",
      R"({"media_root":"m","scan":{"exclude_dirs":[1]}})",
      R"({"media_root":"m","scan":{"follow_symlinks":"no"}})",
      R"({"media_root":"m","scan":[]})",
      R"({"media_root":"m","qbittorrent":{"enabled":1}})",
      R"({"media_root":"","qbittorrent":{"enabled":1}})",
  };
  for (const auto& content : cases) {
    testFolder dir;
    dir.write("config.json", content);
    configStore store = storeIn(dir);
    auto cfg = store.get();
    EXPECT_FALSE(cfg.ok()) << content;
    EXPECT_TRUE(store.ensure()) << content;
    EXPECT_EQ(dir.read("config.json"), content) << content;
  }
}

// The error of a failed load, which the log and the service's failed start show, names the file and,
// for a fault in the text, its line and column (characters, not bytes).
TEST(ConfigStore, LoadErrorsNameTheFileAndThePlace) {
  std::string trailingComma = defaultText();
  const std::string password = "\"password\": \"SET_VALUE\"";
  trailingComma.insert(trailingComma.find(password) + password.size(), ",");
  struct loadCase {
    const char* name;
    std::string content;
    std::string error;
  };
  // In the second row the x is character 26, but byte 28, because each é takes two bytes. A wrong
  // type is reported by its dotted field name instead of a position.
  const loadCase cases[] = {
      {"trailing comma in the last section", trailingComma, "config.json line 24 column 3: syntax error"},
      {"column counts characters", "{\"media_root\": \"M\u00e9dias\u00e9\" x}",
       "config.json line 1 column 26: syntax error"},
      {"text after the value", "{\"media_root\": \"m\"}\n\n  {}", "config.json line 3 column 3: text after the value"},
      {"member of the wrong type", R"({"media_root":"m","scan":{"max_depth":"8"}})",
       "config.json: cannot decode JSON: field \"scan.max_depth\": expected an integer, found a string"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "config.json: invalid JSON: the text starts with a byte-order mark"},
  };
  for (const auto& c : cases) {
    testFolder dir;
    dir.write("config.json", c.content);
    configStore store = storeIn(dir);
    EXPECT_EQ(store.ensure().text(), c.error) << c.name;
  }
}

TEST(ConfigStore, FolderInPlaceOfTheFileIsAReadError) {
  testFolder dir;
  // The subfolder keeps config.json from being empty, so it could not be quietly removed and
  // replaced by a file of defaults.
  std::filesystem::create_directories(dir.fsPath("config.json/sub"));
  configStore store = storeIn(dir);
  const error err = store.ensure();
  EXPECT_TRUE(err);
  EXPECT_TRUE(std::filesystem::is_directory(dir.fsPath("config.json/sub")));
}

TEST(NormalizeConfig, LeavesANormalRecordAndTheExclusionRulesAlone) {
  agentConfig c = defaultConfig();
  c.Scan.ExcludeDirs.reset();
  c.Scan.FollowSymlinks = true;
  const std::string before = encoded(c);
  normalizeConfig(c);
  EXPECT_EQ(encoded(c), before);

  // A changed qBittorrent section is normalised on its own; the media root is never reset.
  agentConfig changed = defaultConfig();
  changed.MediaRoot = "X:\\Lib";
  // Blank and disabled, so the section alone returns to its default while the changed media root
  // stays.
  changed.QBittorrent = {false, "", "", ""};
  normalizeConfig(changed);
  EXPECT_EQ(changed.MediaRoot, "X:\\Lib");
  EXPECT_TRUE(changed.QBittorrent.Enabled);
  EXPECT_EQ(changed.QBittorrent.BaseURL, "http://127.0.0.1:8080");

  // A zero record gets a media root but no exclusion list. This differs from loading a file
  // without a media root, which yields the complete defaults.
  agentConfig empty;
  normalizeConfig(empty);
  EXPECT_EQ(empty.MediaRoot, platform::defaultMediaRoot());
  EXPECT_FALSE(empty.Scan.ExcludeDirs.has_value());
}

}  // namespace
}  // namespace haldo
