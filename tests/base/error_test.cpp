// `error` and `result`: a result holds a value or an error, never both, and its value cannot be read
// after a failure.
#include "base/error.h"

#include <gtest/gtest.h>

#include <string>

namespace haldo {
namespace {

const error errGone("gone", 2);

TEST(Result, HoldsAValueOrAnErrorNeverBoth) {
  const result<std::string> listed(std::string("Movies"));
  EXPECT_TRUE(listed.ok());
  EXPECT_FALSE(listed.err());
  EXPECT_EQ(*listed, "Movies");
  EXPECT_EQ(listed->size(), 6u);

  const struct {
    const char* name;
    error made;
    std::string text;
    int code;
    bool isGone;
  } failures[] = {
      {"sentinel", errGone, "gone", 2, true},
      {"wrapped sentinel", error::wrap("read: ", errGone), "read: gone", 2, true},
      {"plain", error("refused"), "refused", 0, false},
      // Made from an empty error it is still a failure, so that ok() always means a value is there
      // and an `if (!r.ok()) return r.err();` never passes on a success.
      {"empty error", error(), "no value", 0, false},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    const result<std::string> r(f.made);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.err());
    EXPECT_EQ(r.err().text(), f.text);
    EXPECT_EQ(r.err().systemCode(), f.code);
    EXPECT_EQ(r.err().is(errGone), f.isGone);
  }
}

// A type without a default value: a failed result makes none up.
struct noDefault {
  explicit noDefault(int v) : v(v) {}
  int v;
};

TEST(Result, NeedsNoDefaultValue) {
  const result<noDefault> made(noDefault(7));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->v, 7);
  const result<noDefault> failed(error("none"));
  EXPECT_FALSE(failed.ok());
}

// Every way of reading the value of a failed result ends the process, saying which error it was,
// instead of handing out a value nobody produced.
TEST(ResultDeathTest, ReadingAFailedResultEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  result<std::string> failed(error("config.json: invalid JSON"));
  const result<std::string>& seen = failed;
  const char* said = "value read from a failed result: config.json: invalid JSON";
  EXPECT_DEATH((void)failed.value(), said);
  EXPECT_DEATH((void)seen.value(), said);
  EXPECT_DEATH((void)*failed, said);
  EXPECT_DEATH((void)failed->size(), said);
  EXPECT_DEATH((void)seen->size(), said);
  EXPECT_DEATH((void)result<int>(error()).value(), "value read from a failed result: no value");
}

}  // namespace
}  // namespace haldo
