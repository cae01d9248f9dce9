// A tree deeper than a thread's stack could hold, one stack frame per level: the walk and the scan of
// the library both go down it on a small stack.
#include <gtest/gtest.h>

#include "media/deep_tree.h"
#include "media/media_fixture.h"
#include "media/media_scan.h"
#include "platform/dirs.h"

namespace haldo::platform {
namespace {

using haldo::testing::mediaTree;

// time limit: 240 s
TEST(WalkTree, TreeDeeperThanAThreadStackHolds) {
  // A walk that took stack for every level would need several times the small stack it runs on
  // here (4,500 levels overflowed the 2 MiB of a Windows thread with a raised scan depth). Wine keeps
  // files on a POSIX file system whose paths end at 4,096 bytes, hence fewer levels there.
#ifdef _WIN32
  constexpr int depth = 600;
#else
  constexpr int depth = 4500;
#endif
  mediaTree t;
  const haldo::testing::deepTree tree(t.rootText(), depth, 7);
  const std::size_t smallStack = std::size_t{128} << 10;

  error err;
  int folders = 0, files = 0;
  std::string deepest;
  haldo::testing::runOnSmallStack(smallStack, [&] {
    err = walkTree(t.rootText(), [&](std::string_view path, const walkItem* item, const error& e) {
      if (e) return walkStep::stopWith(e);
      if (item->kind() == entryKind::folder) {
        ++folders;
      } else {
        ++files;
        deepest = path;
      }
      return walkStep::proceed();
    });
  });
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(folders, depth + 1);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(deepest.size(), t.rootText().size() + 2 * depth + 6) << "the path of the file below every level";

  auto cfg = haldo::testing::defaultTestConfig(t.rootText());
  scanTotals totals;
  for (const std::int64_t maxDepth : {std::int64_t{depth}, std::int64_t{depth - 1}}) {
    cfg.Scan.MaxDepth = maxDepth;
    haldo::testing::runOnSmallStack(smallStack, [&] { totals = scanMedia(cancelToken{}, cfg); });
    ASSERT_FALSE(totals.err) << totals.err.text();
    EXPECT_EQ(totals.files, maxDepth == depth ? 1 : 0) << "max depth " << maxDepth;
    EXPECT_EQ(totals.bytes, maxDepth == depth ? 7 : 0) << "max depth " << maxDepth;
  }
}

}  // namespace
}  // namespace haldo::platform
