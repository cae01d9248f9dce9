// A requested folder never leads outside the media root, not even by climbing out and back in
// under a name that only folds to the root's (cases found by the path fuzz target).
#include <gtest/gtest.h>

#include <string>

#include "media/media_path.h"

namespace haldo {
namespace {

TEST(MediaPathConfinement, ClimbingOutAndBackUnderAnotherSpellingIsRefused) {
  const struct {
    std::string root;
    std::string sub;
  } cases[] = {
      // A drive-relative start hides the ".." elements from the two-dot test; the Kelvin sign folds
      // to "k", but NTFS tells "\u212Aids" and "Kids" apart.
      {"C:\\Movies\\Kids", "b:x\\..\\..\\..\\..\\\xE2\x84\xAAids"},
      // On the POSIX stand-in, where letter case makes another folder.
      {"/srv/haldo-media", "b:x/../../../../HALDO-MEDIA/secret"},
      {"/srv/haldo-media", "b:x/../../../../HALDO-MEDIA"},
      // Bytes that are not UTF-8 all fold to U+FFFD, so two different names compared equal.
      {"/.\xDA./.", "\\b:././../../../.\x80."},
      {"C:\\Media\\\xEF\xBF\xBD", "b:x\\..\\..\\..\\..\\\xFF"},
  };
  for (const auto& c : cases) {
    const auto got = resolveMediaPath(c.root, c.sub);
    EXPECT_FALSE(got.ok()) << c.root << " + " << c.sub << " gave " << (got.ok() ? got->full : "");
    if (!got.ok()) EXPECT_EQ(got.err().text(), "invalid path");
  }
}

TEST(MediaPathConfinement, ClimbingBackUnderTheRootsOwnSpellingStaysAccepted) {
  const struct {
    std::string root;
    std::string sub;
    std::string full;
    std::string rel;
  } cases[] = {
      {"C:\\Movies\\Kids", "b:x\\..\\..\\..\\..\\Kids\\Cartoons", "C:\\Movies\\Kids\\Cartoons", "Cartoons"},
      {"C:\\Movies\\Kids", "b:x\\..\\..\\..\\Cartoons", "C:\\Movies\\Kids\\Cartoons", "Cartoons"},
      {"c:/movies/kids/", "Cartoons", "c:\\movies\\kids\\Cartoons", "Cartoons"},
      {"//nas/media", "Movies", "\\\\nas\\media\\Movies", "Movies"},
      {".", "Movies", "Movies", "Movies"},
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
