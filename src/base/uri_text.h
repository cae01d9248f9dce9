// The pieces of URI syntax the agent reads and writes itself: percent-decoding and -encoding, and
// the scheme at the start of a URL.
#pragma once

#include <string>
#include <string_view>

namespace haldo {

enum class plusSign { kept, space };

// Decodes `in` into `out` (replacing its content): "%XX" (two hexadecimal digits, either case)
// becomes the byte XX. A "%" not followed by two hexadecimal digits fails the whole text: false,
// and `out` holds nothing of use. With plusSign::space, as in an HTML form's query, "+" stands for
// a space; in a path it is kept.
bool percentDecode(std::string_view in, std::string& out, plusSign plus);

// Encodes `in`: letters, digits, "-", "_", "." and "~" stay, and so do the bytes of `alsoKept`;
// every other byte becomes "%XX" with upper-case hexadecimal digits. With plusSign::space, as in an
// HTML form, a space becomes "+" (and a "+" of `in` is encoded, unless `alsoKept` holds it).
std::string percentEncode(std::string_view in, std::string_view alsoKept, plusSign plus);

// The URL's scheme as written: a letter, then letters, digits, "+", "-" or ".", up to the first
// ":". Empty when the URL does not start with one ("127.0.0.1:8080", "/a:b", "//host/").
std::string_view urlScheme(std::string_view url);

}  // namespace haldo
