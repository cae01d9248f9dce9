// The query string read as an HTML form, and the page bounds read from it.
#include <gtest/gtest.h>

#include <limits>

#include "media/page_bounds.h"
#include "media/query_form.h"

namespace haldo {
namespace {

// Pairs are split before they are decoded, so "%3B" yields a ";" inside a value while a bare ";"
// drops its whole pair. Keys are decoded too, which is why "pa%74h=x" answers for "path". A
// missing key and an empty value both give "".
TEST(FormValue, DecodesAndPicksTheFirstValue) {
  const struct {
    const char* query;
    const char* key;
    const char* want;
  } cases[] = {
      {"path=Movies&limit=50", "path", "Movies"},
      {"path=Movies&limit=50", "limit", "50"},
      {"limit=50", "path", ""},
      {"", "path", ""},
      {"path=a&path=b", "path", "a"},
      {"path=My+Films", "path", "My Films"},
      {"path=%2FMovies%2fSub", "path", "/Movies/Sub"},
      {"path=%C3%89t%C3%A9", "path", "\xC3\x89t\xC3\xA9"},
      {"path", "path", ""},
      {"path=", "path", ""},
      {"pa%74h=x", "path", "x"},
      {"a=1&&path=x", "path", "x"},
      {"path=a=b", "path", "a=b"},
      {"limit=%2B7", "limit", "+7"},
      {"limit=+7", "limit", " 7"},
      // A pair with a bad escape or a ";" is left out whole; a later good pair then counts.
      {"path=%zz&path=ok", "path", "ok"},
      {"path=%4", "path", ""},
      {"path=100%", "path", ""},
      {"pa%zzth=x&path=y", "path", "y"},
      {"path=a;b&path=c", "path", "c"},
      {"path=a;b", "path", ""},
      {"x=1;path=a", "path", ""},
      {"path=a%3Bb", "path", "a;b"},
  };
  for (const auto& c : cases) EXPECT_EQ(formValue(c.query, c.key), c.want) << c.query << " [" << c.key << "]";
}

// Text that is not a whole int64, and any number below 1, gives 200; larger numbers are capped at
// 1000. So 9223372036854775807 still parses and becomes 1000, while one more overflows and falls
// back to 200. The " 7" row is what formValue returns for "limit=+7".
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
  // The quotes keep a leading or trailing blank visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parseLimit(c.value), c.want) << "'" << c.value << "'";
}

// Unlike the limit, an offset has no upper cap: the largest int64 comes back unchanged. Negative,
// malformed or overflowing text gives 0.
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

// The lowest int64 has no positive counterpart, so parsing the digits as a positive int64 and then
// negating would lose it. A sign needs digits straight after it.
TEST(PageBounds, Int64Range) {
  EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(parseInt64("-9223372036854775809").has_value());
  EXPECT_FALSE(parseInt64("").has_value());
  EXPECT_FALSE(parseInt64("-").has_value());
  EXPECT_FALSE(parseInt64("+-1").has_value());
}

}  // namespace
}  // namespace haldo
