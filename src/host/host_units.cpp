/*
 * Computes an unrounded percentage in doubles; percent(1, 4) gives 25, percent(5, 4) gives 125.
 */
#include "host/host_units.h"

namespace haldo {

double percent(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return 0;
  return static_cast<double>(numerator) / static_cast<double>(denominator) * 100;
}

}  // namespace haldo
