// The cryptographically strong random source of the platform (getrandom on Linux, BCryptGenRandom
// on Windows).
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace haldo::platform {

// Fills `out` with `n` random bytes, or returns the source's error.
error randomBytes(void* out, std::size_t n);

// A source of random bytes with the signature of randomBytes; tests pass failing or fixed ones.
using randomSource = std::function<error(void* out, std::size_t n)>;

}  // namespace haldo::platform
