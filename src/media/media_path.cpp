#include "media/media_path.h"

#include "platform/win_path.h"

namespace haldo {

result<mediaPath> resolveMediaPath(std::string_view root, std::string_view subPath) {
  if (subPath.empty()) subPath = ".";
  // One leading "/" and then one leading "\" are taken as "from the media root"; nothing more, so
  // "//x" stays "/x" and "///x" stays a network path.
  if (!subPath.empty() && subPath.front() == '/') subPath.remove_prefix(1);
  if (!subPath.empty() && subPath.front() == '\\') subPath.remove_prefix(1);
  if (winpath::isAbs(subPath)) return error("absolute paths not allowed");

  const std::string clean = winpath::cleanPath(subPath);
  // A character test, not an element test: "..foo" and "..." are refused too.
  if (clean.size() >= 2 && clean[0] == '.' && clean[1] == '.') return error("invalid path");

  mediaPath out;
  out.full = winpath::joinPath(root, clean);
  auto rel = winpath::relPath(root, out.full);
  if (!rel || (rel->size() >= 2 && (*rel)[0] == '.' && (*rel)[1] == '.')) return error("invalid path");
  if (*rel == ".") rel->clear();
  for (char& c : *rel)
    if (c == '\\') c = '/';
  out.rel = std::move(*rel);
  return out;
}

}  // namespace haldo
