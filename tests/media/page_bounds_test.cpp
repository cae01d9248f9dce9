// The page bounds read from the query's "limit" and "offset" values.
#include <gtest/gtest.h>

#include <limits>

#include "media/page_bounds.h"

namespace haldo {
namespace {

TEST(PageBounds, Limit) {
  const struct {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {"", 200},     {"0", 200},      {"-5", 200},   {"abc", 200},  {"5.0", 200},
      {" 7", 200},   {"7 ", 200},     {"0x10", 200}, {"1_000", 200}, {"+", 200},
      {"99999999999999999999", 200},  {"-99999999999999999999", 200},
      {"9223372036854775808", 200},   {"9223372036854775807", 1000},
      {"1", 1},      {"50", 50},      {"+7", 7},     {"007", 7},    {"1000", 1000},
      {"1001", 1000}, {"5000", 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLimit(c.value), c.want) << "'" << c.value << "'";
}

TEST(PageBounds, Offset) {
  const struct {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {"", 0},   {"-1", 0}, {"x", 0},   {"1.5", 0}, {"99999999999999999999", 0},
      {"0", 0},  {"200", 200}, {"+3", 3},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOffset(c.value), c.want) << "'" << c.value << "'";
}

TEST(PageBounds, Int64Range) {
  EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(parseInt64("-9223372036854775809").has_value());
  EXPECT_FALSE(parseInt64("").has_value());
  EXPECT_FALSE(parseInt64("-").has_value());
  EXPECT_FALSE(parseInt64("+-1").has_value());
}

}  // namespace
}  // namespace haldo
