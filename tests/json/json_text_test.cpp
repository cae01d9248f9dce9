#include "json/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/reply.h"

using haldo::json::value;

namespace {

std::string quotedJSON(std::string_view s) {
  std::string out;
  haldo::json::appendQuoted(out, s);
  return out;
}

TEST(JsonText, StringEscapes) {
  // Literals such as "\xff" "b" are split because a hex escape takes in every hex digit that
  // follows, and "b" is one.
  struct {
    // With std::string, the row built with length 3 keeps its leading NUL; a C string would end
    // there.
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a<b&c", "\"a\\u003cb\\u0026c\""},
      {">", "\"\\u003e\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"C:\\Media", "\"C:\\\\Media\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      // Invalid UTF-8: each offending byte becomes one replacement escape.
      {"a\xff" "b", "\"a\\ufffdb\""},
      {"\xe2\x82" "a", "\"\\ufffd\\ufffda\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},            // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(quotedJSON(c.in), c.out) << c.in;
}

// The rows sit on both sides of each switch in notation: 0.000001 stays plain while 1e-7 takes an
// exponent, and 1e20 is written out while 1e21 is not.
TEST(JsonText, Floats) {
  struct {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},          {100.0, "100"},     {12.5, "12.5"},       {1.5, "1.5"},
      {-2.25, "-2.25"},    {0.000001, "0.000001"}, {1e-7, "1e-7"},  {2.5e-10, "2.5e-10"},
      {1e21, "1e+21"},     {1e20, "100000000000000000000"},          {123456789.125, "123456789.125"},
      {0.1, "0.1"},        {1.0 / 3.0, "0.3333333333333333"},        {-1e-100, "-1e-100"},
      {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  // A refused number turns into "<fail>", so it is reported as a mismatch with its row.
  for (const auto& c : cases) EXPECT_EQ(haldo::json::formatFloat(c.in).value_or("<fail>"), c.out) << c.in;
  EXPECT_FALSE(haldo::json::formatFloat(std::nan("")));
  EXPECT_FALSE(haldo::json::formatFloat(std::numeric_limits<double>::infinity()));
}

TEST(JsonText, IndentedLayout) {
  // Members must come out in the order given here. A list that is absent gives null, an empty one
  // []. The value of "u" is 2^64-1, which a signed 64-bit integer or a double could not hold
  // exactly.
  const value v = value::record({
      {"name", "x"},
      {"list", value::strings(std::vector<std::string>{"a", "b"})},
      {"empty", value::strings(std::vector<std::string>{})},
      {"absent", value::strings(std::optional<std::vector<std::string>>{})},
      {"nested", value::record({{"n", -3}, {"u", std::uint64_t{18446744073709551615ULL}}})},
      {"obj", value::record({})},
      {"ok", true},
      {"cpu", value::optional(std::nullopt)},
  });
  EXPECT_EQ(*haldo::json::encodeIndented(v),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"absent\": null,\n"
            "  \"nested\": {\n"
            "    \"n\": -3,\n"
            "    \"u\": 18446744073709551615\n"
            "  },\n"
            "  \"obj\": {},\n"
            "  \"ok\": true,\n"
            "  \"cpu\": null\n"
            "}");
}

TEST(JsonText, MapsSortKeysByBytes) {
  // "Z" (0x5A) sorts before "d" (0x64), and the two-byte key starting with 0xC3 comes after all
  // the ASCII ones.
  const value v = value::map({{"ok", false}, {"error", "E"}, {"detail", "d"}, {"Z", 1}, {"\xc3\xa9", 2}});
  EXPECT_EQ(*haldo::json::encodeIndented(v),
            "{\n  \"Z\": 1,\n  \"detail\": \"d\",\n  \"error\": \"E\",\n  \"ok\": false,\n  \"\xc3\xa9\": 2\n}");
}

TEST(JsonText, NaNFailsTheWholeDocument) {
  EXPECT_FALSE(haldo::json::encodeIndented(value::record({{"a", 1}, {"b", std::nan("")}})));
}

TEST(Replies, WriteJSONSetsTypeStatusAndFinalLineFeed) {
  haldo::httpResponse w;
  w.setHeader("Content-Type", "text/html");
  haldo::writeJSON(w, 400, value::map({{"error", "no_active_pair_code"}}));
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.header("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\n  \"error\": \"no_active_pair_code\"\n}\n");
  // The earlier text/html must be replaced; a second Content-Type entry would make this 2.
  ASSERT_EQ(w.headers.size(), 1u);
}

TEST(Replies, WriteJSONWithNaNSendsStatusAndEmptyBody) {
  haldo::httpResponse w;
  haldo::writeJSON(w, 200, value::record({{"x", std::numeric_limits<double>::infinity()}}));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header("Content-Type"), "application/json");
  // The final line feed is left out too when encoding fails.
  EXPECT_EQ(w.body, "");
}

TEST(Replies, ErrorReplyHeadersAndBody) {
  haldo::httpResponse w;
  // A stale length of 99 would contradict the 19-byte body written below.
  w.setHeader("Content-Length", "99");
  haldo::writeError(w, "method not allowed", 405);
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(w.header("Content-Length"), "");
  EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.body, "method not allowed\n");
}

// A 405 names the one method its path accepts (RFC 9110, 15.5.6), its body kept.
TEST(Replies, MethodGateIsExactAndCaseSensitive) {
  for (const char* method : {"HEAD", "OPTIONS", "get", "POST", "GETX"}) {
    haldo::httpResponse w;
    haldo::httpRequest r;
    r.method = method;
    EXPECT_FALSE(haldo::allowMethod(w, r, "GET")) << method;
    EXPECT_EQ(w.status, 405);
    EXPECT_EQ(w.header("Allow"), "GET");
    EXPECT_EQ(w.body, "method not allowed\n");
  }
  haldo::httpResponse post;
  haldo::httpRequest get;
  get.method = "GET";
  EXPECT_FALSE(haldo::allowMethod(post, get, "POST"));
  EXPECT_EQ(post.header("Allow"), "POST");
  haldo::httpResponse w;
  haldo::httpRequest r;
  r.method = "GET";
  EXPECT_TRUE(haldo::allowMethod(w, r, "GET"));
  EXPECT_TRUE(w.body.empty());
}

}  // namespace
