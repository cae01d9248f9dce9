#pragma once
// The form of a pairing code, "XXXX-XX" with each X from the code alphabet, checked by hand rather
// than with std::regex (which costs about three seconds of compile time in each file that uses it).

#include <string_view>

namespace haldo {

// Spelled out here rather than taken from the source, so that a change to it shows in the tests:
// upper-case letters and digits without I, O, 0, 1 and 8.
inline constexpr std::string_view pairCodeCharacters = "ABCDEFGHJKLMNPQRSTUVWXYZ2345679";

inline bool hasPairCodeForm(std::string_view code) {
  if (code.size() != 7 || code[4] != '-') return false;
  const auto fromAlphabet = [](std::string_view part) {
    return part.find_first_not_of(pairCodeCharacters) == std::string_view::npos;
  };
  return fromAlphabet(code.substr(0, 4)) && fromAlphabet(code.substr(5));
}

}  // namespace haldo
