#include "platform/unicode.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace haldo::platform {

std::string toLowerUnicode(std::string_view s, char32_t (*lower)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(lowerAscii(static_cast<char>(b)));
      ++i;
      continue;
    }
    char32_t c;
    const std::size_t n = decodeUtf8(s, i, c);
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    appendUtf8(out, lower(c));
    i += n;
  }
  return out;
}

std::string toLowerUnicode(std::string_view s) { return toLowerUnicode(s, lowerCaseOf); }

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero-width space U+200B does not count as a space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimUnicodeSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t c;
    const std::size_t n = decodeUtf8(s, start, c);
    if (n == 0 || !isUnicodeSpace(c)) break;
    start += n;
  }
  // The tail is found by walking forward, as sequences decode from their lead byte; end moves past
  // each character that is not a space. For " a b " start is 1 and end goes from 2 to 4, giving "a
  // b". Text of spaces alone leaves end at start and gives an empty string.
  std::size_t end = start;
  std::size_t i = start;
  while (i < s.size()) {
    char32_t c;
    std::size_t n = decodeUtf8(s, i, c);
    // A malformed byte counts as one character that is not a space, so it survives at either edge.
    if (n == 0) n = 1;
    i += n;
    if (!isUnicodeSpace(c) || c == 0xFFFD) end = i;
  }
  return std::string(s.substr(start, end - start));
}

}  // namespace haldo::platform
