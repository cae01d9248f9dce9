// The default media folder the service makes for itself: a folder another user makes in the moment
// between moving their first one aside and making the agent's is judged again, never taken as the
// agent's. Under wine a folder of another Unix owner shows as owned by ANONYMOUS LOGON; the test
// hands such a folder over with chown (wine_unix.h).
#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/installation.h"
#include "platform/system.h"
#include "platform/windows/default_media_folder.h"
#include "platform/windows/wide.h"
#include "platform/windows/wine_unix.h"
#include "store/test_folder.h"

namespace haldo::platform {
namespace {

using haldo::testing::testFolder;

// True when wine shows `path` as owned by another Unix account (ANONYMOUS LOGON).
bool ownedByAnotherUser(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(win::widen(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  const bool anonymous = IsWellKnownSid(owner, WinAnonymousSid) != FALSE;
  LocalFree(sd);
  return anonymous;
}

// Gives `path` to another Unix account (4321) with chown; false when that cannot be done.
bool giveToAnotherUser(const std::string& path) {
  const std::string unix = haldo::testing::unixPath(path);
  if (unix.empty() || !haldo::testing::startUnixProgram("chown", "4321 " + unix)) return false;
  return haldo::testing::waitFor([&] { return ownedByAnotherUser(path); });
}

bool canGiveAway(const testFolder& tmp) {
  CreateDirectoryW(win::widen(tmp.file("probe")).c_str(), nullptr);
  return giveToAnotherUser(tmp.file("probe"));
}

std::vector<std::string> asideNames(const testFolder& tmp) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(tmp.fsPath("")))
    if (e.path().filename().string().rfind("HALDOMedia.untrusted-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

const std::string anonymous = "it was owned by NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7), not by SYSTEM or Administrators";

TEST(DefaultMediaFolder, FolderMadeByAnotherUserInTheGapIsMovedAsideAgain) {
  testFolder tmp;
  if (!canGiveAway(tmp)) GTEST_SKIP() << "no way to give a folder to another account here";
  const std::string media = tmp.file("HALDOMedia");
  // (what another user does in the moment before the agent makes its folder, per round)
  struct gapCase {
    const char* name;
    int rounds;  // how many of the agent's attempts the other user wins
  };
  const gapCase cases[] = {{"wins once", 1}, {"wins every time", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp.fsPath(""));
    std::filesystem::create_directories(tmp.fsPath(""));
    int calls = 0;
    const auto lines = win::completeMediaFolder(media, [&] {
      if (calls++ >= c.rounds) return;
      ASSERT_TRUE(CreateDirectoryW(win::widen(media).c_str(), nullptr));
      ASSERT_TRUE(giveToAnotherUser(media));
    });
    ASSERT_FALSE(lines.empty()) << "a folder another user made was taken as the agent's";
    if (c.rounds == 1) {
      ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
      const auto aside = asideNames(tmp);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(lines[0], "moved " + media + " aside to " + tmp.file(aside[0]) + " (" + anonymous +
                              "; nothing in it is listed)");
      EXPECT_EQ(lines[1], "made the media folder " + media + " with its access list");
    } else {
      // Never "made": the last line says why the folder there is not the agent's (moved aside
      // three times, a second move in the same second under a name with a random suffix).
      EXPECT_EQ(lines.back().rfind("could not ", 0), 0u) << lines.back();
      for (const auto& line : lines) EXPECT_EQ(line.find("made the media folder"), std::string::npos) << line;
    }
  }
}

// Any user may make the set-aside name of every second to come beforehand: the folder is moved aside
// under that name with a random suffix, never left in place, and the names the user made stay as
// they were.
TEST(DefaultMediaFolder, SetAsideNamesTakenInAdvanceGetARandomSuffix) {
  testFolder tmp;
  if (!canGiveAway(tmp)) GTEST_SKIP() << "no way to give a folder to another account here";
  const std::string media = tmp.file("HALDOMedia");
  ASSERT_TRUE(CreateDirectoryW(win::widen(media).c_str(), nullptr));
  ASSERT_TRUE(giveToAnotherUser(media));
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME start{};
  ASSERT_TRUE(SystemTimeToFileTime(&now, &start));
  const int before = 30, after = 120;
  for (int second = -before; second < after; ++second) {
    ULARGE_INTEGER at{};
    at.LowPart = start.dwLowDateTime;
    at.HighPart = start.dwHighDateTime;
    at.QuadPart += static_cast<long long>(second) * 10000000LL;
    const FILETIME f{at.LowPart, at.HighPart};
    SYSTEMTIME t{};
    ASSERT_TRUE(FileTimeToSystemTime(&f, &t));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, ".untrusted-%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    ASSERT_TRUE(CreateDirectoryW(win::widen(media + stamp).c_str(), nullptr)) << stamp;
  }
  const auto lines = win::completeMediaFolder(media);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  const auto names = asideNames(tmp);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(before + after + 1)) << "the names the user made are kept";
  std::vector<std::string> random;
  for (const auto& name : names)
    if (std::regex_match(name, std::regex(R"(HALDOMedia\.untrusted-\d{8}-\d{6}-[0-9a-f]{8})"))) random.push_back(name);
  ASSERT_EQ(random.size(), 1u) << ::testing::PrintToString(names);
  EXPECT_EQ(lines[0], "moved " + media + " aside to " + tmp.file(random[0]) + " (" + anonymous +
                          "; nothing in it is listed)");
  EXPECT_EQ(lines[1], "made the media folder " + media + " with its access list");
}

TEST(DefaultMediaFolder, AnExistingTrustedFolderIsKeptAndAMissingOneIsMade) {
  testFolder tmp;
  const std::string media = tmp.file("HALDOMedia");
  EXPECT_EQ(win::completeMediaFolder(media),
            std::vector<std::string>{"made the media folder " + media + " with its access list"});
  tmp.write("HALDOMedia\\film.mkv", "x");
  EXPECT_EQ(win::completeMediaFolder(media), std::vector<std::string>{}) << "the agent's own folder is kept";
  EXPECT_EQ(tmp.read("HALDOMedia\\film.mkv"), "x");
  // A file in the folder's place is never taken as the folder.
  std::filesystem::remove_all(tmp.fsPath("HALDOMedia"));
  tmp.write("HALDOMedia", "not a folder");
  const auto lines = win::completeMediaFolder(media);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "could not make " + media + ": what is there is not the agent's (it was not a folder)");
}

// The default media root is listed only when it is the agent's own folder: one another user made
// and won every round of the set-aside with (or one made while the agent was not looking) is refused
// as the root, whatever it holds; a root an administrator chose elsewhere is not judged here.
TEST(DefaultMediaFolder, AnotherUsersFolderIsNeverTakenAsTheDefaultRoot) {
  testFolder tmp;
  if (!canGiveAway(tmp)) GTEST_SKIP() << "no way to give a folder to another account here";
  const std::string root = defaultMediaRoot();  // C:\HALDOMedia, in this test's own wine prefix
  std::filesystem::remove_all(std::filesystem::path(win::widen(root)));
  EXPECT_EQ(defaultMediaRootDistrust(root), "") << "a missing folder is the reading's own error";
  ASSERT_TRUE(CreateDirectoryW(win::widen(root).c_str(), nullptr));
  EXPECT_EQ(defaultMediaRootDistrust(root), "") << "a folder of the agent's own account";
  ASSERT_TRUE(giveToAnotherUser(root));
  struct spelling {
    std::string path;
    std::string expected;
  };
  const spelling cases[] = {
      {root, anonymous},
      {root + "\\", anonymous},
      {"c:\\haldomedia", anonymous},
      {"C:/HALDOMedia", anonymous},
      {root + "\\.", anonymous},
      {"\\\\?\\" + root, anonymous},
      {tmp.file("probe"), ""},  // another user's folder, but not the default root: an admin's choice
  };
  for (const auto& c : cases) EXPECT_EQ(defaultMediaRootDistrust(c.path), c.expected) << c.path;
  std::filesystem::remove_all(std::filesystem::path(win::widen(root)));
}

// A link in the default folder's place is refused as the root by its name too: under wine a handle
// opened on the link follows it, and what it leads to (the test's own folder) looks trusted.
TEST(DefaultMediaFolder, ALinkInTheDefaultFoldersPlaceIsNeverTheRoot) {
  testFolder tmp;
  const std::string root = defaultMediaRoot();
  std::filesystem::remove_all(std::filesystem::path(win::widen(root)));
  const std::string target = tmp.file("admins-only");
  ASSERT_TRUE(CreateDirectoryW(win::widen(target).c_str(), nullptr));
  const std::string unixTarget = haldo::testing::unixPath(target), unixLink = haldo::testing::unixPath(root);
  if (unixTarget.empty() || !haldo::testing::startUnixProgram("ln", "-s " + unixTarget + " " + unixLink))
    GTEST_SKIP() << "no way to make a link here";
  ASSERT_TRUE(haldo::testing::waitFor([&] {
    const DWORD a = GetFileAttributesW(win::widen(root).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  }));
  for (const std::string& spelling : {root, std::string("C:/HALDOMedia")})
    EXPECT_EQ(defaultMediaRootDistrust(spelling), "it was a link or junction") << spelling;
  EXPECT_EQ(defaultMediaRootDistrust(target), "") << "the folder it leads to, named as itself, is an admin's choice";
  ASSERT_TRUE(haldo::testing::startUnixProgram("rm", unixLink));
  EXPECT_TRUE(haldo::testing::waitFor(
      [&] { return GetFileAttributesW(win::widen(root).c_str()) == INVALID_FILE_ATTRIBUTES; }));
}

}  // namespace
}  // namespace haldo::platform
