/*
 * Runs the file helpers against real files in a folder of each test's own, then checks the outcome
 * on disk through the fixture's own reads and name listing. Calls with nothing to hand back return
 * an error that is true on failure, so EXPECT_FALSE around one expects success; calls that yield a
 * value are tested with ok(). Where the cause matters, isNotFound and isExists are checked as well
 * as the failure itself.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace haldo::platform {
namespace {

using haldo::testing::testFolder;

TEST(ReadFile, ReadsBytesUnchangedAndTellsNotFoundApart) {
  testFolder dir;
  // A text-mode read would shrink the CRLF to LF, and a C-string copy would end at the NUL, so
  // either would miss the full 70006 bytes.
  std::string bytes = "a\r\nb\n";
  bytes.push_back('\0');
  bytes += std::string(70000, 'z');  // longer than one read
  dir.write("f.bin", bytes);
  auto got = readFile(dir.file("f.bin"));
  ASSERT_TRUE(got.ok()) << got.err().text();
  EXPECT_EQ(*got, bytes);

  dir.write("empty", "");
  auto empty = readFile(dir.file("empty"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  // Windows has separate error codes for a missing file and a missing parent folder; both must
  // count as not found.
  for (const std::string& missing : {dir.file("nope"), dir.file("no-folder") + "\\nope"}) {
    auto r = readFile(missing);
    ASSERT_FALSE(r.ok()) << missing;
    EXPECT_TRUE(isNotFound(r.err())) << r.err().text();
  }

  // The folder exists, so reading it has to fail as something other than not found.
  std::filesystem::create_directory(dir.fsPath("folder"));
  auto folder = readFile(dir.file("folder"));
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(isNotFound(folder.err())) << folder.err().text();
}

TEST(NewFile, CreatesExclusivelyWritesAndCloses) {
  testFolder dir;
  auto f = newFile::createExclusive(dir.file("t.json"));
  ASSERT_TRUE(f.ok()) << f.err().text();
  EXPECT_EQ(f->path(), dir.file("t.json"));
  EXPECT_FALSE(f->setPermissions(0644));
  EXPECT_FALSE(f->write("hello "));
  EXPECT_FALSE(f->write("world\n"));
  EXPECT_FALSE(f->flush());
  EXPECT_FALSE(f->close());
  EXPECT_FALSE(f->isOpen());
  EXPECT_TRUE(f->close());  // a second close is an error, not a double release
  EXPECT_EQ(dir.read("t.json"), "hello world\n");

  // Exclusive creation refuses an existing name and must not truncate it on the way.
  auto again = newFile::createExclusive(dir.file("t.json"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(isExists(again.err())) << again.err().text();
  EXPECT_EQ(dir.read("t.json"), "hello world\n");

  auto noFolder = newFile::createExclusive(dir.file("missing") + "\\t.json");
  ASSERT_FALSE(noFolder.ok());
  EXPECT_TRUE(isNotFound(noFolder.err())) << noFolder.err().text();
}

TEST(RenameReplace, CreatesOrReplacesTheTarget) {
  testFolder dir;
  dir.write("a", "new");
  ASSERT_FALSE(renameReplace(dir.file("a"), dir.file("b")));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"b"});
  dir.write("c", "newer");
  ASSERT_FALSE(renameReplace(dir.file("c"), dir.file("b")));
  EXPECT_EQ(dir.read("b"), "newer");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"b"});
  EXPECT_TRUE(isNotFound(renameReplace(dir.file("gone"), dir.file("b"))));
}

TEST(RemovePath, RemovesFilesReadOnlyFilesAndEmptyFolders) {
  testFolder dir;
  dir.write("plain", "x");
  dir.write("ro", "x");
  // Windows refuses a plain delete of a read-only file, so removePath has to get past the
  // attribute.
  std::filesystem::permissions(dir.fsPath("ro"), std::filesystem::perms::owner_read);
  std::filesystem::create_directory(dir.fsPath("empty"));
  std::filesystem::create_directories(dir.fsPath("full/sub"));
  EXPECT_FALSE(removePath(dir.file("plain")));
  EXPECT_FALSE(removePath(dir.file("ro")));
  EXPECT_FALSE(removePath(dir.file("empty")));
  // Removal is not recursive: a folder with content yields an error and is still there in the
  // final listing.
  EXPECT_TRUE(removePath(dir.file("full")));
  EXPECT_TRUE(isNotFound(removePath(dir.file("plain"))));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"full"});
}

}  // namespace
}  // namespace haldo::platform
