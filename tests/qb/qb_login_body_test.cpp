#include <gtest/gtest.h>

#include "qb/form_body.h"
#include "qb/qb_login.h"

namespace haldo {
namespace {

TEST(FormEscape, KeepsUnreservedEscapesTheRest) {
  struct testCase {
    std::string in;
    const char* want;
  };
  const testCase cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"secret pass&=1", "secret+pass%26%3D1"},
      {"a+b", "a%2Bb"},
      {"100%", "100%25"},
      {"/?#[]@!$'()*,;:", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
      {"\xC3\xA9", "%C3%A9"},  // é as UTF-8, upper-case hex
      {std::string("\0\n\x7f", 3), "%00%0A%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formEscape(c.in), c.want) << c.in;
}

TEST(FormBody, KeysSortedBytewise) {
  EXPECT_EQ(formBody({{"username", "u"}, {"password", "p"}}), "password=p&username=u");
  EXPECT_EQ(formBody({{"b", "1"}, {"a b", "2"}, {"B", "3"}}), "B=3&a+b=2&b=1");
  EXPECT_EQ(formBody({}), "");
}

TEST(QBLoginBody, PasswordFirstAndEscaped) {
  qbConfig cfg{true, "http://127.0.0.1:8080", "agent user", "secret pass&=1"};
  EXPECT_EQ(qbLoginBody(cfg), "password=secret+pass%26%3D1&username=agent+user");
  cfg.Username = "a=b&c";
  cfg.Password = "";
  EXPECT_EQ(qbLoginBody(cfg), "password=&username=a%3Db%26c");
}

TEST(ErrQBAuthFailed, RecognisedByIdentityNotByText) {
  EXPECT_EQ(errQBAuthFailed.text(), "qbittorrent auth failed");
  EXPECT_TRUE(errQBAuthFailed.is(errQBAuthFailed));
  EXPECT_TRUE(error::wrap("login: ", errQBAuthFailed).is(errQBAuthFailed));
  EXPECT_FALSE(error("qbittorrent auth failed").is(errQBAuthFailed));
}

}  // namespace
}  // namespace haldo
