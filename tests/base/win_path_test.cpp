// The Windows path rules are text functions: the same answers on every build host.
#include <gtest/gtest.h>

#include "base/win_path.h"

namespace haldo::winpath {
namespace {

struct textCase {
  const char* in;
  const char* want;
};

TEST(WinPath, VolumeNameLength) {
  const struct {
    const char* path;
    std::size_t want;
  } cases[] = {
      {"", 0},           {"C:", 2},        {"c:\\x", 2},     {"C:x", 2},        {"x", 0},
      {"\\x", 0},        {"/x", 0},        {"\\\\host\\share\\x", 12},            {"//host/share", 12},
      {"\\\\host", 6},   {"\\\\", 2},      {"\\\\.\\C:\\x", 6},                   {"\\\\?\\C:\\x", 6},
      {"\\??\\C:\\x", 6}, {"/?\?/C:/x", 6},  {"\\??\\C:", 6},  {"\\\\.\\UNC\\h\\s\\x", 11},
      {"\\\\.", 3},      {"??\\C:", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(volumeNameLen(c.path), c.want) << c.path;
}

TEST(WinPath, Absolute) {
  const struct {
    const char* path;
    bool want;
  } cases[] = {
      {"C:\\Windows", true}, {"C:/Windows", true}, {"//server/share", true}, {"\\\\server\\share", true},
      {"//x", true},         {"\\??\\C:\\x", true}, {"/?\?/C:/x", true},     {"\\\\", true},
      {"\\Movies", false},   {"/Movies", false},    {"C:Movies", false},     {"C:", false},
      {"Movies", false},     {"", false},           {"\\??\\C:", false},     {"/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAbs(c.path), c.want) << c.path;
}

TEST(WinPath, Clean) {
  const textCase cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a"},
      {"a/b", "a\\b"},
      {"a//b", "a\\b"},
      {"a\\\\\\b", "a\\b"},
      {"a/./b", "a\\b"},
      {"a/b/", "a\\b"},
      {"a/b/..", "a"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"..", ".."},
      {"../..", "..\\.."},
      {"../a/../..", "..\\.."},
      {"a/../../x", "..\\x"},
      {"/..", "\\"},
      {"/../a", "\\a"},
      {"/", "\\"},
      {"\\", "\\"},
      {"c:", "c:."},
      {"c:\\", "c:\\"},
      {"C:/", "C:\\"},
      {"c:\\abc\\def\\..\\..", "c:\\"},
      {"c:\\..\\abc", "c:\\abc"},
      {"c:..\\abc", "c:..\\abc"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\b:\\..\\..\\..\\d", "c:\\d"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\host\\share\\foo\\..\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {"\\\\a\\b", "\\\\a\\b"},
      {"//abc", "\\\\abc"},
      {"///abc", "\\\\\\abc"},
      {"//abc//", "\\\\abc\\\\"},
      {"\\\\i\\..\\c$", "\\\\i\\..\\c$"},
      {"\\\\.\\C:\\a\\..\\..\\..\\..\\bar", "\\\\.\\C:\\bar"},
      {"\\\\.\\C:\\\\\\\\a", "\\\\.\\C:\\a"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"Movies\\.", "Movies"},
      {"Movies/Sub/..", "Movies"},
      {"..foo", "..foo"},
      {"...", "..."},
      // Dropping elements never makes a relative path a drive or device path.
      {"a/../c:", ".\\c:"},
      {"a/../c:/a", ".\\c:\\a"},
      {"a/../../c:", "..\\c:"},
      {".\\c:", ".\\c:"},
      {"foo:bar", "foo:bar"},
      {"/a/../?\?/a", "\\.\\??\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(WinPath, Join) {
  const struct {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"directory", "file", "directory\\file"},
      {"C:\\Windows\\", "System32", "C:\\Windows\\System32"},
      {"C:\\Windows\\", "", "C:\\Windows"},
      {"C:\\", "Windows", "C:\\Windows"},
      {"C:", "a", "C:a"},
      {"C:", "a\\b", "C:a\\b"},
      {"C:", "", "C:."},
      {"C:", "\\a", "C:\\a"},
      {"C:.", "a", "C:a"},
      {"C:a", "b", "C:a\\b"},
      {"\\\\host\\share", "foo", "\\\\host\\share\\foo"},
      {"//host/share", "foo/bar", "\\\\host\\share\\foo\\bar"},
      {"\\", "a", "\\a"},
      {"\\\\", "a", "\\\\a"},
      {"\\", "\\\\a\\b", "\\a\\b"},
      {"//", "a", "\\\\a"},
      {"a:\\b\\c", "x\\..\\y:\\..\\..\\z", "a:\\b\\z"},
      {"\\", "??\\a", "\\.\\??\\a"},
      {"C:\\HALDOMedia", "\\server\\share", "C:\\HALDOMedia\\server\\share"},
      {"C:\\HALDOMedia", ".", "C:\\HALDOMedia"},
      {"", "", ""},
      {"", "a/b", "a\\b"},
      {"Movies/Sub", "Film.mkv", "Movies\\Sub\\Film.mkv"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(WinPath, BaseName) {
  const textCase cases[] = {
      {"C:\\HALDOMedia", "HALDOMedia"}, {"C:\\HALDOMedia\\", "HALDOMedia"}, {"/srv/media", "media"},
      {"C:\\", "\\"},                   {"\\\\host\\share", "\\"},          {"", "."},
      {"media", "media"},
  };
  for (const auto& c : cases) EXPECT_EQ(baseName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace haldo::winpath
