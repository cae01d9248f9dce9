// The one percent-decoder behind the request path and the query form.
#include "base/percent_decoding.h"

#include <gtest/gtest.h>

namespace haldo {
namespace {

using namespace std::string_view_literals;

// Each input is decoded in both modes. Only a literal plus sign differs between them: %2B+ gives
// two plus signs for a path, but a plus and a space for a form, because a plus that came from an
// escape is not turned into a space.
TEST(PercentDecode, EscapesPlusSignsAndFaults) {
  const struct {
    std::string_view in;
    bool ok;
    // An expected value with a null byte needs the sv suffix to keep its length of 3; a plain
    // literal would end at the null.
    std::string_view asPath;  // plusSign::kept
    std::string_view asForm;  // plusSign::space
  } cases[] = {
      {"", true, "", ""},
      {"plain", true, "plain", "plain"},
      {"%41%62", true, "Ab", "Ab"},
      {"%c3%A9", true, "\xC3\xA9", "\xC3\xA9"},  // either case of hexadecimal digit
      {"a+b", true, "a+b", "a b"},
      {"%2B+", true, "++", "+ "},
      {"%2F..%5C", true, "/..\\", "/..\\"},
      {"x%00y", true, "x\0y"sv, "x\0y"sv},
      {"%", false, "", ""},
      {"%4", false, "", ""},
      {"ab%4", false, "", ""},
      {"%zz", false, "", ""},
      {"%4g", false, "", ""},
      {"ok%%41", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string path, form;
    EXPECT_EQ(percentDecode(c.in, path, plusSign::kept), c.ok) << c.in;
    EXPECT_EQ(percentDecode(c.in, form, plusSign::space), c.ok) << c.in;
    // After a fault only the return value is checked; what the output string then holds is left
    // open.
    if (!c.ok) continue;
    EXPECT_EQ(path, c.asPath) << c.in;
    EXPECT_EQ(form, c.asForm) << c.in;
  }
}

}  // namespace
}  // namespace haldo
