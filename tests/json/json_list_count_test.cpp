// The streaming list counter reads a text as the shared reader does: every case is decoded by both,
// whole and cut into pieces of every small size, and the outcomes must agree.
#include "json/json_list_count.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "json/json_read.h"

namespace haldo::json {
namespace {

struct record {
  std::string state;
};

void describeRecord(objectBinder& b, record& r) { b.field("state", r.state); }

const std::vector<std::string> counted = {"pausedDL", "pausedUP"};

// What the shared reader makes of `text`: the counts, or its error.
result<listCount> reference(std::string_view text) {
  std::vector<record> list;
  if (error err = decodeFirstValueList(text, list, describeRecord)) return err;
  listCount c;
  c.elements = static_cast<std::int64_t>(list.size());
  c.matching = std::count_if(list.begin(), list.end(), [](const record& r) {
    return std::find(counted.begin(), counted.end(), r.state) != counted.end();
  });
  return c;
}

result<listCount> streamed(std::string_view text, std::size_t pieceSize) {
  objectListCounter counter("state", counted);
  for (std::size_t at = 0; at < text.size(); at += pieceSize)
    if (!counter.feed(text.substr(at, pieceSize))) break;
  return counter.finish();
}

std::string nested(int depth) { return "[{\"a\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]"; }

TEST(ObjectListCounter, AgreesWithTheSharedReader) {
  const std::string cases[] = {
      // counts
      R"([{"state":"pausedDL"},{"state":"uploading"},{"name":"x"},{"state":"pausedUP","n":[1,{"state":2}]}])",
      R"([{"STATE":"pausedDL"},{"State":"pausedUP"},{"sTaTe":"pausedUP"}])",
      "[{\"\xE2\x84\xAA\":1,\"\xC5\xBFtate\":\"pausedDL\"}]",  // long s folds onto "s"
      R"([{"state":"pausedDL","State":"uploading"}])",          // the later duplicate wins
      R"([{"State":"uploading","state":"pausedDL"}])",
      R"([{"state":"pausedDL","state":null}])",  // null leaves the field
      R"([null,{},null])",
      "null",
      " [] ",
      R"([{"state":"pausedDL"}] trailing {)",
      R"([{"state":"pause\u0064DL"},{"st\u0061te":"pausedUP"}])",
      "[{\"state\":\"pausedDL\xFF\"},{\"state\":\"\xFFpausedDL\"},{\"st\xFF" "ate\":\"pausedUP\"}]",
      "[{\"state\":\"" + std::string(5000, 'p') + "\",\"" + std::string(5000, 'k') + "\":\"pausedDL\"}]",
      nested(256),
      // type errors, first in document order
      R"([{"state":1}])",
      R"([{"state":"pausedDL"},{"x":1,"State":[]}])",
      R"([{"state":{}},{"state":1}])",
      R"([{"state":true}])",
      R"([{"state":1.5}])",
      R"([{"state":18446744073709551615}])",
      R"([{}, 1])",
      R"([{}, "a"])",
      R"([[]])",
      R"({"state":"pausedDL"})",
      "\"text\"",
      "12",
      "true",
      // not JSON, also after a type error
      R"([{"state":1},)",
      R"([{"state":"pausedDL"})",
      "[{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}]",
      nested(257),
      "",
      "   \n",
      "\xEF\xBB\xBF[]",
      "\xEF\xBB",
      "[01]",
      "Forbidden",
      "[{\"state\":\"pausedDL\"},]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto want = reference(text);
    for (std::size_t piece : {text.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const auto got = streamed(text, piece);
      ASSERT_EQ(got.ok(), want.ok()) << (got.ok() ? want.err().text() : got.err().text());
      if (want.ok()) {
        EXPECT_EQ(got->elements, want->elements);
        EXPECT_EQ(got->matching, want->matching);
      } else if (want.err().text().rfind("cannot decode JSON", 0) == 0) {
        EXPECT_EQ(got.err().text(), want.err().text());  // a type error: the binder's own words
      }
    }
  }
}

TEST(ObjectListCounter, StopsAtTheEndOfTheFirstValueOrAtAFault) {
  objectListCounter done("state", counted);
  EXPECT_FALSE(done.feed(R"([{"state":"pausedDL"}] [)"));
  EXPECT_FALSE(done.feed("anything"));
  auto counts = done.finish();
  ASSERT_TRUE(counts.ok()) << counts.err().text();
  EXPECT_EQ(counts->elements, 1);

  objectListCounter bad("state", counted);
  EXPECT_TRUE(bad.feed("[{"));
  EXPECT_FALSE(bad.feed("}}"));
  EXPECT_FALSE(bad.finish().ok());
}

TEST(ObjectListCounter, LongStringsAndKeysAreNotKept) {
  // A list holding one 8 MB string and one 8 MB key, fed in 64 KiB pieces, is read in a fixed
  // amount of memory; here only the outcome is checked, the memory by bench/qb_summary_memory.py.
  const std::string big(8u << 20, 'x');
  const std::string text = "[{\"state\":\"" + big + "\",\"" + big + "\":1},{\"state\":\"pausedUP\"}]";
  auto got = streamed(text, 64u << 10);
  ASSERT_TRUE(got.ok()) << got.err().text();
  EXPECT_EQ(got->elements, 2);
  EXPECT_EQ(got->matching, 1);
}

}  // namespace
}  // namespace haldo::json
