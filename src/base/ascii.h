// ASCII character classes and letter case, for the protocol texts that are ASCII by definition
// (header names, URL schemes, host names, JSON field keys). Names shown to people are lower-cased
// with the Unicode mapping instead (platform/unicode.h).
#pragma once

#include <string>
#include <string_view>

namespace haldo {

constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "A".."Z" become "a".."z"; every other byte, UTF-8 ones included, stays.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// Equal once ASCII letters are lower-cased on both sides.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace haldo
