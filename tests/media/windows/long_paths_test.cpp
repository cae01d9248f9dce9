// Folders whose full path is longer than the classic 260-character limit are still read.
#include <gtest/gtest.h>

#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_listing.h"
#include "media/media_scan.h"

namespace haldo {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using testing::defaultTestConfig;
using testing::mediaTree;

TEST(LongPaths, ListAndScanBeyondMaxPath) {
  mediaTree t;
  const std::string part(60, 'p');
  std::string rel;
  for (int i = 0; i < 5; ++i) rel += (i ? "/" : "") + part + std::to_string(i);
  t.file(rel + "/deep.mkv", 11);
  ASSERT_GT(t.textAt(rel).size(), 300u);

  auto cfg = defaultTestConfig(t.rootText());
  const auto listing = listMediaDir(listings, t.textAt(rel), rel, cfg, 0, 200);
  ASSERT_TRUE(listing.ok()) << listing.err().text();
  ASSERT_EQ(listing->page.size(), 1u);
  EXPECT_EQ(listing->page[0].Relative, rel + "/deep.mkv");

  const auto scan = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(scan.err) << scan.err.text();
  EXPECT_EQ(scan.files, 1);
  EXPECT_EQ(scan.bytes, 11);
}

}  // namespace
}  // namespace haldo
