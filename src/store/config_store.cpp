#include "store/config_store.h"

#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "platform/installation.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "store/atomic_file.h"
#include "store/leftover_files.h"
#include "store/config_file.h"

namespace haldo {

namespace {

constexpr std::int64_t defaultMaxDepth = 8;

std::vector<std::string> defaultExtensions() { return {".mp4", ".mkv", ".mp3", ".flac", ".jpg", ".png"}; }

qbConfig defaultQBConfig() { return qbConfig{true, "http://127.0.0.1:8080", "SET_VALUE", "SET_VALUE", ""}; }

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
  const qbConfig defaults = defaultQBConfig();
  // A section that is entirely blank and disabled was never filled in: take the defaults, enabled.
  if (qb.BaseURL.empty() && qb.Username.empty() && qb.Password.empty() && qb.APIKey.empty() && !qb.Enabled)
    qb = defaults;
  if (qb.BaseURL.empty()) qb.BaseURL = defaults.BaseURL;
  if (qb.Username.empty()) qb.Username = defaults.Username;
  if (qb.Password.empty()) qb.Password = defaults.Password;
}

std::string configPathIn(const std::string& dataDir) { return dataDir + "\\config.json"; }

configStore::configStore(std::string dataDir, logLineFn log)
    : dataDir_(std::move(dataDir)),
      path_(configPathIn(dataDir_)),
      log_(std::move(log)),
      record_([this] { return load(); }, [this](const agentConfig& c) { return writeConfigFile(path_, c); }) {}

error configStore::ensure() { return record_.ensure(); }

result<agentConfig> configStore::get() { return record_.get(); }

result<agentConfig> configStore::update(const std::function<void(agentConfig&)>& change) {
  return record_.update(change);
}

// Runs under the record's lock, once per successful load (folder, read, decode, normalise, rewrite).
result<agentConfig> configStore::load() {
  if (auto err = platform::makeTrustedFolder(dataDir_)) return err;

  const auto loadStart = std::chrono::system_clock::now();
  agentConfig loaded;
  std::string adopted;
  auto content = readOrAdopt(
      path_, "config-", [](const std::string& text) { agentConfig c; return !json::decodeDocument(text, c, describeConfig); },
      adopted);
  if (!adopted.empty()) logLine(log_, "config.json was missing; restored it from " + adopted);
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
  if (auto err = writeConfigFile(path_, loaded)) return err;
  removeLeftovers(path_, "config-", loadStart);
  // What the media root is now: a root replaced later (a link put in its place) is refused.
  loaded.mediaRootIdentity = platform::identifyFolder(loaded.MediaRoot);
  if (!loaded.mediaRootIdentity->ok()) {
    // Not there yet (a drive that comes later, a folder made later): taken when first found.
    loaded.mediaRootLate = std::make_shared<lateMediaRoot>(loaded.MediaRoot, log_);
  }
  // The default media folder must be the agent's own, never one another user put there.
  if (const std::string why = platform::defaultMediaRootDistrust(loaded.MediaRoot); !why.empty()) {
    loaded.mediaRootIdentity = error("refusing " + loaded.MediaRoot + " as the media root: " + why);
    loaded.mediaRootLate.reset();
    logLine(log_, loaded.mediaRootIdentity->err().text());  // otherwise only each listing's 500 would say
  }
  return loaded;
}

}  // namespace haldo
