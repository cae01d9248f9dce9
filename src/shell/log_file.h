// The log file with its rotation: once agent.log has grown past the limit it is renamed to
// agent.log.1 (agent.log.1 to agent.log.2 and so on, the oldest beyond `keep` dropped) and a new
// agent.log begins, so the log stays bounded while the agent runs for months.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/append_file.h"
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
  static result<logFile> open(std::string path, logRotation rule = {});

  // Appends one line in one write; once the file has passed the limit, rotates it. A failed rotation
  // leaves the writes going to the same file and is tried again after another tenth of the limit.
  // A line that cannot be written whole (a full volume) is lost, or cut short when the system took
  // only its first part: the next write then first ends the cut line with "...[cut short]", so that it
  // is never glued to the next, and the first write that goes through after such a loss says, once,
  // in a dated line of its own, how many lines were lost and why, before its own line.
  error write(std::string_view line);

  // Renames the current file away and opens a new one at the same path. Rename errors of the older
  // files are ignored (a missing agent.log.3 is normal); the current file's own rename failing, or
  // the new file not opening, keeps the writes going to the file held now.
  error rotate();

  const std::string& path() const { return path_; }

 private:
  std::string numbered(int n) const { return path_ + "." + std::to_string(n); }

  std::string path_;
  logRotation rule_;
  platform::appendFile file_;
  std::uint64_t size_ = 0;       // bytes in the file, as far as this process knows
  std::uint64_t rotateAt_ = 0;   // the length past which the next rotation is tried
  bool cut_ = false;             // the file ends with the first part of a line
  std::uint64_t lost_ = 0;       // lines not written whole since the last whole write
  std::string lostReason_;       // the error of the last of them
};

}  // namespace haldo
