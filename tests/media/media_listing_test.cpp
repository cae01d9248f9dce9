// Listing one folder: order, the three filters, totals and the page cut, over trees built here.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "media/entry_filters.h"
#include "media/folder_pages.h"
#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_listing.h"
#include "media/rank_summary.h"
#include "platform/dir_batch.h"

namespace haldo {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using testing::defaultTestConfig;
using testing::mediaTree;

std::vector<std::string> names(const std::vector<mediaFileInfo>& page) {
  std::vector<std::string> out;
  for (const auto& e : page) out.push_back(e.Name);
  return out;
}

TEST(ExtensionOf, LastDotToTheEnd) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"Film.MKV", ".MKV"}, {"archive.tar.gz", ".gz"}, {".hidden", ".hidden"}, {"notes.", "."},
      {"README", ""},       {"a.b\\c", ""},            {"a.b/c", ""},          {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionOf(c.name), c.want) << c.name;
}

TEST(MediaListing, SortsNamesInByteOrder) {
  mediaTree t;
  for (const char* n : {"a.mkv", "B.mkv", "9.mp4", "10.mp4", "apple.mkv", "Zebra.mkv", "_x.mkv"}) t.file(n);
  const auto got = listMediaDir(listings, t.rootText(), "", defaultTestConfig(t.rootText()), 0, 200);
  ASSERT_TRUE(got.ok()) << got.err().text();
  EXPECT_EQ(names(got->page),
            (std::vector<std::string>{"10.mp4", "9.mp4", "B.mkv", "Zebra.mkv", "_x.mkv", "a.mkv", "apple.mkv"}));
}

TEST(MediaListing, Filters) {
  struct filterCase {
    const char* what;
    std::vector<std::string> extensions;      // empty: the defaults
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> want;
  };
  const filterCase cases[] = {
      {"default extensions, any letter case", {}, {"MOVIE.MP4", "song.Flac", "movie", "notes.txt", "x.mp4.part"}, {},
       {"MOVIE.MP4", "song.Flac"}},
      {"default excluded folders in any case", {}, {"clip.mkv"},
       {"$recycle.bin_", "$Recycle.Bin", "SYSTEM VOLUME INFORMATION", "Shows"}, {"$recycle.bin_", "Shows", "clip.mkv"}},
      {"a file named like an excluded folder is no folder", {".bin"}, {"$recycle.bin"}, {}, {"$recycle.bin"}},
      {"the empty extension lets names without a dot through", {"", ".mkv"}, {"README", "a.mkv", "b.txt"}, {},
       {"README", "a.mkv"}},
      {"an extension without its dot matches nothing", {"mp4"}, {"a.mp4", "mp4"}, {"Folder"}, {"Folder"}},
      {"configured extensions are lower-cased", {".MKV"}, {"a.mkv", "b.MkV"}, {}, {"a.mkv", "b.MkV"}},
      {"folders pass the extension rule", {".mkv"}, {"x.avi"}, {"Season.1", "Extras"}, {"Extras", "Season.1"}},
  };
  for (const auto& c : cases) {
    mediaTree t;
    for (const auto& f : c.files) t.file(f);
    for (const auto& d : c.folders) t.folder(d);
    auto cfg = defaultTestConfig(t.rootText());
    if (!c.extensions.empty()) cfg.Scan.IncludeExtensions = c.extensions;
    const auto got = listMediaDir(listings, t.rootText(), "", cfg, 0, 200);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.err().text();
    EXPECT_EQ(names(got->page), c.want) << c.what;
  }
}

