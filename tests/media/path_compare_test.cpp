// Paths compared as Windows compares names: elements match without regard to case, beyond ASCII too.
#include <gtest/gtest.h>

#include "media/path_compare.h"

namespace haldo::winpath {
namespace {

TEST(WinPath, Relative) {
  const struct {
    const char* base;
    const char* target;
    const char* want;  // nullptr: no relative path
  } cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "..\\cde"},
      {"ab/cd", "ab/c", "..\\c"},
      {"a/b", "a/b/c/d", "c\\d"},
      {"a/b", "a/b/../c", "..\\c"},
      {"a/b/../c", "a/b", "..\\b"},
      {"a/b/c", "a/c/d", "..\\..\\c\\d"},
      {"a/b", "c/d", "..\\..\\c\\d"},
      {"a/b/c/d/", "a/b", "..\\.."},
      {"../../a/b", "../../a/b/c/d", "c\\d"},
      {"/a/b", "/a/b/c/d", "c\\d"},
      {"/a/b/c/d", "/a/b/", "..\\.."},
      {"/../../a/b", "/../../a/b/c/d", "c\\d"},
      {".", "a/b", "a\\b"},
      {".", "..", ".."},
      {"..", ".", nullptr},
      {"..", "a", nullptr},
      {"../..", "..", nullptr},
      {"a", "/a", nullptr},
      {"/a", "a", nullptr},
      {"C:a\\b\\c", "C:a/b/d", "..\\d"},
      {"C:\\", "D:\\", nullptr},
      {"C:", "D:", nullptr},
      {"C:\\Projects", "c:\\projects\\src", "src"},
      {"C:\\Projects", "c:\\projects", "."},
      {"C:\\Projects\\a\\..", "c:\\projects", "."},
      {"\\\\host\\share", "\\\\host\\share\\file.txt", "file.txt"},
      {"\\\\host\\share", "\\\\HOST\\Share\\x\\y", "x\\y"},
      {"\\\\host\\share", "\\\\other\\share\\x", nullptr},
      // Element comparison ignores case beyond ASCII too.
      {"C:\\MÉDIA", "c:\\média\\Film", "Film"},
      {"C:\\Media", "C:\\Medias\\x", "..\\Medias\\x"},
  };
  for (const auto& c : cases) {
    const auto got = relPath(c.base, c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.base << " -> " << c.target << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " -> " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
    }
  }
}

}  // namespace
}  // namespace haldo::winpath
