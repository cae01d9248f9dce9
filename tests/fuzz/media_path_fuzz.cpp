// The Windows path rules and the confinement of a requested folder to the media root.
//
// The input is a media root and a requested path separated by the first NUL byte (without one, the
// whole input is the requested path under a fixed root). Invariants:
// - cleaning is idempotent, keeps the volume, and never leaves "." or (past the root) ".." elements;
// - joining gives a clean path; a relative path from a folder to itself is ".";
// - a resolved folder never leads outside the root: its volume is the root's, its elements begin
//   with the root's elements (byte for byte) and the rest holds no "." or
//   ".." element; its relative path is those remaining elements joined with "/", and resolving
//   that relative path again gives the same folder (names with ":" aside, which Windows forbids).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "media/media_path.h"
#include "base/win_path.h"
#include "media/path_compare.h"

namespace {

using namespace haldo;
using haldo::fuzz::check;

// The elements after the volume, split at either separator, empty ones dropped.
std::vector<std::string_view> elementsOf(std::string_view path) {
  path.remove_prefix(winpath::volumeNameLen(path));
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && winpath::isSeparator(path[i])) ++i;
    std::size_t j = i;
    while (j < path.size() && !winpath::isSeparator(path[j])) ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string detail(std::string_view root, std::string_view sub, std::string_view got) {
  return "root=[" + std::string(root) + "] sub=[" + std::string(sub) + "] got=[" + std::string(got) + "]";
}

// Two texts whose cleaning is not stable, both as the volume rules have it:
// - a bare "\??\x" device volume: nothing follows it, so "." is appended and becomes part of its
//   last element ("\??\x.");
// - a rooted path whose first element begins with ":" ("\..\:x" gives "\:x"): the volume rules do
//   not check the drive letter, so the result reads as the "drive" "\:". It stays under the root.
// A path that is nothing but a device volume ("\??", "\??\x") cleans to itself plus "." and so on
// each time, by the cleaning rules; a relative path can also clean down to one ("\??x\..\??").
bool bareDevice(std::string_view p) {
  const std::size_t vol = winpath::volumeNameLen(p);
  return vol == p.size() && p.size() >= 3 && !winpath::isSeparator(p[1]);
}

bool unstableClean(std::string_view p, const std::string& c) {
  const bool separatorDrive = c.size() >= 2 && winpath::isSeparator(c[0]) && c[1] == ':';
  return bareDevice(p) || bareDevice(c) || separatorDrive;
}

void checkClean(std::string_view p) {
  const std::string c = winpath::cleanPath(p);
  check(!c.empty(), "a cleaned path is never empty", p);
  const std::size_t vol = winpath::volumeNameLen(p);
  check(c.find('/') == std::string::npos, "a cleaned path uses backslashes only", p);
  if (unstableClean(p, c)) return;
  check(winpath::cleanPath(c) == c, "cleaning is idempotent", p);
  check(winpath::volumeNameLen(c) == vol, "cleaning keeps the volume", p);
  const bool rooted = winpath::isAbs(p) || (p.size() > vol && winpath::isSeparator(p[vol]));
  const auto elems = elementsOf(c);
  bool leading = true;  // ".." may only lead a relative path
  for (std::size_t i = 0; i < elems.size(); ++i) {
    const auto e = elems[i];
    // "." alone stands for an empty path ("C:" gives "C:."); a leading "." keeps a relative path
    // from reading as a drive or device path (".\c:", "\.\??\c:").
    if (e == "." && i == 0 &&
        (elems.size() == 1 || elems[1].find(':') != std::string_view::npos || elems[1].substr(0, 2) == "??"))
      continue;
    check(e != ".", "no '.' element after cleaning", p);
    if (e == "..") {
      check(!rooted && leading, "'..' only at the start of a relative path", p);
    } else {
      leading = false;
    }
  }
  check(winpath::relPath(c, c) == std::string("."), "relative path from a folder to itself", p);
  (void)winpath::baseName(p);
}

void checkResolve(std::string_view root, std::string_view sub) {
  const auto r = resolveMediaPath(root, sub);
  if (!r.ok()) return;
  const std::string& full = r->full;
  const std::string d = detail(root, sub, full + " | " + r->rel);

  check(winpath::cleanPath(full) == full, "a resolved folder is clean", d);
  // The root as the agent compares it: cleaned (a root can itself be one of the unstable texts).
  const std::string cleanRoot = winpath::cleanPath(root);
  const std::size_t rootVol = winpath::volumeNameLen(cleanRoot);
  check(winpath::volumeNameLen(full) == rootVol, "a resolved folder keeps the root's volume", d);
  check(std::string_view(full).substr(0, rootVol) == std::string_view(cleanRoot).substr(0, rootVol),
        "a resolved folder is on the root's volume", d);

  // A leading "." names no folder: it is a relative path's stand-in for empty, or its guard in
  // front of a name with a ":" (".\c:").
  const auto named = [](std::vector<std::string_view> elems) {
    if (!elems.empty() && elems[0] == ".") elems.erase(elems.begin());
    return elems;
  };
  const auto rootElems = named(elementsOf(cleanRoot));
  const auto fullElems = named(elementsOf(full));
  check(fullElems.size() >= rootElems.size(), "a resolved folder is not above the root", d);
  std::size_t k = 0;
  for (; k < rootElems.size(); ++k)
    // Byte for byte: a name that merely folds to the root's is another folder (on Windows too, for
    // folds the file system does not make, such as the Kelvin sign for "K").
    check(fullElems[k] == rootElems[k], "a resolved folder lies under the root, spelt as the root", d);
  std::string rel;
  for (; k < fullElems.size(); ++k) {
    check(fullElems[k] != "." && fullElems[k] != "..", "no '.' or '..' below the root", d);
    if (!rel.empty()) rel.push_back('/');
    rel.append(fullElems[k]);
  }
  // Under a relative root, the guard in front of a name with a ":" stays in the relative path.
  check(r->rel == rel || r->rel == "./" + rel, "the relative path names the elements below the root", d);

  // A relative path holding ":" may read as a drive-relative path ("c:" is "c:."): Windows names
  // never hold one, so only the others must lead back to the same folder.
  // The same goes for a root ending in ":", which joins without a separator, and for a root that is
  // a bare volume such as a share-less "\\host\", where a joined "." reads as the share's name.
  if (r->rel.find(':') != std::string::npos || (!root.empty() && root.back() == ':') ||
      winpath::volumeNameLen(root) == root.size())
    return;
  // The same folder, that is: the same volume and elements, though the harmless "\." guard of a
  // name that begins with "??" may come and go.
  const auto again = resolveMediaPath(root, r->rel);
  check(again.ok(), "resolving the relative path again", d);
  check(again->full.substr(0, rootVol) == full.substr(0, rootVol) && named(elementsOf(again->full)) == fullElems,
        "the relative path leads back to the same folder", d + " | again " + again->full);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string_view root = nul == std::string_view::npos ? std::string_view("C:\\HALDOMedia") : in.substr(0, nul);
  const std::string_view sub = nul == std::string_view::npos ? in : in.substr(nul + 1);

  checkClean(root);
  checkClean(sub);
  const std::string joined = winpath::joinPath(root, sub);
  check(joined.empty() || unstableClean(joined, joined) || winpath::cleanPath(joined) == joined,
        "a joined path is clean", joined);
  (void)winpath::relPath(root, sub);
  (void)winpath::isAbs(sub);

  checkResolve(root, sub);
  return 0;
}
