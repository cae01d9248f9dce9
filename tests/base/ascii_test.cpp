// ASCII letter case: only "A".."Z" change, so UTF-8 bytes and the Kelvin sign are left alone.
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace haldo {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(toLowerAscii("Content-Type: AZaz@[`{09"), "content-type: azaz@[`{09");
  EXPECT_EQ(toLowerAscii("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "ÉTé": É stays upper case
  EXPECT_EQ(toLowerAscii(""), "");

  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Host", "host", true},
      {"SEC-FETCH-SITE", "sec-fetch-site", true},
      {"", "", true},
      {"Host", "Hos", false},
      {"Host", "Hosu", false},
      {"@", "`", false},                 // one apart from "A"/"a" in the table, not letters
      {"[", "{", false},
      {"\xE2\x84\xAA", "k", false},      // the Kelvin sign is not ASCII
      {"\xC3\x89", "\xC3\xA9", false},   // nor É/é
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace haldo
