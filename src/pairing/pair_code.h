// The short-lived, human-readable pairing code.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/random.h"

namespace haldo {

// The 31 code characters: capital letters without I and O, digits 2 to 7 and 9.
inline constexpr std::string_view pairCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ2345679";

// How long a code stays valid after its start request.
inline constexpr std::chrono::seconds pairCodeLifetime{300};

// Six characters drawn independently and uniformly from the alphabet by the strong random source, in
// the form XXXX-XX. Fails only when the source fails, and then returns no code.
result<std::string> generatePairCode();
result<std::string> generatePairCode(const platform::randomSource& random);

}  // namespace haldo
