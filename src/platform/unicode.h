// Unicode text helpers that need the platform's character tables.
#pragma once

#include <string>
#include <string_view>

namespace haldo::platform {

// Lower-cases every character with the Unicode simple lower-case mapping. Bytes that are not valid
// UTF-8 become U+FFFD.
std::string toLowerUnicode(std::string_view utf8);

// The same loop with the mapping of characters above U+007F given: ASCII letters are lowered here,
// every other character goes through `lower`. toLowerUnicode passes lowerCaseOf.
std::string toLowerUnicode(std::string_view utf8, char32_t (*lower)(char32_t));

// The system's simple lower-case mapping of one character (each OS's own tables).
char32_t lowerCaseOf(char32_t c);

// True for Unicode white space (space, tab, line breaks, no-break space, the U+2000 spaces, ...).
bool isUnicodeSpace(char32_t c);

// Strips Unicode white space from both ends.
std::string trimUnicodeSpace(std::string_view utf8);

}  // namespace haldo::platform
