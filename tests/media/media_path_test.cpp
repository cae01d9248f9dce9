// Confinement of the requested folder to the media root.
#include <gtest/gtest.h>

#include "media/media_path.h"

namespace haldo {
namespace {

constexpr const char* root = "C:\\HALDOMedia";

TEST(ResolveMediaPath, AcceptedPaths) {
  const struct {
    const char* sub;
    const char* full;
    const char* rel;
  } cases[] = {
      // The root itself (the handler trims white space, so a lone space arrives as "").
      {"", "C:\\HALDOMedia", ""},
      {".", "C:\\HALDOMedia", ""},
      {"/", "C:\\HALDOMedia", ""},
      {"\\", "C:\\HALDOMedia", ""},
      // The folder Movies, however it is written.
      {"Movies", "C:\\HALDOMedia\\Movies", "Movies"},
      {"/Movies", "C:\\HALDOMedia\\Movies", "Movies"},
      {"\\Movies", "C:\\HALDOMedia\\Movies", "Movies"},
      {"Movies/", "C:\\HALDOMedia\\Movies", "Movies"},
      {"Movies\\.", "C:\\HALDOMedia\\Movies", "Movies"},
      {"Movies/Sub/..", "C:\\HALDOMedia\\Movies", "Movies"},
      {"Movies\\Sub", "C:\\HALDOMedia\\Movies\\Sub", "Movies/Sub"},
      {"a/../b", "C:\\HALDOMedia\\b", "b"},
      // One leading separator goes; a network path loses it and is a folder under the root.
      {"//server/share", "C:\\HALDOMedia\\server\\share", "server/share"},
      {"\\\\server\\share", "C:\\HALDOMedia\\server\\share", "server/share"},
      {"//x", "C:\\HALDOMedia\\x", "x"},
      {"\\\\x", "C:\\HALDOMedia\\x", "x"},
      {"/\\x", "C:\\HALDOMedia\\x", "x"},
      {"\\/x", "C:\\HALDOMedia\\x", "x"},
      // A drive-relative path is not absolute: it names a folder under the root.
      {"C:Movies", "C:\\HALDOMedia\\C:Movies", "C:Movies"},
      {"a/../c:", "C:\\HALDOMedia\\c:", "c:"},
      {"Films/../Films/Été", "C:\\HALDOMedia\\Films\\Été", "Films/Été"},
      // A device prefix after the one stripped separator is just names under the root.
      {"\\??\\C:\\x", "C:\\HALDOMedia\\??\\C:\\x", "?\?/C:/x"},
  };
  for (const auto& c : cases) {
    const auto got = resolveMediaPath(root, c.sub);
    ASSERT_TRUE(got.ok()) << c.sub << ": " << got.err().text();
    EXPECT_EQ(got->full, c.full) << c.sub;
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
