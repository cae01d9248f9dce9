// Lower-casing: the loop every OS shares, with a mapping the test gives, and each OS's own mapping.
#include <gtest/gtest.h>

#include <vector>

#include "platform/unicode.h"

namespace haldo::platform {
namespace {

std::vector<char32_t> asked;  // the characters the injected mapping was given

char32_t upOne(char32_t c) {
  asked.push_back(c);
  return c + 1;
}

TEST(ToLowerUnicode, TheLoopLowersAsciiItselfAndHandsEveryOtherCharacterToTheMapping) {
  const struct {
    const char* in;
    const char* out;
    std::vector<char32_t> asked;
  } cases[] = {
      {"", "", {}},
      {"ABC.mkv 09", "abc.mkv 09", {}},
      {"\xC3\x89t\xC3\xA9", "\xC3\x8At\xC3\xAA", {0xC9, 0xE9}},       // É, é: two-byte characters
      {"\xE2\x84\xAA", "\xE2\x84\xAB", {0x212A}},                     // the Kelvin sign
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\x81", {0x10400}},            // four bytes
      {"a\xFFZ", "a\xEF\xBF\xBDz", {}},                               // a stray byte is U+FFFD, unmapped
      {"\xC3", "\xEF\xBF\xBD", {}},                                   // a cut sequence
      {"\xE2\x84", "\xEF\xBF\xBD\xEF\xBF\xBD", {}},                   // one U+FFFD per byte
  };
  for (const auto& c : cases) {
    asked.clear();
    EXPECT_EQ(toLowerUnicode(c.in, upOne), c.out) << c.in;
    EXPECT_EQ(asked, c.asked) << c.in;
  }
}

TEST(ToLowerUnicode, TheSystemMapping) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {".MKV", ".mkv"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                      // ÉTÉ
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},        // ΣΑΣ: no final sigma
      {"\xD0\x96", "\xD0\xB6"},                                        // Ж
      {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},                // é and € stay
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerUnicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace haldo::platform
