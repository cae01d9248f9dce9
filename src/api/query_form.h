// The query string of a request decoded as an HTML form.
#pragma once

#include <string>
#include <string_view>

namespace haldo {

// The first value given for `key` in `rawQuery`, "" when absent. Pairs are separated by "&"; "+"
// is a space and "%XX" a byte. A pair that holds a ";" or whose key or value has a bad percent
// escape is ignored as a whole.
std::string formValue(std::string_view rawQuery, std::string_view key);

// Decodes one form component; false on a bad percent escape.
bool unescapeFormComponent(std::string_view in, std::string& out);

}  // namespace haldo
