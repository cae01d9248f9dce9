// Rotation of the log file, on the real file system (Linux, and Windows under wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/append_file.h"
#include "platform/files.h"
#include "shell/log_file.h"
#include "shell/program.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

std::string lineNo(int i) { return "line " + std::to_string(1000 + i) + "\n"; }  // 10 bytes each

struct rotatedLog : ::testing::Test {
  testFolder dir;
  std::string path = dir.file("agent.log");

  // The kept files, oldest first, then agent.log: together they hold the most recent lines in order.
  std::string keptInOrder(int keep) const {
    std::string all;
    for (int n = keep; n >= 1; --n) all += dir.read("agent.log." + std::to_string(n));
    return all + dir.read("agent.log");
  }
};

// 10-byte lines against a 25-byte limit: the third line passes it, so every file holds three lines.
TEST_F(rotatedLog, PassingTheLimitStartsANewFileAndKeepsTheNewestOnes) {
  auto log = logFile::open(path, logRotation{25, 3});
  ASSERT_TRUE(log.ok()) << log.err().text();
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(log->write(lineNo(i)));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"agent.log"});  // at the limit, not past it
  ASSERT_FALSE(log->write(lineNo(2)));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"agent.log", "agent.log.1"}));
  EXPECT_EQ(dir.read("agent.log"), "");
  EXPECT_EQ(dir.read("agent.log.1"), lineNo(0) + lineNo(1) + lineNo(2));

  for (int i = 3; i < 20; ++i) ASSERT_FALSE(log->write(lineNo(i)));
  // 20 lines: six full files rotated away (the oldest three dropped), two lines in agent.log.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"agent.log", "agent.log.1", "agent.log.2", "agent.log.3"}));
  std::string expected;
  for (int i = 9; i < 20; ++i) expected += lineNo(i);
  EXPECT_EQ(keptInOrder(3), expected);
}

// A log that was already past the limit when the agent started rotates on the first line.
TEST_F(rotatedLog, LengthFromEarlierRunsCounts) {
  dir.write("agent.log", std::string(30, 'x') + "\n");
  dir.write("agent.log.1", "older\n");
  auto log = logFile::open(path, logRotation{25, 3});
  ASSERT_TRUE(log.ok());
  ASSERT_FALSE(log->write(lineNo(0)));
  EXPECT_EQ(dir.read("agent.log"), "");
  EXPECT_EQ(dir.read("agent.log.1"), std::string(30, 'x') + "\n" + lineNo(0));
  EXPECT_EQ(dir.read("agent.log.2"), "older\n");
}

// Another process appending to the same log (a console run beside the service) holds it open while
// this one rotates: the rename must still go through, and both keep writing whole lines.
TEST_F(rotatedLog, RotatesWhileAnotherWriterHoldsTheFileOpen) {
  auto other = platform::appendFile::open(path);
  ASSERT_TRUE(other.ok()) << other.err().text();
  auto log = logFile::open(path, logRotation{25, 3});
  ASSERT_TRUE(log.ok());
  ASSERT_FALSE(other->write("other\n"));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(log->write(lineNo(i)));
  ASSERT_EQ(dir.names(), (std::vector<std::string>{"agent.log", "agent.log.1"}));
  ASSERT_FALSE(log->write(lineNo(3)));
  EXPECT_EQ(dir.read("agent.log"), lineNo(3));
  // The other writer still appends to the file it opened, now agent.log.1.
  ASSERT_FALSE(other->write("other again\n"));
  EXPECT_EQ(dir.read("agent.log.1"), "other\n" + lineNo(0) + lineNo(1) + lineNo(2) + "other again\n");
}

// A rotation that cannot rename (here: agent.log.1 is a non-empty folder in the way on every
// rename) keeps the lines in agent.log and loses none.
TEST_F(rotatedLog, FailedRotationKeepsWritingToTheSameFile) {
  std::filesystem::create_directories(dir.fsPath("agent.log.1") / "sub");
  std::filesystem::create_directories(dir.fsPath("agent.log.2") / "sub");
  auto log = logFile::open(path, logRotation{25, 2});
  ASSERT_TRUE(log.ok());
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    ASSERT_FALSE(log->write(lineNo(i)));
    expected += lineNo(i);
  }
  EXPECT_EQ(dir.read("agent.log"), expected);
}

// The first line names the log file in the form the system's own tools take, so it can be opened
// as shown (on Linux no backslash from the agent's internal path form).
TEST(SetupLogger, FirstLineNamesTheLogFileAsTheSystemWritesIt) {
  testFolder dir;
  program p(programOptions{dir.path()});
  p.setupLogger(false);
  const std::string log = dir.read("logs/agent.log");
  const std::string marker = " logging to ";
  const auto at = log.find(marker);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string shown = log.substr(at + marker.size(), log.find('\n') - at - marker.size());
  EXPECT_TRUE(std::filesystem::is_regular_file(shown)) << shown;
  EXPECT_TRUE(std::filesystem::equivalent(shown, dir.fsPath("logs") / "agent.log")) << shown;
}

// Threads log at once through the agent's sink: every line lands whole, once, and each thread's
// lines keep their order (wine tears two threads' appends at once, so the sink's turns matter there).
TEST(SetupLogger, LinesOfConcurrentThreadsStayWhole) {
  constexpr int threads = 8, perThread = 500;
  testFolder dir;
  program p(programOptions{dir.path()});
  p.setupLogger(false);
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) p.logger()->print("writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& w : writers) w.join();

  std::vector<int> next(threads, 0);
  std::istringstream all(dir.read("logs/agent.log"));
  std::string line;
  ASSERT_TRUE(std::getline(all, line));  // "logging to ..."
  while (std::getline(all, line)) {
    int t = -1, i = -1;
    // "YYYY/MM/DD HH:MM:SS writer T line I"
    ASSERT_GT(line.size(), 20u) << "a torn line: " << line;
    ASSERT_EQ(std::sscanf(line.c_str() + 20, "writer %d line %d", &t, &i), 2) << "a torn line: " << line;
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    ASSERT_EQ(i, next[t]) << "writer " << t << " out of order or a line lost";
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(threads, perThread));
}

}  // namespace
}  // namespace haldo
