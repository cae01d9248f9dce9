// HTML form encoding (application/x-www-form-urlencoded) with the keys in sorted order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace haldo {

// Letters, digits, "-", "_", "." and "~" stay; a space becomes "+"; every other byte becomes "%XX"
// with upper-case hexadecimal digits.
std::string formEscape(std::string_view s);

// "key=value" pairs joined with "&", sorted by key (byte order; pairs of equal keys keep their order).
std::string formBody(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace haldo
