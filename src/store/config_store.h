// Defaults and normalisation of the configuration; the store itself (ensureConfig, getConfig) is
// part of `program`.
#pragma once

#include <string>

#include "store/agent_config.h"

namespace haldo {

// A new record with the defaults (new lists on every call). The media root is the platform's
// default (C:\HALDOMedia on Windows).
agentConfig defaultConfig();

// Fills in missing or unusable values in place: media root, depth, extensions (lower-cased) and the
// qBittorrent section. Never resets the whole record; takes no lock and does no input or output.
void normalizeConfig(agentConfig& cfg);

// The path of config.json in the data folder.
std::string configPathIn(const std::string& dataDir);

}  // namespace haldo
