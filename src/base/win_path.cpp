#include "base/win_path.h"

namespace haldo::winpath {

namespace {

std::string fromSlash(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when `s` begins with `prefix` (separators match either separator, letters match in any
// case) and the prefix is followed by the end or a separator.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSeparator(prefix[i])) {
      if (!isSeparator(s[i])) return false;
    } else if (upperAscii(prefix[i]) != upperAscii(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || isSeparator(s[prefix.size()]);
}

// A network volume runs from `start` (the host) to the separator after the share.
std::size_t uncLen(std::string_view path, std::size_t start) {
  int count = 0;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (isSeparator(path[i]) && ++count == 2) return i;
  }
  return path.size();
}

}  // namespace

std::size_t volumeNameLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;  // drive letter (not checked to be A-Z)
  if (path.empty() || !isSeparator(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLen(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    // Local device path: the element after the prefix belongs to the volume.
    if (path.size() == 3) return 3;
    const std::string_view rest = path.substr(4);
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (isSeparator(rest[i])) return 4 + i;
    return path.size();
  }
  if (path.size() >= 2 && isSeparator(path[1])) return uncLen(path, 2);
  return 0;
}

bool isAbs(std::string_view path) {
  const std::size_t vol = volumeNameLen(path);
  if (vol == 0) return false;
  if (isSeparator(path[0]) && isSeparator(path[1])) return true;
  return path.size() > vol && isSeparator(path[vol]);
}

std::string cleanPath(std::string_view original) {
  const std::size_t volLen = volumeNameLen(original);
  const std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSeparator(original[0]) && isSeparator(original[1])) return fromSlash(original);
    return fromSlash(original) + ".";
  }
  const bool rooted = isSeparator(path[0]);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0, dotdot = 0;  // dotdot: where ".." must stop (the root, or after leading ".." elements)
  if (rooted) {
    out.push_back('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      while (r < n && !isSeparator(path[r])) out.push_back(path[r++]);
    }
  }
  if (out.empty()) out.push_back('.');

  // Dropping elements must not turn a relative path into a drive path ("a\..\c:" is not "c:") or a
  // device path ("\a\..\?\?\c:\x" is not "\?\?\c:\x"). A text that came through unchanged is left alone.
  const bool changed = path.substr(0, out.size()) != out;
  if (volLen == 0 && changed) {
    for (char c : out) {
      if (c == '\\') break;
      if (c == ':') {
        out = ".\\" + out;
        break;
      }
    }
    if (out.size() >= 3 && out[0] == '\\' && out[1] == '?' && out[2] == '?') out = "\\." + out;
  }
  return fromSlash(original.substr(0, volLen)) + out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  const char last = a.back();
  if (isSeparator(last)) {
    // No doubled separator: that would turn "\" + "\host" into a network path.
    while (!b.empty() && isSeparator(b.front())) b.remove_prefix(1);
    if (joined.size() == 1 && b.substr(0, 2) == "??" && (b.size() == 2 || isSeparator(b[2]))) joined += ".\\";
  } else if (last != ':') {
    joined.push_back('\\');
  }
  joined += b;
  return cleanPath(joined);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLen(path));
  std::size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return "\\";
  return std::string(path);
}

bool isReservedName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find(':') != std::string_view::npos) return true;
  if (name.back() == '.' || name.back() == ' ') return true;
  // The device name is what comes before the first dot, spaces at its end left out.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == device) return true;
  if (upper.size() < 4) return false;
  const std::string_view prefix = std::string_view(upper).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace haldo::winpath
