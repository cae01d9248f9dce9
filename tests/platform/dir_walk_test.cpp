// The tree walk's contract: order, entering, skip and stop answers, and the wide-folder passes.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/time_text.h"

#include "media/media_fixture.h"
#include "platform/dirs.h"
#include "base/win_path.h"
#include "media/path_compare.h"

namespace haldo::platform {
namespace {

using haldo::testing::mediaTree;

struct visit {
  std::string rel;  // path relative to the root, "" for the root itself
  entryKind kind;
  bool withError;
};

// Walks `root`, recording each call; `answer` decides what to say for each relative path.
std::vector<visit> walkRecording(const std::string& root, error& result,
                                 const std::function<walkStep(const std::string&)>& answer = nullptr,
                                 std::size_t budget = defaultWalkBudget) {
  std::vector<visit> seen;
  result = walkTree(root, [&](std::string_view path, const walkItem* item, const error& err) {
    auto rel = winpath::relPath(root, path);
    std::string r = rel && *rel != "." ? *rel : "";
    std::replace(r.begin(), r.end(), '\\', '/');
    seen.push_back({r, item ? item->kind() : entryKind::file, static_cast<bool>(err)});
    if (err) return walkStep::stopWith(err);
    return answer ? answer(r) : walkStep::proceed();
  }, budget);
  return seen;
}

std::vector<std::string> rels(const std::vector<visit>& v) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(x.rel);
  return out;
}

TEST(WalkTree, DepthFirstInByteOrder) {
  mediaTree t;
  t.file("b.mkv");
  t.file("a/x");
  t.file("a/y/z");
  t.folder("C");
  t.file("a.txt");
  error err;
  const auto seen = walkRecording(t.rootText(), err);
  EXPECT_FALSE(err);
  EXPECT_EQ(rels(seen), (std::vector<std::string>{"", "C", "a", "a/x", "a/y", "a/y/z", "a.txt", "b.mkv"}));
  EXPECT_EQ(seen[0].kind, entryKind::folder);
  EXPECT_EQ(seen[2].kind, entryKind::folder);
  EXPECT_EQ(seen[3].kind, entryKind::file);
}

TEST(WalkTree, PathsJoinTheRootTextAsGiven) {
  mediaTree t;
  t.file("a/x");
  std::vector<std::string> paths;
  const std::string root = t.rootText() + "/";
  ASSERT_FALSE(walkTree(root, [&](std::string_view path, const walkItem*, const error&) {
    paths.emplace_back(path);
    return walkStep::proceed();
  }));
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], root);  // the root text exactly as given
  EXPECT_EQ(paths[1], winpath::joinPath(root, "a"));
  EXPECT_EQ(paths[2], winpath::joinPath(winpath::joinPath(root, "a"), "x"));
}

