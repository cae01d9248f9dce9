#include <windows.h>

#include "platform/unicode.h"

namespace haldo::platform {

std::string toLowerUnicode(std::string_view s) {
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
    std::size_t n = decodeUtf8(s, i, c);
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    // One character at a time through the invariant lower-case table, so the mapping never changes
    // the length of the text in characters.
    wchar_t in[2], low[4];
    int len;
    if (c >= 0x10000) {
      in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      len = 2;
    } else {
      in[0] = static_cast<wchar_t>(c);
      len = 1;
    }
    const int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, len, low, 4, nullptr, nullptr, 0);
    if (got == len) {
      if (len == 1) {
        c = low[0];
      } else if (low[0] >= 0xD800 && low[0] < 0xDC00) {
        c = 0x10000 + ((char32_t(low[0]) - 0xD800) << 10) + (char32_t(low[1]) - 0xDC00);
      }
    }
    appendUtf8(out, c);
    i += n;
  }
  return out;
}

}  // namespace haldo::platform
