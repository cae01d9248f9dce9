#include "pairing/pair_code.h"
#include "pairing/pair_code_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace haldo {
namespace {

TEST(PairCode, HasTheFormAndOnlyAlphabetCharacters) {
  std::map<char, int> counts;
  for (int i = 0; i < 3000; ++i) {
    auto code = generatePairCode();
    ASSERT_TRUE(code.ok()) << code.err().text();
    ASSERT_TRUE(hasPairCodeForm(*code)) << *code;
    ASSERT_EQ(code->find_first_of("IO018"), std::string::npos) << *code;
    for (char c : *code)
      if (c != '-') ++counts[c];
  }
  EXPECT_EQ(counts.size(), 31u);  // every character of the alphabet comes up
}

// Fed every byte value once, the rejection draw maps exactly eight bytes to each of the 31 characters
// and drops the eight whose low five bits are 31: the draws are uniform.
TEST(PairCode, EachCharacterIsEquallyLikely) {
  std::vector<unsigned char> bytes(256 * 3);  // 744 accepted draws: exactly 124 codes
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  std::size_t pos = 0;
  bool exhausted = false;
  const platform::randomSource replay = [&](void* out, std::size_t n) {
    if (pos + n > bytes.size()) {
      exhausted = true;
      return error("replay exhausted");
    }
    std::memcpy(out, bytes.data() + pos, n);
    pos += n;
    return error();
  };
  std::map<char, int> counts;
  while (true) {
    auto code = generatePairCode(replay);
    if (!code.ok()) break;
    for (char c : *code)
      if (c != '-') ++counts[c];
  }
  ASSERT_TRUE(exhausted);
  ASSERT_EQ(counts.size(), 31u);
  const int first = counts.begin()->second;
  for (const auto& [c, n] : counts) EXPECT_EQ(n, first) << c;
}

TEST(PairCode, IndexesTheAlphabetInOrderAndSkipsThirtyOne) {
  const unsigned char script[] = {0x1F, 0, 30, 0x3F, 0xE1, 8, 22, 29};
  std::size_t pos = 0;
  const platform::randomSource fixed = [&](void* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) static_cast<unsigned char*>(out)[i] = script[pos++ % sizeof script];
    return error();
  };
  auto code = generatePairCode(fixed);
  ASSERT_TRUE(code.ok());
  // 31 and 63 are drawn again; 0xE1 & 31 = 1.
  EXPECT_EQ(*code, "A9BJ-Y7");
}

TEST(PairCode, FailingSourceGivesNoCode) {
  const platform::randomSource failing = [](void*, std::size_t) { return error("no entropy"); };
  auto code = generatePairCode(failing);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.err().text(), "no entropy");
}

}  // namespace
}  // namespace haldo