TEST(WalkTree, SkipAndStopAnswers) {
  mediaTree t;
  t.file("a/x");
  t.file("b/y");
  t.file("c");
  error err;
  auto seen = walkRecording(t.rootText(), err, [](const std::string& r) {
    return r == "a" ? walkStep::skip() : walkStep::proceed();
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(rels(seen), (std::vector<std::string>{"", "a", "b", "b/y", "c"}));

  seen = walkRecording(t.rootText(), err, [](const std::string& r) {
    return r == "b/y" ? walkStep::stopWith(error("enough")) : walkStep::proceed();
  });
  EXPECT_EQ(err.text(), "enough");
  EXPECT_EQ(rels(seen), (std::vector<std::string>{"", "a", "a/x", "b", "b/y"}));

  // Skipping the root ends the walk without an error.
  seen = walkRecording(t.rootText(), err, [](const std::string& r) {
    return r.empty() ? walkStep::skip() : walkStep::proceed();
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(WalkTree, MissingRootIsVisitedOnceWithTheError) {
  mediaTree t;
  error err;
  const auto seen = walkRecording(t.textAt("nope"), err);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].withError);
  EXPECT_TRUE(err);
}

TEST(WalkTree, WideFolderKeepsOrderAcrossPasses) {
  // With a 16 KiB budget this folder takes several passes (its names alone are about 60 KiB);
  // folders among the names are entered in place, and their own runs share what is left.
  mediaTree t;
  const std::string pad(200, 'w');
  std::vector<std::string> want{""};
  std::vector<std::string> top;
  for (int i = 0; i < 300; ++i) {
    std::string name = pad + std::to_string(i);
    if (i % 50 == 7) {
      t.file(name + "/inner");
    } else {
      t.file(name);
    }
    top.push_back(name);
  }
  std::sort(top.begin(), top.end());
  for (const auto& n : top) {
    want.push_back(n);
    if (std::stoi(n.substr(pad.size())) % 50 == 7) want.push_back(n + "/inner");
  }
  // A budget too small for even two names still walks everything, one name per pass.
  for (std::size_t budget : {std::size_t{16} << 10, std::size_t{1}}) {
    error err;
    const auto seen = walkRecording(t.rootText(), err, nullptr, budget);
    EXPECT_FALSE(err) << budget;
    EXPECT_EQ(rels(seen), want) << budget;
  }
}

TEST(ReadFolder, KindsAndMetadata) {
  mediaTree t;
  t.file("f.bin", 77);
  t.folder("d");
  auto got = readFolder(t.rootText());
  ASSERT_TRUE(got.ok()) << got.err().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->name(0), "d");
  EXPECT_EQ(got->kind(0), entryKind::folder);
  EXPECT_EQ(got->name(1), "f.bin");
  EXPECT_EQ(got->kind(1), entryKind::file);
  auto info = got->info(1);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size, 77);
  EXPECT_FALSE(readFolder(t.textAt("f.bin")).ok());
  EXPECT_FALSE(readFolder(t.textAt("missing")).ok());
}

// Sets a last-write time far in the future with the system's own call (the standard library's
// clock cannot name it); a negative `unixSeconds` asks for the largest FILETIME there is.
bool setLastWrite(const std::string& path, std::int64_t unixSeconds) {
#ifdef _WIN32
  HANDLE h = CreateFileW(std::filesystem::path(haldo::testing::utf8Path(path)).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ULARGE_INTEGER ticks;
  ticks.QuadPart = unixSeconds < 0 ? 0x7FFFFFFFFFFFFFFFull
                                   : (static_cast<std::uint64_t>(unixSeconds) + 11644473600ull) * 10000000ull;
  FILETIME ft{ticks.LowPart, ticks.HighPart};
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok != FALSE;
#else
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

TEST(ReadFolder, TimesPastWhatATimePointHoldsListAsItsLastSecond) {
  // Any user may give a media file such a time; the listing shows the last second a time point
  // holds (the file system may itself cut the time to its own range, which is still past it).
  mediaTree t;
  std::vector<std::int64_t> times = {32503680000};  // 3000-01-01
#ifdef _WIN32
  times.push_back(-1);  // the largest FILETIME, 30828-09-14
#endif
  for (const std::int64_t when : times) {
    t.file("far.mkv", 3);
    ASSERT_TRUE(setLastWrite(t.textAt("far.mkv"), when)) << when;
    auto got = readFolder(t.rootText());
    ASSERT_TRUE(got.ok()) << got.err().text();
    ASSERT_EQ(got->size(), 1u);
    auto info = got->info(0);
    ASSERT_TRUE(info.ok()) << info.err().text();
    EXPECT_EQ(formatTimestamp(info->modTime), "2262-04-11T23:47:15Z") << when;
    EXPECT_EQ(info->size, 3);
  }
}

// A folder is read through the handle that was opened (and checked), never looked up by its path
// again: swapped for another folder between two passes, it still reads as the folder that was
// opened, at its root and below it.
TEST(FolderCursor, LaterPassesReadTheFolderThatWasOpened) {
  mediaTree t, other;
  t.file("Movies/mine.mkv", 1);
  other.file("private/passwords.mkv", 1);
  for (const std::string rel : {"", "Movies"}) {
    const std::string path = rel.empty() ? t.rootText() : t.textAt(rel);
    auto cursor = openFolderCursor(path, rel.empty() ? 0 : 1);
    ASSERT_TRUE(cursor.ok()) << cursor.err().text();
    const auto pass = [&cursor] {
      std::vector<std::string> names;
      std::string_view name;
      entryKind kind{};
      while (true) {
        auto more = cursor->next(name, kind);
        EXPECT_TRUE(more.ok()) << more.err().text();
        if (!more.ok() || !*more) return names;
        names.emplace_back(name);
      }
    };
    const auto first = pass();
    EXPECT_FALSE(first.empty()) << rel;
    const std::filesystem::path at = t.at(rel), away = at.string() + "-away";
    std::filesystem::rename(at, away);
    std::filesystem::rename(other.at(""), at);
    ASSERT_FALSE(cursor->rewind());
    EXPECT_EQ(pass(), first) << rel;
    std::filesystem::rename(at, other.at(""));
    std::filesystem::rename(away, at);
  }
}

// A folder's identity is what its path leads to: the same through another spelling or a second
// look, another for another folder, and required when given.
TEST(FolderIdentity, NamesTheFolderNotThePath) {
  mediaTree t;
  t.folder("a/b");
  t.file("f.bin", 1);
  auto a = identifyFolder(t.textAt("a"));
  ASSERT_TRUE(a.ok()) << a.err().text();
  auto again = identifyFolder(t.textAt("a") + "\\b\\..");
  ASSERT_TRUE(again.ok()) << again.err().text();
  EXPECT_EQ(*a, *again);
  auto b = identifyFolder(t.textAt("a/b"));
  ASSERT_TRUE(b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(identifyFolder(t.textAt("f.bin")).ok());
  EXPECT_FALSE(identifyFolder(t.textAt("missing")).ok());

  EXPECT_TRUE(readFolder(t.textAt("a/b"), 1, &*a).ok());   // the base, a, is a
  EXPECT_FALSE(readFolder(t.textAt("a/b"), 0, &*a).ok());  // the base, a/b, is not
  EXPECT_FALSE(walkTree(t.textAt("a"), [](std::string_view, const walkItem*, const error& e) {
    return e ? walkStep::stopWith(e) : walkStep::proceed();
  }, defaultWalkBudget, &*a));
  const error refused = walkTree(t.textAt("a/b"), [](std::string_view, const walkItem* item, const error& e) {
    EXPECT_EQ(item, nullptr);
    return e ? walkStep::stopWith(e) : walkStep::proceed();
  }, defaultWalkBudget, &*a);
  EXPECT_NE(refused.text().find("not the same folder"), std::string::npos) << refused.text();
}

}  // namespace
}  // namespace haldo::platform
