// File modes, rewrites and refused writes, observed through the POSIX file system.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/atomic_file.h"
#include "store/config_store.h"
#include "store/state_store.h"
#include "store/posix/locked_folder.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::lockedFolder;
using testing::testFolder;

struct stat statOf(const testFolder& dir, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(stat(dir.fsPath(name).c_str(), &st), 0) << name;
  return st;
}

// The two stores on one data folder, as the agent has them.
struct stores {
  explicit stores(const testFolder& dir) : state(dir.path(), systemNow), config(dir.path()) {}
  stateStore state;
  configStore config;
};

TEST(StoreFilesPosix, ModesAreSetWhateverTheUmask) {
  for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
    const mode_t old = umask(mask);
    testFolder dir;
    // An earlier file of another mode is replaced, not modified.
    dir.write("config.json", "{}");
    chmod(dir.fsPath("config.json").c_str(), 0666);
    EXPECT_FALSE(writeStateFile(dir.file("state.json"), agentState{"x", false, ""}));
    EXPECT_FALSE(writeConfigFile(dir.file("config.json"), agentConfig{}));
    umask(old);
    EXPECT_EQ(statOf(dir, "state.json").st_mode & 07777, 0644u) << "umask " << mask;
    EXPECT_EQ(statOf(dir, "config.json").st_mode & 07777, 0600u) << "umask " << mask;
  }
}

TEST(StoreFilesPosix, ConfigIsRewrittenAtEveryLoadStateOnlyWhenNeeded) {
  testFolder dir;
  {
    stores p(dir);
    ASSERT_FALSE(p.config.ensure());
    ASSERT_FALSE(p.state.ensure());
  }
  const std::string config = dir.read("config.json"), state = dir.read("state.json");
  const ino_t configInode = statOf(dir, "config.json").st_ino, stateInode = statOf(dir, "state.json").st_ino;
  stores p(dir);
  ASSERT_FALSE(p.config.ensure());
  ASSERT_FALSE(p.state.ensure());
  // Same content, but config.json is a new file renamed into place; state.json is untouched.
  EXPECT_EQ(dir.read("config.json"), config);
  EXPECT_NE(statOf(dir, "config.json").st_ino, configInode);
  EXPECT_EQ(dir.read("state.json"), state);
  EXPECT_EQ(statOf(dir, "state.json").st_ino, stateInode);
}

TEST(StoreFilesPosix, FolderThatRefusesNewFilesFailsTheLoads) {
  testFolder dir;
  dir.write("config.json", R"({"media_root":"m"})");
  lockedFolder lock(dir.path());
  if (!lock.locked()) GTEST_SKIP() << "cannot make a folder refuse new files here";
  stores p(dir);
  EXPECT_TRUE(p.config.ensure());
  EXPECT_FALSE(p.config.get().ok());
  const error stateErr = p.state.ensure();  // no state.json and its first save is refused
  EXPECT_TRUE(stateErr);
  EXPECT_FALSE(p.state.isPaired());
  lock.unlock();
  EXPECT_EQ(dir.read("config.json"), R"({"media_root":"m"})");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});

  // Once the folder takes files again, the next call loads.
  EXPECT_FALSE(p.config.ensure());
  EXPECT_FALSE(p.state.ensure());
}

TEST(StoreFilesPosix, ApprovalLikeSaveIntoLockedFolderLeavesOldFile) {
  testFolder dir;
  ASSERT_FALSE(writeStateFile(dir.file("state.json"), agentState{"old", false, ""}));
  const std::string before = dir.read("state.json");
  lockedFolder lock(dir.path());
  if (!lock.locked()) GTEST_SKIP() << "cannot make a folder refuse new files here";
  EXPECT_TRUE(writeStateFile(dir.file("state.json"), agentState{"new", true, "t"}));
  lock.unlock();
  EXPECT_EQ(dir.read("state.json"), before);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace haldo
