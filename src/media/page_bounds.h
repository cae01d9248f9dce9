// The "limit" and "offset" query values of a listing. Neither ever fails: bad input takes the default.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace haldo {

// A base-10 64-bit signed integer: one optional "+" or "-", then digits only; nullopt when the text
// is anything else or out of range.
std::optional<std::int64_t> parseInt64(std::string_view text);

// 200 when empty, unreadable or not positive; at most 1000.
std::int64_t parseLimit(std::string_view value);

// 0 when empty, unreadable or negative; no upper bound.
std::int64_t parseOffset(std::string_view value);

}  // namespace haldo
