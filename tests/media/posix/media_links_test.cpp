// Symbolic links on the POSIX stand-in (wine cannot make them): never folders, filtered unless
// followed, never entered, and never a way out of the media root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "media/folder_pages.h"
#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "media/media_listing.h"
#include "media/media_scan.h"
#include "platform/dirs.h"

namespace haldo {
namespace {

// The queue this file's listings take turns in (the program owns the agent's).
listingQueue listings;

using testing::defaultTestConfig;
using testing::mediaTree;

// A library with a real file and folder, a link to a file, a link to a folder inside the root, a
// dangling link, and a link to a folder outside the root.
struct linkedLibrary {
  mediaTree t;
  mediaTree outside;
  linkedLibrary() {
    t.file("real.mkv", 10);
    t.file("Movies/in.mkv", 20);
    outside.file("secret.mkv", 5000);
    outside.file("deep/more.mkv", 5000);
    std::filesystem::create_symlink(t.at("real.mkv"), t.at("clip.mp4"));
    std::filesystem::create_symlink(t.at("Movies"), t.at("Shows"));
    std::filesystem::create_symlink(t.at("gone.mkv"), t.at("dangling.mkv"));
    std::filesystem::create_symlink(outside.at(""), t.at("Out"));
  }
};

std::vector<std::string> names(const mediaListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.page) out.push_back(e.Name);
  return out;
}

TEST(MediaLinks, ListingHidesLinksUnlessFollowed) {
  linkedLibrary lib;
  auto cfg = defaultTestConfig(lib.t.rootText());
  auto got = listMediaDir(listings, lib.t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(names(*got), (std::vector<std::string>{"Movies", "real.mkv"}));
  EXPECT_EQ(got->totalEntries, 2);
  EXPECT_EQ(got->totalBytes, 10);

  cfg.Scan.FollowSymlinks = true;
  got = listMediaDir(listings, lib.t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(got.ok());
  // Links are files: "Shows" and "Out" fail the extension rule, the others are listed as files.
  EXPECT_EQ(names(*got), (std::vector<std::string>{"Movies", "clip.mp4", "dangling.mkv", "real.mkv"}));
  const mediaFileInfo& clip = got->page[1];
  EXPECT_FALSE(clip.IsDir);
  struct stat st {};
  ASSERT_EQ(lstat(lib.t.at("clip.mp4").c_str(), &st), 0);
  EXPECT_EQ(clip.Size, st.st_size);  // the link's own size, not the 10 bytes it points to
  EXPECT_NE(clip.Size, 10);

  cfg.Scan.IncludeExtensions.push_back("");
  got = listMediaDir(listings, lib.t.rootText(), "", cfg, 0, 200);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(names(*got), (std::vector<std::string>{"Movies", "Out", "Shows", "clip.mp4", "dangling.mkv", "real.mkv"}));
  for (const auto& e : got->page)
    if (e.Name == "Shows" || e.Name == "Out") EXPECT_FALSE(e.IsDir);
}

TEST(MediaLinks, ListingNeverGoesThroughALinkBelowTheRoot) {
  linkedLibrary lib;
  auto cfg = defaultTestConfig(lib.t.rootText());
  for (bool follow : {false, true}) {
    cfg.Scan.FollowSymlinks = follow;
    EXPECT_FALSE(listMediaDir(listings, lib.t.textAt("Out"), "Out", cfg, 0, 200).ok()) << follow;
    EXPECT_FALSE(listMediaDir(listings, lib.t.textAt("Out/deep"), "Out/deep", cfg, 0, 200).ok()) << follow;
    EXPECT_FALSE(listMediaDir(listings, lib.t.textAt("Shows"), "Shows", cfg, 0, 200).ok()) << follow;
    EXPECT_TRUE(listMediaDir(listings, lib.t.textAt("Movies"), "Movies", cfg, 0, 200).ok()) << follow;
  }
}

TEST(MediaLinks, ConfiguredRootMayItselfBeALinkForListing) {
  linkedLibrary lib;
  // The configured root is the administrator's choice: a link there is taken as the library.
  const auto cfg = defaultTestConfig(lib.t.textAt("Out"));
  const auto got = listMediaDir(listings, lib.t.textAt("Out"), "", cfg, 0, 200);
  ASSERT_TRUE(got.ok()) << got.err().text();
  EXPECT_EQ(names(*got), (std::vector<std::string>{"deep", "secret.mkv"}));
}

TEST(MediaLinks, ScanNeverEntersLinks) {
  linkedLibrary lib;
  auto cfg = defaultTestConfig(lib.t.rootText());
  auto got = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 2);  // real.mkv, Movies/in.mkv
  EXPECT_EQ(got.bytes, 30);

  cfg.Scan.FollowSymlinks = true;
  got = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(got.err) << got.err.text();
  struct stat clip {}, dangling {};
  ASSERT_EQ(lstat(lib.t.at("clip.mp4").c_str(), &clip), 0);
  ASSERT_EQ(lstat(lib.t.at("dangling.mkv").c_str(), &dangling), 0);
  EXPECT_EQ(got.files, 4);  // plus clip.mp4 and dangling.mkv, each with the link's own size
  EXPECT_EQ(got.bytes, 30 + clip.st_size + dangling.st_size);
}

TEST(MediaLinks, ScanOfALinkedRootEntersNothing) {
  linkedLibrary lib;
  auto cfg = defaultTestConfig(lib.t.textAt("Out"));
  auto got = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 0);
  cfg.Scan.FollowSymlinks = true;
  got = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.files, 0);  // "Out" has no media extension; it is still never entered
}

