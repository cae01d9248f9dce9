#include <windows.h>

#include "platform/unicode.h"

namespace haldo::platform {

// One character at a time through the invariant lower-case table, so the mapping never changes the
// length of the text in characters.
char32_t lowerCaseOf(char32_t c) {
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
  if (got != len) return c;
  if (len == 1) return low[0];
  if (low[0] >= 0xD800 && low[0] < 0xDC00) return 0x10000 + ((char32_t(low[0]) - 0xD800) << 10) + (char32_t(low[1]) - 0xDC00);
  return c;
}

}  // namespace haldo::platform
