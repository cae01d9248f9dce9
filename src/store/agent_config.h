// The agent's settings, kept in config.json.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/folder_identity.h"
#include "store/late_media_root.h"

namespace haldo {

struct configScan {
  std::int64_t MaxDepth = 0;                                // "max_depth"
  std::vector<std::string> IncludeExtensions;               // "include_extensions", lower case, with dot
  std::optional<std::vector<std::string>> ExcludeDirs;      // "exclude_dirs"; absent is written as null
  bool FollowSymlinks = false;                              // "follow_symlinks"
};

struct qbConfig {
  bool Enabled = false;   // "enabled"
  std::string BaseURL;    // "base_url"
  std::string Username;   // "username"
  std::string Password;   // "password" (kept in plain text; the file is owner-only)
  // "api_key": a Web UI API key (qBittorrent 5.2 and later), sent as "Authorization: Bearer"; with
  // one, the agent never logs in and the user name and password are not used. Kept like the password;
  // "" when there is none, and then absent from config.json and from every reply.
  std::string APIKey;
};

struct agentConfig {
  std::string MediaRoot;  // "media_root"
  configScan Scan;        // "scan"
  qbConfig QBittorrent;   // "qbittorrent"

  // Not in the file: the folder the media root led to when the configuration was loaded (links
  // followed), or why it could not be read then. Listing and scan refuse a root that is now
  // another object. Unset in a record made by hand: the root is then taken as it is found.
  std::optional<result<platform::folderIdentity>> mediaRootIdentity;
  // Not in the file: set instead when the media root was not there at load; its identity is taken
  // when it is first found (shared by every copy of this load).
  std::shared_ptr<lateMediaRoot> mediaRootLate;
};

}  // namespace haldo
