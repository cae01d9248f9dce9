#include <gtest/gtest.h>

#include "platform/http_client.h"

namespace haldo::platform {
namespace {

TEST(RedactURL, PasswordInUserInfoBecomesStars) {
  struct testCase {
    const char* in;
    const char* want;
  };
  const testCase cases[] = {
      {"http://u:secret@127.0.0.1:8080/api/v2/auth/login", "http://u:***@127.0.0.1:8080/api/v2/auth/login"},
      {"https://u:p@ss:w@host/", "https://u:***@host/"},
      {"http://:pw@host", "http://:***@host"},
      {"//u:pw@host/x", "//u:***@host/x"},
      {"http://user@host/", "http://user@host/"},
      {"http://host/path@x:y", "http://host/path@x:y"},
      {"http://host/?a=b:c@d", "http://host/?a=b:c@d"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"webui:8080/api", "webui:8080/api"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactURL(c.in), c.want) << c.in;
}

TEST(HttpScheme, OnlyHttpAndHttpsAreSent) {
  for (const char* ok : {"http://h/", "https://h/", "HTTPS://h/"}) EXPECT_FALSE(checkHttpScheme(ok)) << ok;
  for (const char* bad : {"webui:8080/x", "file:///etc/passwd", "ftp://h/", "//h/x", "h/x"})
    EXPECT_TRUE(checkHttpScheme(bad)) << bad;
  EXPECT_EQ(checkHttpScheme("webui:8080").text(), "unsupported protocol scheme \"webui\"");
}

TEST(RequestError, NamesMethodRedactedURLAndCause) {
  const error cause("connection refused", 111);
  const error e = requestError("POST", "http://u:pw@h:1/x", cause);
  EXPECT_EQ(e.text(), "POST \"http://u:***@h:1/x\": connection refused");
  EXPECT_TRUE(e.is(cause));
  EXPECT_EQ(e.systemCode(), 111);
}

}  // namespace
}  // namespace haldo::platform
