// UTF-8 decoding and encoding, strict: overlong forms, surrogates, code points above U+10FFFF and
// cut sequences are not characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace haldo {

// Decodes the character at s[i] (i < s.size()): returns its length in bytes, or 0 when the bytes
// there are not a well-formed character; `out` is then U+FFFD.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& out);

// The length of the well-formed character at s[i], or 0 (decodeUtf8 without the code point).
inline std::size_t utf8Length(std::string_view s, std::size_t i) {
  char32_t ignored;
  return decodeUtf8(s, i, ignored);
}

void appendUtf8(std::string& out, char32_t c);

// True when every byte of `s` belongs to a well-formed character.
bool isValidUtf8(std::string_view s);

// `s` with every byte that does not belong to a well-formed character replaced by U+FFFD.
std::string validUtf8(std::string_view s);

}  // namespace haldo
