// The query string of a request decoded as an HTML form.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace haldo {

// The first value given for `key` in `rawQuery`, "" when absent. Pairs are separated by "&"; "+"
// is a space and "%XX" a byte. A pair that holds a ";" or whose key or value has a bad percent
// escape is ignored as a whole.
std::string formValue(std::string_view rawQuery, std::string_view key);

// formValue for each of `keys`, in their order, read in one pass over the query.
std::vector<std::string> formValues(std::string_view rawQuery, std::initializer_list<std::string_view> keys);

// Decodes one form component; false on a bad percent escape.
bool unescapeFormComponent(std::string_view in, std::string& out);

}  // namespace haldo
