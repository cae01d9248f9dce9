// The configuration store: the agent's settings, loaded once from config.json (and rewritten in the
// canonical form) and saved back through update(). Also the defaults and their normalisation.
#pragma once

#include <functional>
#include <string>

#include "base/log_line.h"
#include "base/error.h"
#include "store/agent_config.h"
#include "store/saved_record.h"

namespace haldo {

class configStore {
 public:
  // `dataDir` holds config.json.
  explicit configStore(std::string dataDir, logLineFn log = nullptr);

  // Loads config.json (creating the data folder; the defaults when the file is missing) and rewrites it.
  error ensure();
  // A copy of the configuration, loading it first.
  result<agentConfig> get();
  // Applies `change` and saves config.json (see savedRecord::update).
  result<agentConfig> update(const std::function<void(agentConfig&)>& change);

  const std::string& path() const { return path_; }

 private:
  result<agentConfig> load();

  std::string dataDir_;
  std::string path_;
  logLineFn log_;
  savedRecord<agentConfig> record_;
};

// A new record with the defaults (new lists on every call). The media root is the platform's
// default (C:\HALDOMedia on Windows).
agentConfig defaultConfig();

// Fills in missing or unusable values in place: media root, depth, extensions (lower-cased) and the
// qBittorrent section. Never resets the whole record; takes no lock and does no input or output.
void normalizeConfig(agentConfig& cfg);

// The path of config.json in the data folder.
std::string configPathIn(const std::string& dataDir);

}  // namespace haldo
