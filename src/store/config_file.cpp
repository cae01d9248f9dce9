/*
 * Turns the settings into JSON records for writing and binds the same keys to the struct fields
 * for reading. The whole-file functions delegate the qBittorrent part to their section
 * counterparts. Each key is spelled once per direction and the two must agree: configStore::load
 * rewrites the file after reading it, so a key known only to the writer would lose its stored
 * value at the next load.
 */
#include "store/config_file.h"

namespace haldo {

json::value qbConfigJSON(const qbConfig& q) {
  return json::value::record({
      {"enabled", q.Enabled},
      {"base_url", q.BaseURL},
      {"username", q.Username},
      {"password", q.Password},
  });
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
  b.field("enabled", q.Enabled).field("base_url", q.BaseURL).field("username", q.Username).field("password", q.Password);
}

void describeConfig(json::objectBinder& b, agentConfig& c) {
  b.field("media_root", c.MediaRoot).section("scan", c.Scan, describeScan).section("qbittorrent", c.QBittorrent, describeQBConfig);
}

}  // namespace haldo
