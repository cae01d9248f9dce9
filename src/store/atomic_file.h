// Atomic replacement of the agent's two JSON files: the whole record goes to a new temporary file in
// the target's folder, is forced to the device and renamed over the target, so that a reader (or the
// agent after a crash or power loss) finds either the complete old file or the complete new one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/json_text.h"
#include "base/error.h"
#include "store/agent_config.h"
#include "store/state_file.h"

namespace haldo {

// Writes `state` to `path` through a temporary "state-<n>.json"; the result has permission bits
// 0644. Does not create the folder and does not log.
error writeStateFile(const std::string& path, agentState state);

// Writes `cfg` to `path` through a temporary "config-<n>.json"; the result is owner-only (0600; on
// Windows an access list for the agent's account and the Administrators group). It holds the
// qBittorrent password.
error writeConfigFile(const std::string& path, agentConfig cfg);

// The calls that put the written temporary file in place. Tests swap in failing ones to reach the
// fallback's error paths.
struct replaceOps {
  std::function<error(const std::string& from, const std::string& to)> rename;
  std::function<error(const std::string& path)> remove;
  // A rename refused because the target is busy (Windows: another program holds it open, a virus
  // scanner or a backup reading it) usually goes through a moment later. Such a refusal is tried
  // again `busyRetries` times, with `pause` before each try, before the fallback removes the target.
  std::function<bool(const error&)> busy;
  std::function<void()> pause;
  int busyRetries = 0;
  static replaceOps system();
};

// The procedure behind both writers: `content` in the file layout (indented JSON and one line feed)
// replaces `path`. The temporary file is named `namePrefix`, a decimal number and ".json".
//
// When the rename over the target fails (after the retries above when the target was busy), the
// target is removed (clearing its read-only attribute, or
// removing an empty folder of that name) and the rename is tried once more; its result is returned.
// If that second rename fails after the target was removed, the temporary file holds the only copy
// of the new record and is left in place.
error replaceJSONFile(const std::string& path, std::string_view namePrefix, unsigned perm,
                      const json::value& content, const replaceOps& ops = replaceOps::system());

// The folder part of `path` (through its last backslash or slash), "." when it has none.
std::string folderOf(const std::string& path);

// `folder` and `name` joined with one backslash, unless `folder` already ends in a separator.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace haldo
