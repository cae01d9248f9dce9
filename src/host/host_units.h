// Unit conversions of the host reply: whole megabytes and gigabytes (2^20 and 2^30 bytes,
// truncating) and percentages.
#pragma once

#include <cstdint>

namespace haldo {

// numerator / denominator * 100 in doubles; 0 when the denominator is 0. Neither rounded nor clamped.
double percent(std::uint64_t numerator, std::uint64_t denominator);

constexpr std::uint64_t wholeMegabytes(std::uint64_t bytes) { return bytes >> 20; }
constexpr std::uint64_t wholeGigabytes(std::uint64_t bytes) { return bytes >> 30; }

// Memory in use from whole megabytes: total - free, or 0 when more is free than installed.
constexpr std::uint64_t usedMegabytes(std::uint64_t totalMB, std::uint64_t freeMB) {
  return freeMB <= totalMB ? totalMB - freeMB : 0;
}

}  // namespace haldo
