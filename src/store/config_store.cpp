#include "store/config_store.h"

#include "platform/files.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "shell/program.h"
#include "store/atomic_file.h"
#include "store/leftover_files.h"
#include "store/config_file.h"

namespace haldo {

namespace {

constexpr std::int64_t defaultMaxDepth = 8;

std::vector<std::string> defaultExtensions() { return {".mp4", ".mkv", ".mp3", ".flac", ".jpg", ".png"}; }

qbConfig defaultQBConfig() { return qbConfig{true, "http://127.0.0.1:8080", "SET_VALUE", "SET_VALUE"}; }

}  // namespace

agentConfig defaultConfig() {
  agentConfig c;
  c.MediaRoot = platform::defaultMediaRoot();
  c.Scan.MaxDepth = defaultMaxDepth;
  c.Scan.IncludeExtensions = defaultExtensions();
  c.Scan.ExcludeDirs = std::vector<std::string>{"$RECYCLE.BIN", "System Volume Information"};
  c.Scan.FollowSymlinks = false;
  c.QBittorrent = defaultQBConfig();
  return c;
}

void normalizeConfig(agentConfig& cfg) {
  if (cfg.MediaRoot.empty()) cfg.MediaRoot = platform::defaultMediaRoot();
  if (cfg.Scan.MaxDepth <= 0) cfg.Scan.MaxDepth = defaultMaxDepth;
  if (cfg.Scan.IncludeExtensions.empty()) cfg.Scan.IncludeExtensions = defaultExtensions();
  for (auto& ext : cfg.Scan.IncludeExtensions) ext = platform::toLowerUnicode(ext);

  qbConfig& qb = cfg.QBittorrent;
  // A section that is entirely blank and disabled was never filled in: take the defaults, enabled.
  if (qb.BaseURL.empty() && qb.Username.empty() && qb.Password.empty() && !qb.Enabled) qb = defaultQBConfig();
  if (qb.BaseURL.empty()) qb.BaseURL = "http://127.0.0.1:8080";
  if (qb.Username.empty()) qb.Username = "SET_VALUE";
  if (qb.Password.empty()) qb.Password = "SET_VALUE";
}

std::string configPathIn(const std::string& dataDir) { return dataDir + "\\config.json"; }

// The lock is held across the whole first load (folder, read, decode, normalise, rewrite).
error program::ensureConfig() {
  std::lock_guard<std::mutex> lock(configMu);
  if (configLoaded) return {};
  if (auto err = platform::makeTrustedFolder(dataDir)) return err;
  const std::string path = configPathIn(dataDir);

  const auto loadStart = std::chrono::system_clock::now();
  agentConfig loaded;
  std::string adopted;
  auto content = readOrAdopt(
      path, "config-", [](const std::string& text) { agentConfig c; return !json::decodeDocument(text, c, describeConfig); },
      adopted);
  if (!adopted.empty() && logger) logger->print("config.json was missing; restored it from " + adopted);
  if (!content.ok()) {
    if (!platform::isNotFound(content.err())) return content.err();
    loaded = defaultConfig();
    normalizeConfig(loaded);
  } else {
    if (auto err = json::decodeFile("config.json", *content, loaded, describeConfig)) return err;
    // Without a media root the file is not a usable configuration: every value in it is dropped.
    if (loaded.MediaRoot.empty()) loaded = defaultConfig();
    normalizeConfig(loaded);
  }
  // Rewritten at every load, so a hand-edited file comes back in the canonical form.
  if (auto err = writeConfigFile(path, loaded)) return err;
  removeLeftovers(path, "config-", loadStart);
  config = std::move(loaded);
  configPath = path;
  configLoaded = true;
  return {};
}

result<agentConfig> program::getConfig() {
  if (auto err = ensureConfig()) return result<agentConfig>(agentConfig{}, err);
  std::lock_guard<std::mutex> lock(configMu);
  return config;
}

}  // namespace haldo
