#include "base/time_text.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

// The largest unit reached decides the form: 999999 ns stays in microseconds and 1000000 ns
// becomes 1ms. From one minute on, smaller units are written even when zero, as in 1h0m0s.
// INT64_MIN needs care because its magnitude does not fit in a signed 64-bit integer.
TEST(DurationText, ExactDigitsWithoutRounding) {
  struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {850, "850ns"},
      {999, "999ns"},
      {1000, "1\xc2\xb5s"},
      {15200, "15.2\xc2\xb5s"},
      {999999, "999.999\xc2\xb5s"},
      {1000000, "1ms"},
      {1234567, "1.234567ms"},
      {1204500, "1.2045ms"},
      {20000000, "20ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {2500000000, "2.5s"},
      {1000000001, "1.000000001s"},
      {60000000000, "1m0s"},
      {60250000000, "1m0.25s"},
      {3600000000000, "1h0m0s"},
      {3661000000001, "1h1m1.000000001s"},
      {-1500, "-1.5\xc2\xb5s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(haldo::durationText(c.ns), c.text) << c.ns;
}

TEST(Timestamps, UtcWholeSecondsWithZ) {
  struct {
    std::int64_t unixSeconds;
    std::int64_t extraNanos;
    const char* text;
  } cases[] = {
      {1714552200, 0, "2024-05-01T08:30:00Z"},
      {1714552200, 999999999, "2024-05-01T08:30:00Z"},  // the fraction is dropped
      {0, 0, "1970-01-01T00:00:00Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {4102444799, 0, "2099-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    // The cast is needed because the tick of system_clock differs between platforms and may be
    // coarser than a nanosecond. Truncating 999999999 ns to such a tick still leaves it within the
    // same second.
    const haldo::wallTime t{duration_cast<system_clock::duration>(seconds(c.unixSeconds) + nanoseconds(c.extraNanos))};
    EXPECT_EQ(haldo::formatTimestamp(t), c.text) << c.unixSeconds;
  }
}

TEST(Timestamps, UnixTimesBeyondTheSpanHoldToItsEnds) {
  // A file's time can lie anywhere in 64 bits (a FILETIME reaches the year 30828); the nanosecond
  // count of a time point cannot, so a time beyond the span becomes its first or last second.
  const char* const last = "2262-04-11T23:47:15Z";
  const char* const first = "1677-09-21T00:12:45Z";
  struct {
    std::int64_t seconds;
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {1714552200, 999999999, "2024-05-01T08:30:00Z"},
      {-1, 500000000, "1969-12-31T23:59:59Z"},
      {9223372035, 999999999, last},        // the last second the span holds, with its fraction
      {9223372036, 0, last},                // the span's own last, partial second
      {32503680000, 0, last},               // 3000-01-01
      {910692730085, 477580700, last},      // the largest FILETIME, 30828-09-14
      {INT64_MAX, 999999999, last},
      {-9223372035, 0, first},
      {-11644473600, 0, first},             // 1601-01-01, FILETIME 0
      {INT64_MIN, 0, first},
  };
  for (const auto& c : cases)
    EXPECT_EQ(haldo::formatTimestamp(haldo::wallTimeFromUnix(c.seconds, c.nanos)), c.text) << c.seconds;
  // Inside the span nothing is lost, the fraction included.
  EXPECT_EQ(haldo::unixNanos(haldo::wallTimeFromUnix(-2, 250)), -1999999750);
}

TEST(Timestamps, HttpDate) {
  const haldo::wallTime t{duration_cast<system_clock::duration>(seconds(1136239445))};
  EXPECT_EQ(haldo::httpDateText(t), "Mon, 02 Jan 2006 22:04:05 GMT");
}

// A difference of -1999 ms gives -1, where rounding down would give -2.
TEST(Timestamps, WholeSecondsTruncateTowardZero) {
  const haldo::wallTime a{};
  EXPECT_EQ(haldo::wholeSecondsBetween(a, a + milliseconds(1999)), 1);
  EXPECT_EQ(haldo::wholeSecondsBetween(a, a - milliseconds(1999)), -1);
  EXPECT_EQ(haldo::wholeSecondsBetween(a, a + milliseconds(999)), 0);
}

}  // namespace
