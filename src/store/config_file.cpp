#include "store/config_file.h"

namespace haldo {

json::value qbConfigJSON(const qbConfig& q) {
  std::vector<json::member> members = {
      {"enabled", q.Enabled},
      {"base_url", q.BaseURL},
      {"username", q.Username},
      {"password", q.Password},
  };
  // Only a saved key is written: without one the file stays as it always was.
  if (!q.APIKey.empty()) members.emplace_back("api_key", q.APIKey);
  return json::value::record(std::move(members));
}

json::value configJSON(const agentConfig& c) {
  return json::value::record({
      {"media_root", c.MediaRoot},
      {"scan", json::value::record({
                   {"max_depth", c.Scan.MaxDepth},
                   {"include_extensions", json::value::strings(c.Scan.IncludeExtensions)},
                   {"exclude_dirs", json::value::strings(c.Scan.ExcludeDirs)},
                   {"follow_symlinks", c.Scan.FollowSymlinks},
               })},
      {"qbittorrent", qbConfigJSON(c.QBittorrent)},
  });
}

void describeScan(json::objectBinder& b, configScan& s) {
  b.field("max_depth", s.MaxDepth)
      .field("include_extensions", s.IncludeExtensions)
      .field("exclude_dirs", s.ExcludeDirs)
      .field("follow_symlinks", s.FollowSymlinks);
}

void describeQBConfig(json::objectBinder& b, qbConfig& q) {
  b.field("enabled", q.Enabled)
      .field("base_url", q.BaseURL)
      .field("username", q.Username)
      .field("password", q.Password)
      .field("api_key", q.APIKey);
}

void describeConfig(json::objectBinder& b, agentConfig& c) {
  b.field("media_root", c.MediaRoot).section("scan", c.Scan, describeScan).section("qbittorrent", c.QBittorrent, describeQBConfig);
}

}  // namespace haldo