TEST(MediaListing, ExclusionListInAnyCaseAndAbsentList) {
  mediaTree t;
  t.folder("Samples");
  t.folder("Keep");
  auto cfg = defaultTestConfig(t.rootText());
  cfg.Scan.ExcludeDirs = std::vector<std::string>{"SAMPLES"};
  auto got = listMediaDir(listings, t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(names(got->page), std::vector<std::string>{"Keep"});

  cfg.Scan.ExcludeDirs.reset();
  got = listMediaDir(listings, t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(names(got->page), (std::vector<std::string>{"Keep", "Samples"}));
}

TEST(MediaListing, EntryFieldsAndTotals) {
  mediaTree t;
  t.file("Movies/Sub/Film.mkv", 1234);
  t.file("Movies/Sub/b.mp4", 66);
  t.file("Movies/Sub/skip.txt", 999);
  t.folder("Movies/Sub/Extras");
  const auto when = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(8) +
                    std::chrono::minutes(30) + std::chrono::milliseconds(750);
  t.touch("Movies/Sub/Film.mkv", when);

  const auto got = listMediaDir(listings, t.textAt("Movies/Sub"), "Movies/Sub", defaultTestConfig(t.rootText()), 0, 200);
  ASSERT_TRUE(got.ok()) << got.err().text();
  ASSERT_EQ(got->page.size(), 3u);
  EXPECT_EQ(got->totalEntries, 3);
  EXPECT_EQ(got->totalFiles, 2);  // the folder counts as an entry only
  EXPECT_EQ(got->totalBytes, 1300);

  const mediaFileInfo& extras = got->page[0];
  EXPECT_EQ(extras.Name, "Extras");
  EXPECT_EQ(extras.Relative, "Movies/Sub/Extras");
  EXPECT_TRUE(extras.IsDir);

  const mediaFileInfo& film = got->page[1];
  EXPECT_EQ(film.Name, "Film.mkv");
  EXPECT_EQ(film.Relative, "Movies/Sub/Film.mkv");
  EXPECT_EQ(film.Size, 1234);
  EXPECT_EQ(film.ModTime, "2024-05-01T08:30:00Z");
  EXPECT_FALSE(film.IsDir);

  EXPECT_EQ(got->page[2].Relative, "Movies/Sub/b.mp4");
  EXPECT_EQ(got->page[2].Size, 66);
}

TEST(MediaListing, RootEntriesHaveTheirNameAsRelativePath) {
  mediaTree t;
  t.file("a.mkv", 3);
  t.folder("Movies");
  const auto got = listMediaDir(listings, t.rootText(), "", defaultTestConfig(t.rootText()), 0, 200);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->page.size(), 2u);
  for (const auto& e : got->page) EXPECT_EQ(e.Relative, e.Name);
}

TEST(MediaListing, Pages) {
  mediaTree t;
  for (int i = 0; i < 250; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%03d.mp4", i);
    t.file(name, 2);
  }
  t.file("ignored.txt", 100);
  const auto cfg = defaultTestConfig(t.rootText());
  constexpr auto maxOffset = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t offset, limit;
    std::size_t count;
    const char* first;
  } cases[] = {
      {0, 200, 200, "clip000.mp4"}, {200, 200, 50, "clip200.mp4"}, {249, 1000, 1, "clip249.mp4"},
      {250, 200, 0, nullptr},       {251, 200, 0, nullptr},         {maxOffset, 1000, 0, nullptr},
      {10, 5, 5, "clip010.mp4"},    {0, 1000, 250, "clip000.mp4"},
  };
  for (const auto& c : cases) {
    const auto got = listMediaDir(listings, t.rootText(), "", cfg, c.offset, c.limit);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->page.size(), c.count) << c.offset << "/" << c.limit;
    if (c.first) EXPECT_EQ(got->page.front().Name, c.first) << c.offset << "/" << c.limit;
    EXPECT_EQ(got->totalEntries, 250);
    EXPECT_EQ(got->totalFiles, 250);
    EXPECT_EQ(got->totalBytes, 500);
  }
}

