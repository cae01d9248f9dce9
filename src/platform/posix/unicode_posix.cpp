/*
 * Lower-cases one code point by the C.UTF-8 rules, whatever the process locale; if that locale
 * cannot be made, the character returns unchanged.
 */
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

char32_t lowerCaseOf(char32_t c) {
  if (locale_t loc = utf8Locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
  return c;
}

}  // namespace haldo::platform
