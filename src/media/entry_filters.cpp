/*
 * Decides from an entry's name and kind whether it is kept. The constructor lower-cases the
 * configured lists once and each lookup lower-cases the name, so matching ignores case.
 */
#include "media/entry_filters.h"

#include "platform/unicode.h"

namespace haldo {

std::string_view extensionOf(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    // A dot in a parent folder doesn't count: "a.b/c" gives "".
    if (c == '/' || c == '\\') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

entryFilters::entryFilters(const agentConfig& cfg) : followSymlinks_(cfg.Scan.FollowSymlinks) {
  if (cfg.Scan.ExcludeDirs)
    for (const auto& d : *cfg.Scan.ExcludeDirs) excluded_.insert(platform::toLowerUnicode(d));
  for (const auto& e : cfg.Scan.IncludeExtensions) extensions_.insert(platform::toLowerUnicode(e));
}

bool entryFilters::excludedFolder(std::string_view name) const {
  return !excluded_.empty() && excluded_.count(platform::toLowerUnicode(name)) != 0;
}

bool entryFilters::extensionAllowed(std::string_view name) const {
  // With a non-empty list, a name without an extension looks up "" and passes only if the list
  // holds that.
  return extensions_.empty() || extensions_.count(platform::toLowerUnicode(extensionOf(name))) != 0;
}

bool entryFilters::keeps(std::string_view name, platform::entryKind kind) const {
  using platform::entryKind;
  if (kind == entryKind::folder) return !excludedFolder(name);
  // A followed link goes on to the extension check, never the folder exclusions.
  if (kind == entryKind::symlink && !followSymlinks_) return false;
  return extensionAllowed(name);
}

}  // namespace haldo
