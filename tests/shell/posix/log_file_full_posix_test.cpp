// The log when the system takes only the first part of a line: a real short write, made by the
// kernel at the file size limit (RLIMIT_FSIZE) exactly as on a full volume (the write stops where
// the room ends, and the next one fails). The end-to-end test fills a real volume on both builds.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "shell/log_file.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

// The file size limit, set for the test and put back however it ends. SIGXFSZ would end the process
// at the limit: it is ignored meanwhile, so that the write comes back short, then fails with EFBIG.
struct fileSizeLimit {
  rlimit before{};
  void (*handler)(int) = nullptr;
  explicit fileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before);
    handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit now = before;
    now.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~fileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
  }
};

TEST(FullLog, ACutLineIsEndedBeforeTheNextAndTheLossIsToldOnce) {
  testFolder dir;
  auto log = logFile::open(dir.file("agent.log"));
  ASSERT_TRUE(log.ok()) << log.err().text();
  ASSERT_FALSE(log->write("line 1000\n"));
  {
    fileSizeLimit limit(25);  // room for one more line and half of the next
    ASSERT_FALSE(log->write("line 1001\n"));
    EXPECT_TRUE(log->write("line 1002\n"));  // 5 bytes go in
    EXPECT_TRUE(log->write("line 1003\n"));  // nothing goes in
  }
  ASSERT_FALSE(log->write("line 1004\n"));
  ASSERT_FALSE(log->write("line 1005\n"));
  const std::string text = dir.read("agent.log");
  const std::string head = "line 1000\nline 1001\nline ...[cut short]\n";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  const std::string rest = text.substr(head.size());
  // One dated line of its own: "YYYY/MM/DD HH:MM:SS log: 2 lines were lost ... (write: File too large)".
  const auto notice = rest.find(" log: 2 lines were lost or cut short while the log could not be written (write: ");
  EXPECT_EQ(notice, 19u) << rest;
  const auto end = rest.find(")\n");
  ASSERT_NE(end, std::string::npos) << rest;
  EXPECT_EQ(rest.substr(end + 2), "line 1004\nline 1005\n") << "told once, then the lines as they come";
}

// A line refused whole (no byte went in) leaves nothing to end: only the loss is told.
TEST(FullLog, ALineLostWholeIsOnlyTold) {
  testFolder dir;
  auto log = logFile::open(dir.file("agent.log"));
  ASSERT_TRUE(log.ok());
  ASSERT_FALSE(log->write("line 1000\n"));
  {
    fileSizeLimit limit(10);
    EXPECT_TRUE(log->write("line 1001\n"));
  }
  ASSERT_FALSE(log->write("line 1002\n"));
  const std::string text = dir.read("agent.log");
  EXPECT_EQ(text.find("cut short]"), std::string::npos) << text;
  EXPECT_NE(text.find(" log: 1 line was lost or cut short"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 10), "line 1000\n");
  EXPECT_EQ(text.substr(text.size() - 10), "line 1002\n");
}

}  // namespace
}  // namespace haldo
