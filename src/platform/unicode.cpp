/*
 * Decodes and encodes UTF-8, and on top of that lower-cases and trims text by code point. Both
 * text functions walk forward with the decoder, whose result of 0 marks a malformed byte; the
 * caller must then step on by itself or it would loop forever. Lower-casing replaces such bytes,
 * while trimming keeps them.
 */
#include "platform/unicode.h"

namespace haldo::platform {

// The index i must be below s.size(), as the first byte is read unchecked. Later bytes are checked
// against the end, so a cut-off sequence returns 0 with out left at U+FFFD.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  const unsigned char c = b(i);
  out = 0xFFFD;
  if (c < 0x80) {
    out = c;
    return 1;
  }
  // Lead bytes C0 and C1 are left out because they could only spell ASCII in two bytes.
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    out = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return 2;
  }
  // The narrower second-byte ranges reject overlong forms after E0 and the surrogates D800 to DFFF
  // after ED.
  const bool three = (c == 0xE0 && cont(i + 1, 0xA0)) || (c >= 0xE1 && c <= 0xEC && cont(i + 1)) ||
                     (c == 0xED && cont(i + 1, 0x80, 0x9F)) || (c >= 0xEE && c <= 0xEF && cont(i + 1));
  if (three && cont(i + 2)) {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    out = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return 3;
  }
  // After F0 the lower bound rejects overlong forms; after F4 the upper bound stops at U+10FFFF.
  const bool four = (c == 0xF0 && cont(i + 1, 0x90)) || (c >= 0xF1 && c <= 0xF3 && cont(i + 1)) ||
                    (c == 0xF4 && cont(i + 1, 0x80, 0x8F));
  if (four && cont(i + 2) && cont(i + 3)) {
    out = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
          (b(i + 3) & 0x3F);
    return 4;
  }
  return 0;
}

// The value is not checked, so c must be at most 0x10FFFF. U+00E9 becomes C3 A9: 0xC0 | 3, then
// 0x80 | 0x29.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string toLowerUnicode(std::string_view s, char32_t (*lower)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c;
    const std::size_t n = decodeUtf8(s, i, c);
    if (n == 0) {
      // Each malformed byte becomes its own U+FFFD of three bytes, so the output can outgrow the
      // reserved size.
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
