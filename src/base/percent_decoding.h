// The one percent-decoder: "%XX" (two hexadecimal digits, either case) becomes the byte XX.
#pragma once

#include <string>
#include <string_view>

namespace haldo {

enum class plusSign { kept, space };

// Decodes `in` into `out` (replacing its content). A "%" not followed by two hexadecimal digits
// fails the whole text: false, and `out` holds nothing of use. With plusSign::space, as in an HTML
// form's query, "+" stands for a space; in a path it is kept.
bool percentDecode(std::string_view in, std::string& out, plusSign plus);

}  // namespace haldo
