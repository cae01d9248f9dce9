/*
 * Decodes percent escapes in one pass, leaving the choice about "+" to the caller.
 */
#include "base/percent_decoding.h"

namespace haldo {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool percentDecode(std::string_view in, std::string& out, plusSign plus) {
  // Cleared before reading, so `in` must not be a view of `out`.
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+' && plus == plusSign::space) {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips both digits, so decoded output is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace haldo
