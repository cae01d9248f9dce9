#include "json/json_read.h"

#include <gtest/gtest.h>



namespace haldo {
namespace {

struct parseCase {
  const char* name;
  std::string text;
  bool ok;
};

TEST(ParseDocument, AcceptsExactlyOneValue) {
  // White space may surround the value, but a byte-order mark, a comment or a second value makes
  // the whole text invalid. The two nesting rows only bracket the depth limit: 200 levels pass and
  // 5000 fail.
  const parseCase cases[] = {
      {"object", "{}", true},
      {"surrounding white space", " \t\r\n{\"a\":1}\n\n", true},
      {"scalar", "123", true},
      {"null document", "null", true},
      {"empty", "", false},
      {"only white space", " \n\t ", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"byte-order mark alone", "\xEF\xBB\xBF", false},
      {"trailing text", "{} x", false},
      {"second value", "{}{}", false},
      {"second number", "1 2", false},
      {"unfinished", "{\"a\":", false},
      {"trailing comma", "{\"a\":1,}", false},
      {"comment", "// note\n{}", false},
      {"single quotes", "{'a':1}", false},
      {"deep nesting within the limit", std::string(200, '[') + std::string(200, ']'), true},
      {"nesting beyond the limit", std::string(5000, '[') + std::string(5000, ']'), false},
  };
  for (const auto& c : cases) {
    auto v = json::parseDocument(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.name << ": " << v.err().text();
    // A refusal must also say something, since callers have only this text to report.
    if (!c.ok) EXPECT_FALSE(v.err().text().empty()) << c.name;
  }
}

TEST(ParseFirstValue, ReadsOnlyTheFirstValue) {
  struct firstCase {
    const char* name;
    std::string text;
    bool ok;
    std::string expected;  // the value serialised by Boost, when ok
  };
  // A number has no closing mark, so both ways of ending one are tried: "12abc" stops at the
  // letter and "  42" at the end of the text. Faults after the first value are ignored, faults
  // inside it are not.
  const firstCase cases[] = {
      {"object then garbage", "{\"a\":1} garbage {", true, "{\n  \"a\": 1\n}"},
      {"two objects", "{\"a\":1}{\"a\":2}", true, "{\n  \"a\": 1\n}"},
      {"number then letters", "12abc", true, "12"},
      {"number at the end", "  42", true, "42"},
      {"array then text", "[1] x", true, "[\n  1\n]"},
      {"null", "null trailing", true, "null"},
      {"empty", "", false, ""},
      {"white space only", "  \n", false, ""},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, ""},
      {"unfinished object", "{\"a\":1", false, ""},
      {"syntax error first", "{a}", false, ""},
  };
  for (const auto& c : cases) {
    auto v = json::parseFirstValue(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.name << ": " << v.err().text();
    // A value that cannot be written turns into "?", which matches no expected text and so fails
    // the comparison.
    if (c.ok && v.ok()) EXPECT_EQ(json::encodeIndented(*v).value_or("?"), c.expected) << c.name;
  }
}

// A small record with one field of every kind the binder knows.
struct item {
  std::string state;
};
// Target of a nested object; its two fields let a test set one and watch the other.
struct inner {
  std::int64_t n = 0;
  std::string s;
};
struct sample {
  std::string s;
  bool b = false;
  std::int64_t i = 0;
  double d = 0;
  // A plain list cannot tell an absent key from an empty array; the optional one below can, and
  // the tests rely on that difference.
  std::vector<std::string> plain;
  std::optional<std::vector<std::string>> opt;
  inner sec;
  std::vector<item> items;
};

void describeItem(json::objectBinder& b, item& it) { b.field("state", it.state); }
void describeInner(json::objectBinder& b, inner& in) { b.field("n", in.n).field("s", in.s); }
// Works for every decode call on a sample. Nested records bring their own describe function, which
// for a list is applied to each element.
void describeSample(json::objectBinder& b, sample& r) {
  b.field("s", r.s)
      .field("b", r.b)
      .field("i", r.i)
      .field("d", r.d)
      .field("plain", r.plain)
      .field("opt", r.opt)
      .section("sec", r.sec, describeInner)
      .list("items", r.items, describeItem);
}

// Every field differs from its default, so a kept value can be told from one that was reset.
sample prefilled() {
  sample r;
  r.s = "keep";
  r.b = true;
  r.i = 7;
  r.d = 1.5;
  r.plain = {"p"};
  r.opt = std::vector<std::string>{"o"};
  r.sec = {3, "inner"};
  r.items = {{"x"}};
  return r;
}

TEST(ObjectBinder, MatchesKeysExactlyThenWithoutCaseAndLaterWins) {
  sample r;
  // No key here has the exact spelling of its field, so each match depends on ignoring case, also
  // inside the section. The unknown member is skipped whole, nested values included.
  ASSERT_FALSE(json::decodeDocument(R"({"S":"upper","B":true,"I":5,"Sec":{"N":9},"unknown":[1,{}]})", r,
                                    describeSample));
  EXPECT_EQ(r.s, "upper");
  EXPECT_TRUE(r.b);
  EXPECT_EQ(r.i, 5);
  EXPECT_EQ(r.sec.n, 9);

  // The later of two members for the same field wins, whichever letter case either uses.
  sample a;
  ASSERT_FALSE(json::decodeDocument(R"({"s":"first","S":"second"})", a, describeSample));
  EXPECT_EQ(a.s, "second");
  sample b;
  ASSERT_FALSE(json::decodeDocument(R"({"S":"first","s":"second","i":1,"i":2})", b, describeSample));
  EXPECT_EQ(b.s, "second");
  EXPECT_EQ(b.i, 2);
  sample c;
  // An exact spelling gets no priority over a later variant: a, then b, then c are written in
  // document order.
  ASSERT_FALSE(json::decodeDocument(R"({"s":"a","S":"b","s":"c"})", c, describeSample));
  EXPECT_EQ(c.s, "c");

  // Letter case is folded the Unicode way: the Kelvin sign and the long s fold onto k and s.
  struct kinds {
    std::string kind, size;
  } k;
  auto describe = [](json::objectBinder& b, kinds& x) { b.field("kind", x.kind).field("size", x.size); };
  // The first key starts with the three-byte Kelvin sign, the second with the two-byte long s.
  // "kin" is only a prefix of "kind" and must not match, or the later "c" would replace "a".
  ASSERT_FALSE(json::decodeDocument("{\"\xE2\x84\xAAIND\":\"a\",\"\xC5\xBFize\":\"b\",\"kin\":\"c\"}", k, describe));
  EXPECT_EQ(k.kind, "a");
  EXPECT_EQ(k.size, "b");
}

TEST(ObjectBinder, ExactKeyIsPreferredOverCaseInsensitiveMatch) {
  struct twoCase {
    std::string lower, upper;
  } t;
  // The order of these two calls matters: it decides which field takes a key that matches both
  // only without case.
  auto describe = [](json::objectBinder& b, twoCase& x) { b.field("name", x.lower).field("NAME", x.upper); };
  ASSERT_FALSE(json::decodeDocument(R"({"NAME":"u","name":"l","Name":"m"})", t, describe));
  EXPECT_EQ(t.upper, "u");
  // The exact "name" had stored "l" before "Name" overwrote it.
  EXPECT_EQ(t.lower, "m");  // "Name" matches no key exactly; the first field that matches without case wins
}

TEST(ObjectBinder, NullLeavesFieldsAndSectionsButMakesListsAbsent) {
  sample r = prefilled();
  ASSERT_FALSE(json::decodeDocument(
      R"({"s":null,"b":null,"i":null,"d":null,"sec":null,"plain":null,"opt":null,"items":null})", r,
      describeSample));
  EXPECT_EQ(r.s, "keep");
  EXPECT_TRUE(r.b);
  EXPECT_EQ(r.i, 7);
  EXPECT_EQ(r.d, 1.5);
  EXPECT_EQ(r.sec.n, 3);
  EXPECT_EQ(r.sec.s, "inner");
  // Lists are the exception: null empties a plain list and clears an optional one, while scalars
  // and sections keep their values.
  EXPECT_TRUE(r.plain.empty());
  EXPECT_FALSE(r.opt.has_value());
  EXPECT_TRUE(r.items.empty());

  sample whole = prefilled();
  // A null document touches nothing, not even the lists that a null member would clear.
  ASSERT_FALSE(json::decodeDocument(" null ", whole, describeSample));
  EXPECT_EQ(whole.s, "keep");
  EXPECT_EQ(whole.sec.s, "inner");
  EXPECT_TRUE(whole.opt.has_value());

  sample inNested = prefilled();
  // Inside a section the same rule applies to each field: n keeps 3 while s is replaced.
  ASSERT_FALSE(json::decodeDocument(R"({"sec":{"n":null,"s":"new"}})", inNested, describeSample));
  EXPECT_EQ(inNested.sec.n, 3);
  EXPECT_EQ(inNested.sec.s, "new");
}

TEST(ObjectBinder, EmptyListStaysPresentAndListsAreReplacedWhole) {
  sample r = prefilled();
  ASSERT_FALSE(json::decodeDocument(R"({"opt":[],"plain":["a",null,"b"]})", r, describeSample));
  // An empty array counts as given, so the optional holds an empty list and is not cleared.
  ASSERT_TRUE(r.opt.has_value());
  EXPECT_TRUE(r.opt->empty());
  // The old "p" is gone, as arrays replace and do not append. A null element still takes its
  // place, as an empty string.
  EXPECT_EQ(r.plain, (std::vector<std::string>{"a", "", "b"}));

  sample absent;
  ASSERT_FALSE(json::decodeDocument("{}", absent, describeSample));
  EXPECT_FALSE(absent.opt.has_value());
}

TEST(ObjectBinder, DuplicateSectionsMergeFieldByField) {
  sample r;
  // The second "sec" does not start from a blank record: it overwrites n and leaves the "a" from
  // the first.
  ASSERT_FALSE(json::decodeDocument(R"({"sec":{"n":1,"s":"a"},"sec":{"n":2}})", r, describeSample));
  EXPECT_EQ(r.sec.n, 2);
  EXPECT_EQ(r.sec.s, "a");
}

TEST(ObjectBinder, IntegersMustBeWholeAndFitSigned64Bits) {
  struct intCase {
    std::string text;
    bool ok;
    std::int64_t expected;
  };
  // Both ends of the signed range are tried with their first neighbour outside. The spelling
  // decides, not the value: 8.0 and 1E0 are whole numbers but are refused for their point or
  // exponent.
  const intCase cases[] = {
      {"8", true, 8},
      {"-3", true, -3},
      {"0", true, 0},
      {"-0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"8.0", false, 0},
      {"8.5", false, 0},
      {"1e2", false, 0},
      {"1E0", false, 0},
      {"\"8\"", false, 0},
      {"true", false, 0},
      {"[8]", false, 0},
  };
  for (const auto& c : cases) {
    sample r;
    // The number is pasted in as text, so the reader sees exactly the spelling under test.
    auto err = json::decodeDocument("{\"i\":" + c.text + "}", r, describeSample);
    EXPECT_EQ(!err, c.ok) << c.text << ": " << err.text();
    if (c.ok) EXPECT_EQ(r.i, c.expected) << c.text;
    // The message must name the offending key, in quotes.
    if (!c.ok) EXPECT_NE(err.text().find("\"i\""), std::string::npos) << err.text();
  }
}

TEST(ObjectBinder, WrongJsonTypesAreErrors) {
  // Nothing is converted between types: 0 is no boolean and "1" is no number. A wrong element
  // spoils its whole list, and the last three rows put a wrong type at the top level.
  const char* cases[] = {
      R"({"s":1})",          R"({"s":true})",       R"({"s":[]})",          R"({"b":"true"})",
      R"({"b":0})",          R"({"d":"1"})",        R"({"plain":"a"})",     R"({"plain":[1]})",
      R"({"opt":{}})",       R"({"opt":["a",2]})",  R"({"sec":[]})",        R"({"sec":"x"})",
      R"({"sec":{"n":"1"}})", R"({"items":{}})",    R"({"items":[1]})",     R"({"items":[{"state":1}]})",
      R"([])",               R"("text")",           R"(5)",
  };
  for (const char* text : cases) {
    sample r;
    EXPECT_TRUE(json::decodeDocument(text, r, describeSample)) << text;
  }
}

TEST(ObjectBinder, ErrorsNameTheFieldPath) {
  sample r;
  auto err = json::decodeDocument(R"({"sec":{"n":1.5}})", r, describeSample);
  ASSERT_TRUE(err);
  // The path joins section and field with a point.
  EXPECT_NE(err.text().find("sec.n"), std::string::npos) << err.text();
  err = json::decodeDocument(R"({"items":[{},{"state":false}]})", r, describeSample);
  ASSERT_TRUE(err);
  // Elements are counted from 0, so the second one is items[1]; the empty object before it is
  // valid.
  EXPECT_NE(err.text().find("items[1].state"), std::string::npos) << err.text();
}

TEST(ObjectBinder, NumbersOfAnyFormFillAFloatField) {
  sample r;
  // A whole number is accepted here, although an integer field would refuse 2.0.
  ASSERT_FALSE(json::decodeDocument(R"({"d":2})", r, describeSample));
  EXPECT_EQ(r.d, 2.0);
  ASSERT_FALSE(json::decodeDocument(R"({"d":-1.25e1})", r, describeSample));
  EXPECT_EQ(r.d, -12.5);
}

TEST(ObjectBinder, InvalidUtf8InStringsBecomesReplacementCharacter) {
  sample r;
  // E9 announces a three-byte character, but "d" cannot continue it, so that one byte is replaced
  // and "dia" survives. The literal is split because "d" is a hex digit and would otherwise become
  // part of the escape.
  ASSERT_FALSE(json::decodeDocument("{\"s\":\"C:\\\\M\xE9" "dia\",\"plain\":[\"\xFF\"]}", r, describeSample));
  EXPECT_EQ(r.s, "C:\\M\xEF\xBF\xBD" "dia");
  EXPECT_EQ(r.plain, (std::vector<std::string>{"\xEF\xBF\xBD"}));
  // Escapes are decoded; valid multi-byte text is kept as it is.
  ASSERT_FALSE(json::decodeDocument(R"({"s":"a\u00e9\n\\ \u003c"})", r, describeSample));
  EXPECT_EQ(r.s, "a\xC3\xA9\n\\ <");
}

// A body read over the wire is refused for a string or key that is not UTF-8: the value kept would not
// be the one sent (a password). The agent's files and a peer's lists keep reading such bytes as U+FFFD.
TEST(ObjectBinder, InvalidUtf8FailsAValueReadOverTheWire) {
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\x80", "\xE9t\xE9"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    for (const std::string& text : {"{\"s\":\"p" + std::string(bad) + "w\"}", "{\"s" + std::string(bad) + "\":\"x\"}",
                                    "{\"plain\":[\"a\",\"" + std::string(bad) + "\"]}"}) {
      sample r;
      r.s = "kept";
      const error err = json::decodeFirstValue(text, r, describeSample);
      ASSERT_TRUE(err) << text;
      EXPECT_NE(err.text().find("not valid UTF-8"), std::string::npos) << err.text();
      EXPECT_EQ(r.s, "kept");
      EXPECT_FALSE(json::parseFirstValue(text).ok());
      EXPECT_TRUE(json::parseFirstValue(text, json::badUtf8::replace).ok());
      EXPECT_FALSE(json::decodeDocument(text, r, describeSample)) << "a file keeps loading";
    }
    std::vector<item> list;
    ASSERT_FALSE(json::decodeFirstValueList("[{\"state\":\"" + std::string(bad) + "\"}]", list, describeItem));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].state.find("\xEF\xBF\xBD"), std::string::npos);
  }
  // Valid text in every length of sequence, and escapes (which are never invalid UTF-8), are taken.
  sample r;
  ASSERT_FALSE(json::decodeFirstValue("{\"s\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\u00e9\\ud83d\\ude00\"}", r, describeSample));
  EXPECT_EQ(r.s, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ObjectList, ArrayOfObjectsWithNullBodyAndNullElements) {
  std::vector<item> list{{"old"}};
  // An empty object and a null each still yield an element with default fields, which makes four.
  // The old entry does not survive.
  ASSERT_FALSE(json::decodeFirstValueList(R"([{"state":"a"},{},null,{"State":"b","x":[1]}] trailing)", list,
                                          describeItem));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].state, "a");
  EXPECT_EQ(list[1].state, "");
  EXPECT_EQ(list[2].state, "");
  EXPECT_EQ(list[3].state, "b");

  // Refilled before each decode, so that an empty list afterwards must be the decode's doing.
  list = {{"old"}};
  ASSERT_FALSE(json::decodeFirstValueList("null", list, describeItem));
  EXPECT_TRUE(list.empty());

  list = {{"old"}};
  ASSERT_FALSE(json::decodeFirstValueList("[]", list, describeItem));
  EXPECT_TRUE(list.empty());

  // A failed decode leaves the list as it was.
  for (const char* bad : {"{}", "[1]", "[{\"state\":2}]", "\"x\"", "", "[{"}) {
    // "[{\"state\":2}]" fails only inside an element, after the array itself was accepted, and
    // even then the old entry must remain.
    list = {{"old"}};
    EXPECT_TRUE(json::decodeFirstValueList(bad, list, describeItem)) << bad;
    ASSERT_EQ(list.size(), 1u) << bad;
    EXPECT_EQ(list[0].state, "old") << bad;
  }
}

TEST(DecodeFirstValue, IgnoresTextAfterTheObject) {
  sample r;
  ASSERT_FALSE(json::decodeFirstValue(R"( {"i":4} {"i":5})", r, describeSample));
  // 4 and not 5: the second object is never applied.
  EXPECT_EQ(r.i, 4);
  // Leniency covers only what follows the value; a byte-order mark in front is still an error.
  EXPECT_TRUE(json::decodeFirstValue("\xEF\xBB\xBF{\"i\":4}", r, describeSample));
  // An array is valid JSON but cannot fill a record.
  EXPECT_TRUE(json::decodeFirstValue(R"(["i"])", r, describeSample));
}

}  // namespace
}  // namespace haldo
