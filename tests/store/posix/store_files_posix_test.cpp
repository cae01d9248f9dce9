// File modes, rewrites and refused writes, observed through the POSIX file system.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "platform/trusted_file.h"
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

namespace haldo {
namespace {

// Files and a data folder that someone other than the agent's user could have written are refused
// by the loads, with the file (or folder) named; the files are left as they are.
TEST(StoreFilesPosix, FilesAndFoldersOthersCouldWriteAreRefused) {
  const uid_t other = geteuid() == 0 ? 4321 : 0;  // as root: any other user; else root is trusted, so only modes
  struct refusalCase {
    const char* name;
    const char* file;  // "" for the folder itself
    mode_t mode;
    bool foreignOwner;
    std::string reason;  // after "refusing <path>: "
  };
  const refusalCase cases[] = {
      {"config.json everyone may write", "config.json", 0666, false, "its mode 0666 lets everyone change it"},
      {"config.json its group may write", "config.json", 0620, false, "its mode 0620 lets its group change it"},
      {"state.json everyone may write", "state.json", 0646, false, "its mode 0646 lets everyone change it"},
      {"config.json of another user", "config.json", 0600, true, "it is owned by "},
      {"state.json of another user", "state.json", 0644, true, "it is owned by "},
      {"a data folder everyone may write", "", 0777, false, "its mode 0777 lets everyone change it"},
      {"a data folder of another user", "", 0755, true, "it is owned by "},
  };
  for (const auto& c : cases) {
    if (c.foreignOwner && geteuid() != 0) continue;  // only root can give a file away
    testFolder dir;
    dir.write("config.json", R"({"media_root":"m"})");
    ASSERT_FALSE(writeStateFile(dir.file("state.json"), agentState{"id", true, "t"}));
    const std::string target = std::string(c.file).empty() ? dir.path() : dir.fsPath(c.file).string();
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0) << c.name;
    if (c.foreignOwner) ASSERT_EQ(chown(target.c_str(), other, other), 0) << c.name;
    const std::string config = dir.read("config.json"), state = dir.read("state.json");

    stores p(dir);
    const error err = std::string(c.file) == "state.json" ? p.state.ensure() : p.config.ensure();
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(err.is(std::string(c.file).empty() ? platform::errFolderRefused() : platform::errFileRefused())) << c.name;
    EXPECT_EQ(err.text().rfind("refusing " + target + ": " + c.reason, 0), 0u) << c.name << ": " << err.text();
    EXPECT_NE(err.text().find("start the agent again"), std::string::npos) << err.text();
    if (std::string(c.file) != "config.json") EXPECT_FALSE(p.state.isPaired()) << c.name;
    EXPECT_EQ(dir.read("config.json"), config) << c.name;
    EXPECT_EQ(dir.read("state.json"), state) << c.name;
    chmod(dir.path().c_str(), 0755);
  }
}

// A link in the data folder's place is refused and nothing is written through it.
TEST(StoreFilesPosix, DataFolderThatIsALinkIsRefused) {
  testFolder dir;
  std::filesystem::create_directories(dir.fsPath("elsewhere"));
  std::filesystem::create_directory_symlink(dir.fsPath("elsewhere"), dir.fsPath("data"));
  configStore config(dir.file("data"));
  const error err = config.ensure();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(platform::errFolderRefused()));
  EXPECT_EQ(err.text().rfind("refusing " + dir.fsPath("data").string() + ": it is a symbolic link, not a folder of its own;", 0),
            0u) << err.text();
  EXPECT_TRUE(std::filesystem::is_empty(dir.fsPath("elsewhere")));
}

// A leftover temporary file that others could have written is never adopted for a missing file.
TEST(StoreFilesPosix, UntrustedTemporaryFileIsNotAdopted) {
  testFolder dir;
  dir.write("state-5.json", "{\"agent_id\": \"planted\", \"paired\": true, \"paired_at\": \"\"}\n");
  chmod(dir.fsPath("state-5.json").c_str(), 0666);
  stores p(dir);
  ASSERT_FALSE(p.state.ensure());
  auto s = p.state.get();
  ASSERT_TRUE(s.ok());
  EXPECT_NE(s->AgentID, "planted");
  EXPECT_FALSE(s->Paired);
}

// The developer's own folder and files, as the agent makes them, load.
TEST(StoreFilesPosix, TheAgentsOwnFolderAndFilesAreTrusted) {
  testFolder dir;
  {
    stores p(dir);
    ASSERT_FALSE(p.config.ensure());
    ASSERT_FALSE(p.state.ensure());
  }
  stores p(dir);
  EXPECT_FALSE(p.config.ensure());
  EXPECT_FALSE(p.state.ensure());
}

}  // namespace
}  // namespace haldo
