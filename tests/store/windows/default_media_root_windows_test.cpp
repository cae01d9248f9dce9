// The configuration's default media root, C:\HALDOMedia, which any user may make while it is
// missing: loaded as the agent's own folder, it is the root; another user's folder there is refused
// as the root when the configuration is loaded (so listings and scans refuse it), whatever it holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system.h"
#include "platform/windows/wide.h"
#include "platform/windows/wine_unix.h"
#include "store/config_store.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

TEST(DefaultMediaRootWindows, AnotherUsersFolderThereIsRefusedAtLoad) {
  testFolder dir;
  const std::string root = platform::defaultMediaRoot();  // in this test's own wine prefix
  const std::filesystem::path rootPath(platform::win::widen(root));
  std::filesystem::remove_all(rootPath);
  ASSERT_TRUE(CreateDirectoryW(rootPath.c_str(), nullptr));
  {
    configStore own(dir.path());
    ASSERT_FALSE(own.ensure());
    auto cfg = own.get();
    ASSERT_TRUE(cfg.ok());
    ASSERT_EQ(cfg->MediaRoot, root);
    ASSERT_TRUE(cfg->mediaRootIdentity && cfg->mediaRootIdentity->ok()) << "the agent's own folder is the root";
  }
  const std::string unix = haldo::testing::unixPath(root);
  if (unix.empty() || !haldo::testing::startUnixProgram("chown", "4321 " + unix)) GTEST_SKIP() << "no chown here";
  configStore foreign(dir.path());
  bool refused = false;
  std::string text;
  // chown runs on the Unix side without a handle to wait on: load until its effect shows.
  ASSERT_TRUE(haldo::testing::waitFor([&] {
    configStore again(dir.path());
    if (again.ensure()) return false;
    auto cfg = again.get();
    if (!cfg.ok() || !cfg->mediaRootIdentity || cfg->mediaRootIdentity->ok()) return false;
    text = cfg->mediaRootIdentity->err().text();
    return refused = true;
  }));
  EXPECT_TRUE(refused);
  EXPECT_EQ(text.rfind("refusing " + root + " as the media root: it was owned by ", 0), 0u) << text;
  std::filesystem::remove_all(rootPath);
}

}  // namespace
}  // namespace haldo