// A page beyond what the listing holds at once takes further passes over the folder. With a window
// of a few entries, every page must still be the same cut of the same order, with the same totals,
// as with a window that holds the whole folder, the filters applied in every pass.
TEST(MediaListing, PagesBeyondTheWindowMatchOnePass) {
  mediaTree t;
  // Names of several lengths (short ones live inside the string, long ones do not), made in an
  // order that is not the byte order, some filtered out, some folders.
  std::vector<std::string> made;
  for (int i = 0; i < 60; ++i) {
    const int k = (i * 37) % 60;
    std::string name = std::string(static_cast<std::size_t>(1 + k % 7) * 6, static_cast<char>('a' + k % 5)) +
                       std::to_string(k) + (k % 9 == 0 ? ".txt" : ".mkv");
    t.file(name, static_cast<std::size_t>(k));
    made.push_back(name);
  }
  for (const char* folder : {"Extras", "Season.1", "$RECYCLE.BIN"}) t.folder(folder);
  const auto cfg = defaultTestConfig(t.rootText());
  const auto whole = listMediaDir(listings, t.rootText(), "", cfg, 0, 1000);
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole->totalEntries, 55);  // 53 films and 2 folders; 7 .txt files and the recycle bin left out

  const std::size_t windows[] = {platform::sortedBatch::cost("a") * 3, platform::sortedBatch::cost(std::string(40, 'a')) * 2, 1};
  const std::pair<std::int64_t, std::int64_t> pages[] = {{0, 1}, {0, 7}, {3, 4}, {10, 20}, {50, 10},
                                                          {54, 1}, {55, 5}, {7, 1000}, {0, 1000}};
  for (const std::size_t window : windows) {
    for (const auto& [offset, limit] : pages) {
      const auto got = listMediaDir(listings, t.rootText(), "", cfg, offset, limit, window);
      ASSERT_TRUE(got.ok());
      const auto begin = whole->page.begin() + std::min<std::int64_t>(offset, 55);
      const auto end = whole->page.begin() + std::min<std::int64_t>(offset + limit, 55);
      EXPECT_EQ(names(got->page), names({begin, end})) << "window " << window << ", page " << offset << "/" << limit;
      EXPECT_EQ(got->totalEntries, whole->totalEntries);
      EXPECT_EQ(got->totalFiles, whole->totalFiles);
      EXPECT_EQ(got->totalBytes, whole->totalBytes);
    }
  }
}

// Episodes of a show: names that share a long prefix and differ only near their end, some filtered
// out, some folders, a few short names among them. Returns how many pass the default filters.
std::int64_t makeShowFolder(const mediaTree& t, int episodes) {
  std::int64_t passing = 0;
  for (int i = 0; i < episodes; ++i) {
    const int k = (i * 97) % episodes;  // made out of byte order
    char tail[32];
    std::snprintf(tail, sizeof tail, "E%03d", k);
    const std::string name = "Show.S01." + std::string(80, '-') + tail;
    if (k % 11 == 0) {
      t.folder(name + " extras");
    } else {
      t.file(name + (k % 7 == 0 ? ".txt" : ".mkv"), static_cast<std::size_t>(k % 5));
      if (k % 7 == 0) continue;
    }
    ++passing;
  }
  for (const char* n : {"a.mkv", "Z.mp4", "$RECYCLE.BIN"}) n[0] == '$' ? t.folder(n) : t.file(n, 1);
  return passing + 2;
}

const std::string longShowName = "Show.S01." + std::string(80, '-') + "E000 extras";

// A folder of show episodes, and its whole listing in one pass to hold pages against.
struct showFolder {
  mediaTree t;
  std::int64_t total;
  agentConfig cfg;
  result<mediaListing> whole;

  explicit showFolder(int episodes)
      : total(makeShowFolder(t, episodes)),
        cfg(defaultTestConfig(t.rootText())),
        whole(listMediaDir(listings, t.rootText(), "", cfg, 0, 1000)) {}

  // The names of the page [offset, offset + limit) of the one-pass listing.
  std::vector<std::string> cut(std::int64_t offset, std::int64_t limit) const {
    const auto begin = whole->page.begin() + std::clamp<std::int64_t>(offset, 0, total);
    const auto end = whole->page.begin() + std::clamp<std::int64_t>(offset + limit, 0, total);
    return names({begin, end});
  }
};

