// The listing's outcome over a small tree: which situations list a page and which refuse, and what
// the page carries; the values arrive decoded, with no transport form left in them.
#include <gtest/gtest.h>

#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_list_answer.h"

namespace haldo {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using testing::defaultTestConfig;
using testing::mediaTree;

TEST(MediaListAnswer, OutcomeForEachKindOfRequest) {
  mediaTree t;
  t.file("a.mkv", 10);
  t.file("Movies/m1.mp4", 100);
  t.file("Movies/m2.mkv", 7);
  t.file("notes.mkv", 1);
  const agentConfig cfg = defaultTestConfig(t.rootText());

  struct testCase {
    const char* path;
    mediaListResult want;
    const char* rel;  // the page's path when listed
  };
  const testCase cases[] = {
      {"", mediaListResult::listed, ""},
      {"Movies", mediaListResult::listed, "Movies"},
      {" \xE2\x80\x83Movies/ ", mediaListResult::listed, "Movies"},  // Unicode space around it goes
      {"Movies\\", mediaListResult::listed, "Movies"},
      {"../Movies", mediaListResult::invalidPath, ""},
      {"Movies/../..", mediaListResult::invalidPath, ""},
      {"/Movies", mediaListResult::listed, "Movies"},  // one leading "/" means from the root
      {"C:\\Windows", mediaListResult::invalidPath, ""},
      {"Missing", mediaListResult::folderUnavailable, ""},
      {"a.mkv", mediaListResult::folderUnavailable, ""},
      {"%2E%2E", mediaListResult::folderUnavailable, ""},  // a name, not an escape: decoding is not done here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const mediaListOutcome got = answerMediaList(listings, cfg, {c.path, "", ""});
    EXPECT_EQ(got.result, c.want);
    if (c.want != mediaListResult::listed) {
      EXPECT_TRUE(got.page.Entries.empty());
      continue;
    }
    EXPECT_EQ(got.page.Path, c.rel);
    EXPECT_EQ(got.page.MediaRoot, cfg.MediaRoot);
  }
}

TEST(MediaListAnswer, PageBoundsAreReadFromTheirTexts) {
  mediaTree t;
  for (const char* n : {"a.mkv", "b.mkv", "c.mkv", "d.mkv"}) t.file(std::string("Shows/") + n, 3);
  const agentConfig cfg = defaultTestConfig(t.rootText());
  struct testCase {
    const char* limit;
    const char* offset;
    std::int64_t wantLimit, wantOffset;
    std::size_t wantEntries;
  };
  const testCase cases[] = {
      {"", "", 200, 0, 4},  {"2", "", 2, 0, 2},   {"2", "3", 2, 3, 1},
      {"x", "-1", 200, 0, 4}, {"5000", "9", 1000, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + "/" + c.offset);
    const mediaListOutcome got = answerMediaList(listings, cfg, {"Shows", c.limit, c.offset});
    ASSERT_EQ(got.result, mediaListResult::listed);
    EXPECT_EQ(got.page.Limit, c.wantLimit);
    EXPECT_EQ(got.page.Offset, c.wantOffset);
    EXPECT_EQ(got.page.Entries.size(), c.wantEntries);
    EXPECT_EQ(got.page.TotalEntries, 4);
    EXPECT_EQ(got.page.TotalFiles, 4);
    EXPECT_EQ(got.page.TotalBytes, 12);
  }
}

TEST(MediaListAnswer, ARootThatIsGoneIsUnavailable) {
  mediaTree t;
  const agentConfig cfg = defaultTestConfig(t.textAt("gone"));
  EXPECT_EQ(answerMediaList(listings, cfg, {"", "", ""}).result, mediaListResult::folderUnavailable);
}

}  // namespace
}  // namespace haldo
