// A folder path holding a NUL byte names no folder. The system calls take a path up to its first NUL,
// so without a check "Movies\0x" read the folder Movies, and a listing answered for a path that cannot
// exist (found by sending NUL bytes in the "path" query over the wire).
#include <gtest/gtest.h>

#include <string>

#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_listing.h"
#include "platform/dirs.h"

namespace haldo {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using testing::mediaTree;

TEST(NulInPath, NoFolderIsReadThroughAPathHoldingANul) {
  mediaTree t;
  t.file("Movies/film.mkv", 1);
  const std::string root = t.rootText();
  const std::string paths[] = {
      root + "\\Movies" + std::string(1, '\0') + "x",  // a real folder, then more
      root + "\\Mov" + std::string(1, '\0') + "ies",   // a real folder's name cut in two
      root + "\\" + std::string(1, '\0'),              // the root, then nothing
      root + std::string(1, '\0'),
  };
  for (const auto& path : paths) {
    const std::string shown = root + "..." + std::to_string(path.size() - root.size());
    EXPECT_FALSE(platform::readFolder(path).ok()) << shown;
    EXPECT_FALSE(platform::readFolder(path, 1).ok()) << shown;
    EXPECT_FALSE(platform::statNoFollow(path).ok()) << shown;
    EXPECT_FALSE(listMediaDir(listings, path, "Movies", testing::defaultTestConfig(root), 0, 200).ok()) << shown;
    bool visited = false;
    const error err = platform::walkTree(path, [&](std::string_view, const platform::walkItem*, const error& e) {
      visited = !e;
      return e ? platform::walkStep::stopWith(e) : platform::walkStep::proceed();
    });
    EXPECT_TRUE(err) << shown;
    EXPECT_FALSE(visited) << shown;
  }
  // The same folder without the NUL is read as ever.
  ASSERT_TRUE(platform::readFolder(root + "\\Movies").ok());
  EXPECT_EQ(platform::readFolder(root + "\\Movies")->size(), 1u);
}

}  // namespace
}  // namespace haldo
