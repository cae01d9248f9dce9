// The query string of a request read as an HTML form.
#include <gtest/gtest.h>

#include "api/query_form.h"

namespace haldo {
namespace {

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
  for (const auto& c : cases) {
    EXPECT_EQ(formValue(c.query, c.key), c.want) << c.query << " [" << c.key << "]";
    // Read with other keys in one pass, each key still gets its own first value.
    const auto several = formValues(c.query, {"limit", c.key, "path", c.key});
    EXPECT_EQ(several[1], c.want) << c.query << " [" << c.key << "]";
    EXPECT_EQ(several[3], c.want) << c.query << " [" << c.key << "]";
    EXPECT_EQ(several[0], formValue(c.query, "limit")) << c.query;
    EXPECT_EQ(several[2], formValue(c.query, "path")) << c.query;
  }
}

TEST(FormValue, SeveralKeysInOnePass) {
  const auto got = formValues("offset=5&x=1&path=a%20b&limit=50&path=c&offset=9", {"path", "limit", "offset", "none"});
  EXPECT_EQ(got, (std::vector<std::string>{"a b", "50", "5", ""}));
  EXPECT_TRUE(formValues("a=1", {}).empty());
}

}  // namespace
}  // namespace haldo