// However the summary of the first pass is sized and however small the window (the first pass
// keeps a third of it: with 40 long names a second pass finds the far pages, with 4 it takes
// several), every page must be the same cut of the same order as in one pass, with the same
// totals: at the start, in the middle and at the end of a folder whose names tie over long
// prefixes.
TEST(MediaListing, PagesOfSharedPrefixNamesMatchOnePass) {
  const showFolder f(200);
  const std::int64_t total = f.total;
  ASSERT_TRUE(f.whole.ok());
  ASSERT_EQ(f.whole->totalEntries, total);
  ASSERT_EQ(f.whole->passes, 1);

  const struct {
    std::size_t window, levelSize;
  } readings[] = {
      {defaultListingWindow, rankSummary::defaultLevelSize},  // one pass
      {platform::sortedBatch::cost(longShowName) * 40, 2},
      {platform::sortedBatch::cost(longShowName) * 40, 5},
      {platform::sortedBatch::cost(longShowName) * 40, rankSummary::defaultLevelSize},
      {platform::sortedBatch::cost(longShowName) * 4, 2},
      {platform::sortedBatch::cost(longShowName) * 4, rankSummary::defaultLevelSize},
  };
  const std::int64_t offsets[] = {0, 1, total / 2, total - 7, total - 1, total};
  for (const auto& [window, levelSize] : readings) {
    for (const std::int64_t offset : offsets) {
      for (const std::int64_t limit : {7, 1000}) {
        const auto got = listMediaDir(listings, f.t.rootText(), "", f.cfg, offset, limit, window, levelSize);
        ASSERT_TRUE(got.ok());
        const std::string what = "window " + std::to_string(window) + ", level size " + std::to_string(levelSize) +
                                 ", page " + std::to_string(offset) + "/" + std::to_string(limit);
        EXPECT_EQ(names(got->page), f.cut(offset, limit)) << what;
        EXPECT_EQ(got->totalEntries, total) << what;
        EXPECT_EQ(got->totalFiles, f.whole->totalFiles) << what;
        EXPECT_EQ(got->totalBytes, f.whole->totalBytes) << what;
        if (!got->page.empty()) {
          const mediaFileInfo& first = f.whole->page[static_cast<std::size_t>(offset)];
          EXPECT_EQ(got->page.front().Size, first.Size) << what;
          EXPECT_EQ(got->page.front().IsDir, first.IsDir) << what;
        }
      }
    }
  }
}

// A page far into a folder wider than the window takes two passes, not one per window's worth:
// the first finds where the page begins, the second keeps it. A page at the start takes one.
TEST(MediaListing, AnyPageTakesAtMostTwoPasses) {
  const showFolder f(400);
  const std::int64_t total = f.total;
  const std::size_t window = platform::sortedBatch::cost(longShowName) * 100;  // about a quarter of the folder
  const struct {
    std::int64_t offset, limit;
    int passes;
  } cases[] = {{0, 7, 1}, {total / 2, 7, 2}, {total - 7, 7, 2}, {total - 1, 1, 2}, {total - 60, 60, 2}};
  for (const auto& c : cases) {
    const auto got = listMediaDir(listings, f.t.rootText(), "", f.cfg, c.offset, c.limit, window, 64);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->passes, c.passes) << c.offset << "/" << c.limit;
    EXPECT_EQ(names(got->page), f.cut(c.offset, c.limit)) << c.offset << "/" << c.limit;
  }
}

