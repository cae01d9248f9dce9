// The entry filters shared by the listing and the scan, built afresh from a configuration copy.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/dirs.h"
#include "store/agent_config.h"

namespace haldo {

// The characters from the last "." of the name to its end; "" when there is no dot before a
// separator or the start ("Film.MKV" -> ".MKV", "archive.tar.gz" -> ".gz", "README" -> "").
std::string_view extensionOf(std::string_view name);

class entryFilters {
 public:
  explicit entryFilters(const agentConfig& cfg);

  // A folder whose name, lower-cased, is on the exclusion list.
  bool excludedFolder(std::string_view name) const;
  // True when the extension list is empty or holds the name's lower-cased extension.
  bool extensionAllowed(std::string_view name) const;
  bool followSymlinks() const { return followSymlinks_; }

  // The three rules in order: excluded folder, link (unless links are followed), extension (never
  // for folders). True when the entry is kept.
  bool keeps(std::string_view name, platform::entryKind kind) const;

 private:
  std::set<std::string, std::less<>> excluded_;
  std::set<std::string, std::less<>> extensions_;
  bool followSymlinks_ = false;
};

}  // namespace haldo
