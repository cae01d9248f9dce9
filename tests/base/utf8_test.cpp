// The one UTF-8 decoder behind JSON text, the request log, key folding and Unicode lower-casing.
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace haldo {
namespace {

using namespace std::string_view_literals;

TEST(DecodeUtf8, WellFormedAndMalformedSequences) {
  const struct {
    std::string_view bytes;
    std::size_t length;  // 0: not a character
    char32_t code;
  } cases[] = {
      {"A", 1, U'A'},
      {"\0"sv, 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xC0\x80", 0, 0xFFFD},          // overlong NUL
      {"\xC1\xBF", 0, 0xFFFD},          // overlong
      {"\xE0\x80\x80", 0, 0xFFFD},      // overlong three-byte form
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xED\xA0\x80", 0, 0xFFFD},      // surrogate
      {"\xEF\xBF\xBD", 3, 0xFFFD},      // the replacement character itself
      {"\xF0\x8F\xBF\xBF", 0, 0xFFFD},  // overlong four-byte form
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xF4\x90\x80\x80", 0, 0xFFFD},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0xFFFD},
      {"\x80", 0, 0xFFFD},              // stray continuation byte
      {"\xC3", 0, 0xFFFD},              // cut at the end of the text
      {"\xE2\x82", 0, 0xFFFD},
      {"\xF0\x9F\x98", 0, 0xFFFD},
      {"\xC3(", 0, 0xFFFD},             // continuation expected
  };
  for (const auto& c : cases) {
    char32_t got = 0;
    EXPECT_EQ(decodeUtf8(c.bytes, 0, got), c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got, c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8Length(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
  }
  // Decoding starts at the given offset and never reads past the text.
  char32_t got = 0;
  EXPECT_EQ(decodeUtf8("ab\xC3\xA9", 2, got), 2u);
  EXPECT_EQ(got, 0xE9u);
  EXPECT_EQ(decodeUtf8(std::string_view("\xE2\x82\xAC", 2), 0, got), 0u);
}

TEST(AppendUtf8, EncodesWhatDecodeReads) {
  for (const char32_t c : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                           char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string bytes;
    appendUtf8(bytes, c);
    char32_t back = 0;
    EXPECT_EQ(decodeUtf8(bytes, 0, back), bytes.size()) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(back, c);
  }
}

TEST(ValidUtf8, EachBadByteBecomesOneReplacementCharacter) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace haldo