// As the agent loads it, a root configured as a link stands for the folder it led to at load:
// listing and scan both serve that folder, and both refuse once the link leads elsewhere.
TEST(MediaLinks, LoadedRootThatIsALinkIsServedUntilItLeadsElsewhere) {
  linkedLibrary lib;
  mediaTree elsewhere;
  elsewhere.file("private/passwords.mkv", 4096);
  const std::string root = lib.t.textAt("Out");
  auto cfg = defaultTestConfig(root);
  cfg.mediaRootIdentity = platform::identifyFolder(root);
  ASSERT_TRUE(cfg.mediaRootIdentity->ok());
  auto listed = listMediaDir(listings, root, "", cfg, 0, 200);
  ASSERT_TRUE(listed.ok()) << listed.err().text();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"deep", "secret.mkv"}));
  auto scanned = scanMedia(cancelToken{}, cfg);
  ASSERT_FALSE(scanned.err) << scanned.err.text();
  EXPECT_EQ(scanned.files, 2);  // secret.mkv, deep/more.mkv
  EXPECT_EQ(scanned.bytes, 10000);

  std::filesystem::remove(lib.t.at("Out"));
  std::filesystem::create_symlink(elsewhere.at(""), lib.t.at("Out"));
  EXPECT_FALSE(listMediaDir(listings, root, "", cfg, 0, 200).ok());
  EXPECT_FALSE(listMediaDir(listings, root + "/private", "private", cfg, 0, 200).ok());
  scanned = scanMedia(cancelToken{}, cfg);
  EXPECT_NE(scanned.err.text().find("not the same folder"), std::string::npos) << scanned.err.text();
}

TEST(MediaLinks, WalkDoesNotEnterALinkEvenWhenToldToProceed) {
  linkedLibrary lib;
  std::vector<std::string> seen;
  ASSERT_FALSE(platform::walkTree(lib.t.rootText(), [&](std::string_view path, const platform::walkItem* item,
                                                        const error&) {
    seen.emplace_back(path);
    if (item->name() == "Out" || item->name() == "Shows") EXPECT_EQ(item->kind(), platform::entryKind::symlink);
    return platform::walkStep::proceed();
  }));
  for (const auto& p : seen) {
    EXPECT_EQ(p.find("secret"), std::string::npos) << p;
    EXPECT_EQ(p.find("Shows\\"), std::string::npos) << p;
  }
  EXPECT_EQ(seen.size(), 8u);  // root, Movies, Movies/in.mkv, Out, Shows, clip.mp4, dangling.mkv, real.mkv
}

// Permission checks do not apply to root: run as root, the checks go to a child process that
// gives up root first. Each check's outcome is one bit of the child's exit status.
int asOrdinaryUser(const std::function<int()>& checks) {
  if (geteuid() != 0) return checks();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(0x80);
    _exit(checks());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0xff;
}

TEST(MediaUnreadable, UnreadableSubfolderFailsTheScanUnlessExcludedOrTooDeep) {
  mediaTree t;
  std::filesystem::permissions(t.at(""), std::filesystem::perms::all);
  t.file("a.mkv", 1);
  t.file("Locked/b.mkv", 1);
  t.file("d1/d2/Locked2/c.mkv", 1);
  std::filesystem::permissions(t.at("Locked"), std::filesystem::perms::none);
  std::filesystem::permissions(t.at("d1/d2/Locked2"), std::filesystem::perms::none);
  const int failed = asOrdinaryUser([&] {
    int bits = 0;
    auto cfg = defaultTestConfig(t.rootText());
    auto got = scanMedia(cancelToken{}, cfg);
    if (!got.err || got.err.text().find("Locked") == std::string::npos) bits |= 1;
    cfg.Scan.ExcludeDirs->push_back("locked");
    cfg.Scan.MaxDepth = 2;  // d1/d2 is entered, d1/d2/Locked2 is not
    got = scanMedia(cancelToken{}, cfg);
    if (got.err || got.files != 1) bits |= 2;
    cfg.Scan.MaxDepth = 3;  // now Locked2 is read, and fails
    got = scanMedia(cancelToken{}, cfg);
    if (!got.err) bits |= 4;
    // The folder's reading itself: a forked child has none of the listing queue's reader threads.
    if (listFolderPages(t.textAt("Locked"), "Locked", cfg, {{0, 200}}).ok()) bits |= 8;
    return bits;
  });
  EXPECT_EQ(failed, 0) << "failed checks (bits): " << failed;
  std::filesystem::permissions(t.at("Locked"), std::filesystem::perms::owner_all);
  std::filesystem::permissions(t.at("d1/d2/Locked2"), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace haldo
