#include <locale.h>
#include <wctype.h>

#include "platform/unicode.h"

namespace haldo::platform {

namespace {
locale_t utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}
}  // namespace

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
    if (locale_t loc = utf8Locale()) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    appendUtf8(out, c);
    i += n;
  }
  return out;
}

}  // namespace haldo::platform
