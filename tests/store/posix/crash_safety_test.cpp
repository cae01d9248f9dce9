// A process killed at a random moment while it rewrites state.json leaves the whole old or the whole
// new record, never a mix, a truncated file or no file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "store/atomic_file.h"
#include "json/json_read.h"
#include "store/state_file.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

std::string textOf(const agentState& s) { return *json::encodeIndented(stateJSON(s)) + "\n"; }

TEST(CrashSafety, StateFileIsWholeAfterSigkillAtRandomMoments) {
  testing::testFolder dir;
  const std::string path = dir.file("state.json");
  // Records of very different sizes, so that a torn or truncated write cannot pass for either.
  const agentState small{"AAECAwQFBgcICQoLDA0ODw", false, ""};
  const agentState large{std::string(6000, 'x'), true, "2024-05-01T08:30:00Z"};
  const std::string smallText = textOf(small), largeText = textOf(large);
  ASSERT_FALSE(writeStateFile(path, small));

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayMicros(0, 4000);
  constexpr int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) (void)writeStateFile(path, i % 2 ? small : large);
    }
    usleep(static_cast<useconds_t>(delayMicros(rng)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = dir.read("state.json");
    ASSERT_TRUE(text == smallText || text == largeText) << "round " << round << ": " << text.size() << " bytes";
    agentState back;
    ASSERT_FALSE(json::decodeDocument(text, back, describeState)) << "round " << round;
  }
  // Only the target and temporary files cut short by a kill are in the folder.
  for (const auto& name : dir.names())
    EXPECT_TRUE(name == "state.json" || name.rfind("state-", 0) == 0) << name;
}

}  // namespace
}  // namespace haldo
