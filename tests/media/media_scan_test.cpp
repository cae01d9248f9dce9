// The walk of the whole library: depth rule, exclusions, filters, failures and cancellation.
#include <gtest/gtest.h>

#include "media/media_scan.h"
#include "media/media_fixture.h"

namespace haldo {
namespace {

using testing::defaultTestConfig;
using testing::mediaTree;

scanTotals scan(const agentConfig& cfg) { return scanMedia(cancelToken{}, cfg); }

// A chain d1/d2/.../d10 with one 1-byte .mkv file at the root and in every folder of the chain.
void buildChain(const mediaTree& t) {
  std::string rel;
  t.file("f0.mkv", 1);
  for (int i = 1; i <= 10; ++i) {
    rel += (i > 1 ? "/d" : "d") + std::to_string(i);
    t.file(rel + "/f" + std::to_string(i) + ".mkv", 1);
  }
}

TEST(ScanMedia, DepthRule) {
  mediaTree t;
  buildChain(t);
  const struct {
    std::int64_t maxDepth;
    std::int64_t files;
  } cases[] = {
      {1, 2},   // the root's file and those of its direct subfolders
      {2, 3},
      {8, 9},   // folders down to 8 levels are entered, files down to 9 levels counted
      {10, 11},
      {0, 11},  // no limit (normalisation never leaves 0, but the walk treats it so)
  };
  for (const auto& c : cases) {
    auto cfg = defaultTestConfig(t.rootText());
    cfg.Scan.MaxDepth = c.maxDepth;
    const auto got = scan(cfg);
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.files, c.files) << "max_depth " << c.maxDepth;
    EXPECT_EQ(got.bytes, c.files) << "max_depth " << c.maxDepth;
  }
}

TEST(ScanMedia, CountsOnlyFilesThatPassTheExtensionFilter) {
  mediaTree t;
  t.file("a.mkv", 10);
  t.file("B.MP4", 20);
  t.file("notes.txt", 1000);
  t.file("README", 1000);
  t.file("Shows/S01/e1.mkv", 300);
  t.file("Shows/S01/e1.srt", 7);
  t.folder("Empty.mkv");  // a folder never counts, whatever its name
  const auto got = scan(defaultTestConfig(t.rootText()));
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 3);
  EXPECT_EQ(got.bytes, 330);
}

TEST(ScanMedia, ExcludedFoldersAnyCase) {
  mediaTree t;
  t.file("keep/a.mkv", 1);
  t.file("$Recycle.Bin/b.mkv", 100);
  t.file("deep/system volume information/c.mkv", 100);
  t.file("Samples/x/d.mkv", 100);
  auto cfg = defaultTestConfig(t.rootText());
  cfg.Scan.ExcludeDirs->push_back("SAMPLES");
  const auto got = scan(cfg);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 1);
  EXPECT_EQ(got.bytes, 1);
}

TEST(ScanMedia, ExcludedRootGivesEmptySuccess) {
  mediaTree t;
  t.file("Library/a.mkv", 5);
  auto cfg = defaultTestConfig(t.textAt("Library"));
  cfg.Scan.ExcludeDirs = std::vector<std::string>{"library"};
  const auto got = scan(cfg);
  EXPECT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 0);
  EXPECT_EQ(got.bytes, 0);
}

TEST(ScanMedia, RootThatIsAFileIsWalkedAsOneEntry) {
  mediaTree t;
  t.file("only.mkv", 42);
  const auto got = scan(defaultTestConfig(t.textAt("only.mkv")));
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 1);
  EXPECT_EQ(got.bytes, 42);
}

TEST(ScanMedia, MissingRootFailsWithItsPath) {
  mediaTree t;
  const std::string root = t.textAt("missing");
  const auto got = scan(defaultTestConfig(root));
  ASSERT_TRUE(got.err);
  EXPECT_NE(got.err.text().find(root), std::string::npos) << got.err.text();
  EXPECT_NE(got.err.text().find(": "), std::string::npos) << got.err.text();
}

TEST(ScanMedia, EmptyRootIsNotSet) {
  agentConfig cfg = defaultTestConfig("");
  const auto got = scan(cfg);
  EXPECT_EQ(got.err.text(), "media root not set");
}

TEST(ScanMedia, CancelledTokenStopsTheWalk) {
  mediaTree t;
  t.file("a.mkv", 1);
  cancelToken token;
  token.cancel();
  const auto got = scanMedia(token, defaultTestConfig(t.rootText()));
  EXPECT_TRUE(got.err.is(errCanceled()));
  EXPECT_EQ(got.err.text(), "context canceled");
}

}  // namespace
}  // namespace haldo
