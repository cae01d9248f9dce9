// Percent-decoding (the request path, the query form), percent-encoding (redirect paths, the
// qBittorrent login form) and the URL scheme (outbound requests, Origin headers).
#include "base/uri_text.h"

#include <gtest/gtest.h>

namespace haldo {
namespace {

using namespace std::string_view_literals;

TEST(PercentDecode, EscapesPlusSignsAndFaults) {
  const struct {
    std::string_view in;
    bool ok;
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
    if (!c.ok) continue;
    EXPECT_EQ(path, c.asPath) << c.in;
    EXPECT_EQ(form, c.asForm) << c.in;
  }
}

TEST(PercentEncode, KeptSetsAndSpaces) {
  const struct {
    std::string_view in;
    std::string_view alsoKept;
    plusSign plus;
    std::string_view want;
  } cases[] = {
      {"", "", plusSign::space, ""},
      {"AZaz09-_.~", "", plusSign::space, "AZaz09-_.~"},
      {"a b+c", "", plusSign::space, "a+b%2Bc"},
      {"a b+c", "+", plusSign::kept, "a%20b+c"},
      {"/x y/$&+,:;=@", "/$&+,:;=@", plusSign::kept, "/x%20y/$&+,:;=@"},
      {"?#%", "/", plusSign::kept, "%3F%23%25"},
      {"caf\xC3\xA9", "", plusSign::space, "caf%C3%A9"},  // upper-case digits
      {"\0\n\x7f"sv, "", plusSign::space, "%00%0A%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.in, c.alsoKept, c.plus), c.want) << c.in;
    // What was encoded decodes back.
    std::string back;
    ASSERT_TRUE(percentDecode(c.want, back, c.plus)) << c.want;
    EXPECT_EQ(back, c.in);
  }
}

TEST(UrlScheme, LetterFirstThenSchemeCharactersUpToTheColon) {
  const struct {
    std::string_view url;
    std::string_view scheme;
  } cases[] = {
      {"HTTP://h/", "HTTP"},
      {"https://h/", "https"},
      {"webui:8080", "webui"},
      {"svn+ssh://h", "svn+ssh"},
      {"a.b-c:", "a.b-c"},
      {"127.0.0.1:8080", ""},  // a digit first: a host, not a scheme
      {"1http://h/", ""},
      {"+x://h/", ""},
      {"/a:b", ""},
      {"//h/x", ""},
      {"h/x", ""},
      {"ht tp://h/", ""},
      {"http", ""},            // no colon
      {":x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlScheme(c.url), c.scheme) << c.url;
}

}  // namespace
}  // namespace haldo
