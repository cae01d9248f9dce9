#include "media/path_compare.h"

#include "base/win_path.h"
#include "platform/unicode.h"

namespace haldo::winpath {

namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  bool ascii = true;
  if (a.size() == b.size()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) {
        ascii = false;
        break;
      }
      if (upperAscii(static_cast<char>(x)) != upperAscii(static_cast<char>(y))) return false;
    }
    if (ascii) return true;
  } else {
    // Different lengths can still match when a case pair has UTF-8 forms of different lengths.
    for (char c : a)
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    for (char c : b)
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return false;
  }
  return platform::toLowerUnicode(a) == platform::toLowerUnicode(b);
}

std::optional<std::string> relPath(std::string_view basePath, std::string_view targetPath) {
  const std::size_t baseVolLen = volumeNameLen(basePath);
  const std::size_t targVolLen = volumeNameLen(targetPath);
  const std::string baseClean = cleanPath(basePath);
  const std::string targClean = cleanPath(targetPath);
  if (equalFold(targClean, baseClean)) return std::string(".");

  std::string_view base = std::string_view(baseClean).substr(baseVolLen);
  std::string_view targ = std::string_view(targClean).substr(targVolLen);
  if (base == ".") {
    base = {};
  } else if (base.empty() && baseVolLen > 2) {
    base = "\\";  // a bare network share: its paths are rooted at the share
  }
  const bool baseRooted = !base.empty() && base[0] == '\\';
  const bool targRooted = !targ.empty() && targ[0] == '\\';
  if (baseRooted != targRooted ||
      !equalFold(std::string_view(baseClean).substr(0, baseVolLen), std::string_view(targClean).substr(0, targVolLen)))
    return std::nullopt;

  // Find the first elements that differ.
  const std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '\\') ++bi;
    while (ti < tl && targ[ti] != '\\') ++ti;
    if (!equalFold(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  if (base.substr(b0, bi - b0) == "..") return std::nullopt;  // cannot climb out of a leading ".."
  if (b0 != bl) {
    // Base elements are left: go up out of each of them, then down into the rest of target.
    std::string out = "..";
    for (std::size_t i = b0; i < bl; ++i)
      if (base[i] == '\\') out += "\\..";
    if (t0 != tl) {
      out.push_back('\\');
      out += targ.substr(t0);
    }
    return out;
  }
  if (t0 >= tl) return std::string(".");
  return std::string(targ.substr(t0));
}

}  // namespace haldo::winpath
