#include "media/media_path.h"

#include <algorithm>
#include <vector>

#include "base/win_path.h"
#include "media/path_compare.h"

namespace haldo {

namespace {

// The elements of a cleaned path after its volume. A leading "." names no folder: it stands for an
// empty relative path, or guards a first name that holds a ":" (".\c:").
std::vector<std::string_view> namedElements(std::string_view cleaned) {
  cleaned.remove_prefix(winpath::volumeNameLen(cleaned));
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < cleaned.size()) {
    while (i < cleaned.size() && winpath::isSeparator(cleaned[i])) ++i;
    std::size_t j = i;
    while (j < cleaned.size() && !winpath::isSeparator(cleaned[j])) ++j;
    if (j > i) out.push_back(cleaned.substr(i, j - i));
    i = j;
  }
  if (!out.empty() && out.front() == ".") out.erase(out.begin());
  return out;
}

// Whether `full` is the root or lies below it with the root's own text, byte for byte: the same
// volume, then every element of the root.
bool keepsRootText(std::string_view cleanRoot, std::string_view full) {
  const std::size_t vol = winpath::volumeNameLen(cleanRoot);
  if (winpath::volumeNameLen(full) != vol || full.substr(0, vol) != cleanRoot.substr(0, vol)) return false;
  const auto rootElems = namedElements(cleanRoot);
  const auto fullElems = namedElements(full);
  return fullElems.size() >= rootElems.size() && std::equal(rootElems.begin(), rootElems.end(), fullElems.begin());
}

}  // namespace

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
  // The relative path compares names without regard to case, as Windows does; so a request that
  // climbs out of the root and back in could name another folder whose name merely folds to the
  // root's: any other letter case on the POSIX stand-in, or on Windows a name the file system tells
  // apart ("\u212Aids", with the Kelvin sign, for "Kids"). The climb hides behind a drive-relative
  // start, which the two-dot test above does not see: under C:\Movies\Kids, "b:x\..\..\..\..\KIDS"
  // cleans to "b:..\..\..\KIDS" and joins to C:\Movies\KIDS. The folder must keep the root's own text.
  if (!keepsRootText(winpath::cleanPath(root), out.full)) return error("invalid path");
  if (*rel == ".") rel->clear();
  // Each name below the root must be one that Windows opens as that name in its folder: not a
  // device ("COM1" would open a serial port), nor one it changes ("Movies." would list Movies).
  // The rule is on the text, so both builds refuse the same requests.
  for (std::size_t at = 0; at < rel->size();) {
    const std::size_t end = std::min(rel->find_first_of("\\/", at), rel->size());
    if (winpath::isReservedName(std::string_view(*rel).substr(at, end - at))) return error("invalid path");
    at = end + 1;
  }
  for (char& c : *rel)
    if (c == '\\') c = '/';
  out.rel = std::move(*rel);
  return out;
}

mediaRootCheck mediaRootOf(const agentConfig& cfg) {
  mediaRootCheck out;
  if (cfg.mediaRootLate) {
    // Missing at load: the identity is taken when the root is first found; until then the root is
    // as unavailable as one that is missing at the request.
    auto found = cfg.mediaRootLate->identity();
    if (found.ok()) {
      out.identity = *found;
    } else {
      out.err = found.err();
    }
    return out;
  }
  if (!cfg.mediaRootIdentity) return out;
  if (!cfg.mediaRootIdentity->ok()) {
    out.err = error::wrap("media root unavailable when the configuration was loaded: ", cfg.mediaRootIdentity->err());
    return out;
  }
  out.identity = &cfg.mediaRootIdentity->value();
  return out;
}

}  // namespace haldo
