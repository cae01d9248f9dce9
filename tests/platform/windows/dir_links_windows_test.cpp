// The Windows classification of links below a folder, through the folder reading itself. Wine
// makes no reparse points (CreateSymbolicLinkW creates nothing, FSCTL_SET_REPARSE_POINT answers
// ERROR_NOT_SUPPORTED), so real folders and files get the reparse attribute and tag that Windows
// would report for a link, through the seam every record passes before it is classified.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_listing.h"
#include "media/media_scan.h"
#include "platform/dirs.h"
#include "media/path_compare.h"
#include "platform/folder_seams.h"
#include "platform/windows/wine_unix.h"

namespace haldo::platform {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using haldo::testing::defaultTestConfig;
using haldo::testing::mediaTree;

struct reparseCase {
  const wchar_t* name;
  bool folder;      // made as a folder (holding inside.mkv) or as a file
  DWORD tag;        // 0: no reparse point
  entryKind kind;   // what the reading must say
};

// Tags from the Windows SDK's winnt.h.
const reparseCase cases[] = {
    {L"Junction", true, 0xA0000003 /* IO_REPARSE_TAG_MOUNT_POINT */, entryKind::symlink},
    {L"LinkDir", true, 0xA000000C /* IO_REPARSE_TAG_SYMLINK */, entryKind::symlink},
    {L"WslLink", true, 0xA000001D /* IO_REPARSE_TAG_LX_SYMLINK */, entryKind::symlink},
    {L"ContainerLink", true, 0xA0000027 /* IO_REPARSE_TAG_WCI_LINK */, entryKind::symlink},
    {L"link.mkv", false, 0xA000000C /* IO_REPARSE_TAG_SYMLINK */, entryKind::symlink},
    {L"Cloud", true, 0x9000601A /* IO_REPARSE_TAG_CLOUD_6 */, entryKind::folder},
    {L"dedup.mkv", false, 0x80000013 /* IO_REPARSE_TAG_DEDUP */, entryKind::file},
    {L"Plain", true, 0, entryKind::folder},
    {L"plain.mkv", false, 0, entryKind::file},
};

std::string utf8(const wchar_t* w);

void asWindowsReports(std::string_view name, entryRecord& rec) {
  for (const auto& c : cases)
    if (c.tag && name == utf8(c.name)) {
      rec.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      rec.reparseTag = c.tag;
    }
}

std::string utf8(const wchar_t* w) {
  std::string out;
  for (; *w; ++w) out.push_back(static_cast<char>(*w));  // the names above are ASCII
  return out;
}

struct reparseTree : ::testing::Test {
  mediaTree t;
  void SetUp() override {
    for (const auto& c : cases) {
      if (c.folder) {
        t.file(utf8(c.name) + "/inside.mkv", 100);
        t.folder(utf8(c.name) + "/Sub");
      } else {
        t.file(utf8(c.name), 10);
      }
    }
    setEntryRecordHook(&asWindowsReports);
  }
  void TearDown() override { setEntryRecordHook(nullptr); }
};

TEST_F(reparseTree, EntriesAreClassifiedByTheirTag) {
  auto got = readFolder(t.rootText());
  ASSERT_TRUE(got.ok()) << got.err().text();
  ASSERT_EQ(got->size(), std::size(cases));
  for (const auto& c : cases) {
    std::size_t i = 0;
    while (i < got->size() && got->name(i) != utf8(c.name)) ++i;
    ASSERT_LT(i, got->size()) << utf8(c.name);
    EXPECT_EQ(got->kind(i), c.kind) << utf8(c.name);
  }
}

TEST_F(reparseTree, WalkNeverEntersALink) {
  std::vector<std::string> seen;
  const error err = walkTree(t.rootText(), [&](std::string_view path, const walkItem* item, const error& e) {
    if (e) return walkStep::stopWith(e);
    auto rel = winpath::relPath(t.rootText(), path);
    if (rel && *rel != ".") seen.push_back(*rel);
    EXPECT_NE(item, nullptr);
    return walkStep::proceed();
  });
  ASSERT_FALSE(err) << err.text();
  for (const auto& c : cases) {
    const std::string inside = utf8(c.name) + "\\inside.mkv";
    const bool entered = std::find(seen.begin(), seen.end(), inside) != seen.end();
    EXPECT_EQ(entered, c.folder && c.kind == entryKind::folder) << utf8(c.name);
  }
}

TEST_F(reparseTree, NoReadGoesThroughALinkBelowItsBase) {
  for (const auto& c : cases) {
    if (!c.folder) continue;
    const std::string name = utf8(c.name);
    const bool real = c.kind == entryKind::folder;
    EXPECT_EQ(readFolder(t.textAt(name), 1).ok(), real) << name;
    EXPECT_EQ(readFolder(t.textAt(name + "/Sub"), 2).ok(), real) << name;
    EXPECT_EQ(openFolderCursor(t.textAt(name + "/Sub"), 2).ok(), real) << name;
    // As the base (a configured root), a link is the administrator's choice and is followed.
    EXPECT_TRUE(readFolder(t.textAt(name), 0).ok()) << name;
  }
}

TEST_F(reparseTree, ListingAndScanLeaveLinksOut) {
  auto cfg = defaultTestConfig(t.rootText());
  cfg.Scan.IncludeExtensions.push_back("");  // names without a dot pass, so only the link rule drops them
  auto listed = listMediaDir(listings, t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(listed.ok()) << listed.err().text();
  std::vector<std::string> names;
  for (const auto& e : listed->page) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cloud", "Plain", "dedup.mkv", "plain.mkv"}));

  cfg.Scan.FollowSymlinks = true;  // links are then listed as files, never as folders
  listed = listMediaDir(listings, t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(listed.ok()) << listed.err().text();
  EXPECT_EQ(listed->totalEntries, static_cast<std::int64_t>(std::size(cases)));
  for (const auto& e : listed->page) EXPECT_EQ(e.IsDir, e.Name == "Cloud" || e.Name == "Plain") << e.Name;
  EXPECT_FALSE(listMediaDir(listings, t.textAt("Junction"), "Junction", cfg, 0, 200).ok());
  EXPECT_FALSE(listMediaDir(listings, t.textAt("WslLink/Sub"), "WslLink/Sub", cfg, 0, 200).ok());

  cfg.Scan.FollowSymlinks = false;
  const auto scanned = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(scanned.err) << scanned.err.text();
  EXPECT_EQ(scanned.files, 4);  // Cloud/inside.mkv, Plain/inside.mkv, dedup.mkv, plain.mkv
  EXPECT_EQ(scanned.bytes, 220);
}

// Under wine another user's link shows as a Unix symbolic link below the media folder. Wine gives it
// no reparse tag: in a folder's listing a link to a folder has the reparse attribute with the tag 0
// (which Windows never gives), and opened, even without following reparse points, it is what it
// leads to, with the record of a plain folder but named by where it leads. Both are read as a link.
// (A Unix link to a file shows as a plain file under wine: what wine cannot show, see
// docs/design.md.)
TEST(UnixLinksUnderWine, AreNeitherListedAsFoldersNorReadNorScannedThrough) {
  mediaTree t;
  t.file("Real/inside.mkv", 100);
  mediaTree elsewhere;
  elsewhere.file("secret.mkv", 1000);
  elsewhere.file("Sub/deeper.mkv", 1000);
  const std::string target = haldo::testing::unixPath(elsewhere.rootText());
  const std::string link = haldo::testing::unixPath(t.textAt("Linked"));
  if (target.empty() || link.empty()) GTEST_SKIP() << "not under wine";
  ASSERT_TRUE(haldo::testing::startUnixProgram("ln", "-s " + target + " " + link));
  ASSERT_TRUE(haldo::testing::waitFor([&] { return std::filesystem::exists(t.at("Linked/secret.mkv")); }));

  auto got = readFolder(t.rootText());
  ASSERT_TRUE(got.ok()) << got.err().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->name(0), "Linked");
  EXPECT_EQ(got->kind(0), entryKind::symlink);
  EXPECT_EQ(got->kind(1), entryKind::folder);

  // Read through below the base (a path a client asked for, as after a swap of a folder for a
  // link): refused; as the base itself, followed.
  EXPECT_FALSE(readFolder(t.textAt("Linked"), 1).ok());
  EXPECT_FALSE(readFolder(t.textAt("Linked/Sub"), 2).ok());
  EXPECT_FALSE(openFolderCursor(t.textAt("Linked"), 1).ok());
  EXPECT_TRUE(readFolder(t.textAt("Real"), 1).ok());
  EXPECT_TRUE(readFolder(t.textAt("Linked"), 0).ok());

  auto cfg = defaultTestConfig(t.rootText());
  EXPECT_FALSE(listMediaDir(listings, t.textAt("Linked"), "Linked", cfg, 0, 200).ok());
  const auto scanned = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(scanned.err) << scanned.err.text();
  EXPECT_EQ(scanned.files, 1);  // Real/inside.mkv only
  EXPECT_EQ(scanned.bytes, 100);
}

}  // namespace
}  // namespace haldo::platform
