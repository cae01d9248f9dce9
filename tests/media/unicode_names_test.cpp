// Names beyond ASCII: they come back as UTF-8, sort by their UTF-8 bytes (not by UTF-16 units, as
// Windows keeps them), and match the filters after the Unicode lower-case mapping.
#include <gtest/gtest.h>

#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_listing.h"
#include "media/media_path.h"
#include "media/media_scan.h"

namespace haldo {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using testing::defaultTestConfig;
using testing::mediaTree;

// U+FF21 FULLWIDTH A is EF BC A1 in UTF-8 but FF21 in UTF-16; U+1F3AC CLAPPER BOARD is F0 9F 8E AC
// in UTF-8 but the surrogates D83C DFAC in UTF-16. Byte order puts the fullwidth A first.
const std::string fullwidthA = "\xEF\xBC\xA1.mkv";
const std::string clapper = "\xF0\x9F\x8E\xAC clip.mkv";

TEST(UnicodeNames, ListedAsUtf8InByteOrder) {
  mediaTree t;
  for (const std::string& n : {std::string("\xC3\x89t\xC3\xA9.mkv"), std::string("\xE6\x97\xA5\xE6\x9C\xAC.mp4"),
                               fullwidthA, clapper, std::string("Zed.mkv"), std::string("\xC3\x84" "BC.MKV")})
    t.file(n, 3);
  t.folder("S\xC3\xA9ries");
  const auto got = listMediaDir(listings, t.rootText(), "", defaultTestConfig(t.rootText()), 0, 200);
  ASSERT_TRUE(got.ok()) << got.err().text();
  std::vector<std::string> names;
  for (const auto& e : got->page) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"S\xC3\xA9ries", "Zed.mkv", "\xC3\x84" "BC.MKV", "\xC3\x89t\xC3\xA9.mkv",
                                             "\xE6\x97\xA5\xE6\x9C\xAC.mp4", fullwidthA, clapper}));
  EXPECT_EQ(got->totalFiles, 6);
  EXPECT_EQ(got->totalBytes, 18);
}

TEST(UnicodeNames, FolderPathsAndRelativeNames) {
  mediaTree t;
  t.file("S\xC3\xA9ries/\xC3\xA9pisode 1.mkv", 9);
  const agentConfig cfg = defaultTestConfig(t.rootText());
  const auto resolved = resolveMediaPath(cfg.MediaRoot, "/S\xC3\xA9ries");
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->rel, "S\xC3\xA9ries");
  const auto got = listMediaDir(listings, resolved->full, resolved->rel, cfg, 0, 200);
  ASSERT_TRUE(got.ok()) << got.err().text();
  ASSERT_EQ(got->page.size(), 1u);
  EXPECT_EQ(got->page[0].Name, "\xC3\xA9pisode 1.mkv");
  EXPECT_EQ(got->page[0].Relative, "S\xC3\xA9ries/\xC3\xA9pisode 1.mkv");
  EXPECT_EQ(got->page[0].Size, 9);
}

TEST(UnicodeNames, FiltersUseTheUnicodeLowerCase) {
  mediaTree t;
  t.file("\xC3\x89XCLU/a.mkv", 100);      // ÉXCLU
  t.file("keep/b.\xC3\x89T\xC3\x89", 5);  // b.ÉTÉ
  t.file("keep/c.mkv", 7);
  auto cfg = defaultTestConfig(t.rootText());
  cfg.Scan.ExcludeDirs = std::vector<std::string>{"\xC3\xA9xclu"};        // éxclu
  cfg.Scan.IncludeExtensions = {".mkv", ".\xC3\xA9t\xC3\xA9"};              // .été
  const auto got = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 2);
  EXPECT_EQ(got.bytes, 12);

  const auto listing = listMediaDir(listings, t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing->page.size(), 1u);
  EXPECT_EQ(listing->page[0].Name, "keep");
}

TEST(UnicodeNames, ScanOfANonAsciiRoot) {
  mediaTree t;
  t.file("M\xC3\xA9" "diath\xC3\xA8que/\xE6\x97\xA5/x.mp4", 4);
  const auto got = scanMedia(cancelToken{}, defaultTestConfig(t.textAt("M\xC3\xA9" "diath\xC3\xA8que")));
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 1);
  EXPECT_EQ(got.bytes, 4);
}

}  // namespace
}  // namespace haldo
