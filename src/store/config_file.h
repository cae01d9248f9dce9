// How agentConfig maps to config.json: the member order for writing and the keys for reading.
#pragma once

#include "json/json_text.h"
#include "store/agent_config.h"
#include "json/json_read.h"

namespace haldo {

// media_root; scan {max_depth, include_extensions, exclude_dirs, follow_symlinks}; qbittorrent
// {enabled, base_url, username, password}. An absent exclude_dirs is written as null, an empty one as [].
json::value configJSON(const agentConfig& c);
json::value qbConfigJSON(const qbConfig& q);

// The keys of config.json and of its two sections, for json::decodeDocument.
void describeConfig(json::objectBinder& b, agentConfig& c);
void describeScan(json::objectBinder& b, configScan& s);
void describeQBConfig(json::objectBinder& b, qbConfig& q);

}  // namespace haldo
