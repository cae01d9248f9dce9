// The log file with its rotation: once agent.log has grown past the limit it is renamed to
// agent.log.1 (agent.log.1 to agent.log.2 and so on, the oldest beyond `keep` dropped) and a new
// agent.log begins, so the log stays bounded while the agent runs for months.
//
// Any number of threads write at once: every line is one append of its own, which the file keeps
// whole whatever other threads append at the same time (platform/files.h). Only a rotation has the
// file to itself: it waits for the appends under way and holds the next ones back until the new file
// is open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace haldo {

struct logRotation {
  std::uint64_t limitBytes = std::uint64_t{10} << 20;  // 10 MiB
  int keep = 5;                                        // agent.log.1 .. agent.log.5
};

class logFile {
 public:
  // Opens `path` for appending (created if missing, never truncated); its present length counts
  // toward the limit.
  static result<std::unique_ptr<logFile>> open(std::string path, logRotation rule = {});

  logFile(const logFile&) = delete;
  logFile& operator=(const logFile&) = delete;

  // Appends one line in one write; once the file has passed the limit, rotates it. A failed rotation
  // leaves the writes going to the same file and is tried again after another tenth of the limit.
  error write(std::string_view line);

  // Renames the current file away and opens a new one at the same path. Rename errors of the older
  // files are ignored (a missing agent.log.3 is normal); the current file's own rename failing, or
  // the new file not opening, keeps the writes going to the file held now.
  error rotate();

  const std::string& path() const { return path_; }

 private:
  logFile() = default;
  error rotateAlone();  // rotate() with the file held alone
  std::string numbered(int n) const { return path_ + "." + std::to_string(n); }

  std::string path_;
  logRotation rule_;
  std::shared_mutex turns_;  // shared by the appends, held alone by a rotation
  platform::appendFile file_;
  std::atomic<std::uint64_t> size_{0};      // bytes in the file, as far as this process knows
  std::atomic<std::uint64_t> rotateAt_{0};  // the length past which the next rotation is tried
};

}  // namespace haldo
