// Confinement of the requested folder to the media root.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "media/folder_names.h"
#include "media/media_path.h"

namespace haldo {
namespace {

constexpr const char* root = "C:\\HALDOMedia";

TEST(ResolveMediaPath, AcceptedPaths) {
  for (const auto& c : testing::folderNames) {
    std::string full = root;
    if (*c.rel) full += "\\" + std::string(c.rel);
    std::replace(full.begin(), full.end(), '/', '\\');
    const auto got = resolveMediaPath(root, c.sub);
    ASSERT_TRUE(got.ok()) << c.sub << ": " << got.err().text();
    EXPECT_EQ(got->full, full) << c.sub;
    EXPECT_EQ(got->rel, c.rel) << c.sub;
  }
}

TEST(ResolveMediaPath, RefusedPaths) {
  const struct {
    const char* sub;
    const char* err;
  } cases[] = {
      {"..", "invalid path"},
      {"../x", "invalid path"},
      {"a/../../x", "invalid path"},
      {"..\\..\\Windows", "invalid path"},
      {"..foo", "invalid path"},
      {"...", "invalid path"},
      {"/..", "invalid path"},
      {"C:\\Windows", "absolute paths not allowed"},
      {"C:/Windows", "absolute paths not allowed"},
      {"/C:/x", "absolute paths not allowed"},
      {"///x", "absolute paths not allowed"},
      {"\\\\\\x", "absolute paths not allowed"},
      {"/\\\\\\x", "absolute paths not allowed"},
      {"//?\?/C:/x", "absolute paths not allowed"},
  };
  for (const auto& c : cases) {
    const auto got = resolveMediaPath(root, c.sub);
    ASSERT_FALSE(got.ok()) << c.sub << " gave " << got->full;
    EXPECT_EQ(got.err().text(), c.err) << c.sub;
  }
}

// A name that Windows would open as something else (a device, a stream) or under another name
// ("Movies." as Movies) is refused; near misses are plain names.
TEST(ResolveMediaPath, NamesWindowsAltersAreRefused) {
  for (const char* sub : testing::namesWindowsAlters) {
    const auto got = resolveMediaPath(root, sub);
    ASSERT_FALSE(got.ok()) << sub << " gave " << got->full;
    EXPECT_EQ(got.err().text(), "invalid path") << sub;
  }
  for (const auto& c : testing::namesLikeThem) {
    const auto got = resolveMediaPath(root, c.sub);
    ASSERT_TRUE(got.ok()) << c.sub << ": " << got.err().text();
    EXPECT_EQ(got->rel, c.rel) << c.sub;
  }
  // The root is the administrator's: only the names below it are looked at.
  EXPECT_TRUE(resolveMediaPath("D:\\Media.", "Movies").ok());
}

TEST(ResolveMediaPath, OtherRootForms) {
  const struct {
    const char* root;
    const char* sub;
    const char* full;
    const char* rel;
  } cases[] = {
      {"C:\\HALDOMedia\\", "Movies", "C:\\HALDOMedia\\Movies", "Movies"},
      {"C:/HALDOMedia", "Movies", "C:\\HALDOMedia\\Movies", "Movies"},
      {"\\\\nas\\media", "Movies", "\\\\nas\\media\\Movies", "Movies"},
      {"\\\\nas\\media", "", "\\\\nas\\media\\", ""},
      {"D:\\", "Shows/S01", "D:\\Shows\\S01", "Shows/S01"},
      {"/srv/media", "Movies", "\\srv\\media\\Movies", "Movies"},
      // The relative path keeps the request's letter case; the root's case does not matter.
      {"C:\\HALDOMedia", "movies/SUB", "C:\\HALDOMedia\\movies\\SUB", "movies/SUB"},
  };
  for (const auto& c : cases) {
    const auto got = resolveMediaPath(c.root, c.sub);
    ASSERT_TRUE(got.ok()) << c.root << " + " << c.sub << ": " << got.err().text();
    EXPECT_EQ(got->full, c.full) << c.root << " + " << c.sub;
    EXPECT_EQ(got->rel, c.rel) << c.root << " + " << c.sub;
  }
}

}  // namespace
}  // namespace haldo