// Several pages read together: every one the same cut as in one pass, with the same totals, and
// none taking more passes than it would alone.
TEST(FolderPages, PagesReadTogetherMatchOnePass) {
  const showFolder f(400);
  const std::int64_t total = f.total;
  ASSERT_TRUE(f.whole.ok());
  const std::vector<pageRequest> pages = {{total / 2, 7}, {0, 7}, {total - 1, 5}, {total + 3, 5}, {-4, 2}, {100, 60}};
  const std::size_t window = platform::sortedBatch::cost(longShowName) * 100;
  const auto got = listFolderPages(f.t.rootText(), "", f.cfg, pages, window, 64);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const mediaListing& one = (*got)[i];
    EXPECT_EQ(names(one.page), f.cut(std::max<std::int64_t>(pages[i].offset, 0), pages[i].limit)) << "page " << i;
    EXPECT_EQ(one.totalEntries, total);
    EXPECT_EQ(one.totalFiles, f.whole->totalFiles);
    EXPECT_EQ(one.totalBytes, f.whole->totalBytes);
    EXPECT_LE(one.passes, 2) << "page " << i;
  }
}

// Many listings of one folder at once (they wait for each other and share readings): each gets its
// own page.
TEST(MediaListing, ListingsAtOnceEachGetTheirPage) {
  const showFolder f(300);
  ASSERT_TRUE(f.whole.ok());
  constexpr int atOnce = 12;
  std::vector<std::vector<std::string>> got(atOnce);
  std::vector<std::thread> threads;
  for (int i = 0; i < atOnce; ++i) {
    threads.emplace_back([&, i] {
      const auto one = listMediaDir(listings, f.t.rootText(), "", f.cfg, i * 25, 9);
      if (one.ok() && one->totalEntries == f.total) got[static_cast<std::size_t>(i)] = names(one->page);
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < atOnce; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], f.cut(i * 25, 9)) << "listing " << i;
}

TEST(MediaListing, EmptyOrAllFilteredFolder) {
  mediaTree t;
  t.folder("empty");
  t.file("filtered/a.txt", 5);
  t.folder("filtered/$RECYCLE.BIN");
  for (const char* rel : {"empty", "filtered"}) {
    const auto got = listMediaDir(listings, t.textAt(rel), rel, defaultTestConfig(t.rootText()), 0, 200);
    ASSERT_TRUE(got.ok()) << rel;
    EXPECT_TRUE(got->page.empty()) << rel;
    EXPECT_EQ(got->totalEntries, 0);
    EXPECT_EQ(got->totalFiles, 0);
    EXPECT_EQ(got->totalBytes, 0);
  }
}

TEST(MediaListing, UnreadableFolderIsAnError) {
  mediaTree t;
  t.file("a.mkv", 1);
  const auto cfg = defaultTestConfig(t.rootText());
  EXPECT_FALSE(listMediaDir(listings, t.textAt("missing"), "missing", cfg, 0, 200).ok());
  EXPECT_FALSE(listMediaDir(listings, t.textAt("a.mkv"), "a.mkv", cfg, 0, 200).ok());
  EXPECT_FALSE(listMediaDir(listings, t.textAt("missing/deeper"), "missing/deeper", cfg, 0, 200).ok());
}

TEST(MediaListing, JsonShape) {
  mediaListResponse r;
  r.MediaRoot = "C:\\HALDOMedia";
  r.Path = "";
  r.Limit = 200;
  EXPECT_EQ(*json::encodeIndented(toJSON(r)),
            "{\n  \"media_root\": \"C:\\\\HALDOMedia\",\n  \"path\": \"\",\n  \"entries\": [],\n"
            "  \"total_entries\": 0,\n  \"total_files\": 0,\n  \"total_bytes\": 0,\n  \"offset\": 0,\n"
            "  \"limit\": 200\n}");
  const mediaFileInfo f{"a<b.mkv", "x/a<b.mkv", 5, "2024-05-01T08:30:00Z", false};
  EXPECT_EQ(*json::encodeIndented(toJSON(f)),
            "{\n  \"name\": \"a\\u003cb.mkv\",\n  \"relative\": \"x/a\\u003cb.mkv\",\n  \"size\": 5,\n"
            "  \"mod_time\": \"2024-05-01T08:30:00Z\",\n  \"is_dir\": false\n}");
}

}  // namespace
}  // namespace haldo
