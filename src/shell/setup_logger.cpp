// The log set-up: one sink per process, writing to C:\ProgramData\HALDO\logs\agent.log (and to
// standard output in console mode), or to standard output alone when the file cannot be opened.
#include "platform/files.h"
#include "platform/system.h"
#include "shell/program.h"

namespace haldo {

namespace {

class fileLogSink : public logSink {
 public:
  fileLogSink(platform::appendFile file, bool withStdout) : file_(std::move(file)), withStdout_(withStdout) {}

 protected:
  void writeLine(std::string_view line) override {
    // Write failures are ignored: logging never stops the agent. A line the file refused is not
    // copied to the console either.
    if (file_.write(line)) return;
    if (withStdout_) platform::writeStdout(std::string(line));
  }

 private:
  platform::appendFile file_;
  bool withStdout_;
};

class stdoutLogSink : public logSink {
 protected:
  void writeLine(std::string_view line) override { platform::writeStdout(std::string(line)); }
};

}  // namespace

void program::setupLogger(bool withStdout) {
  const std::string folder = dataDir + "\\logs";
  if (auto err = platform::makeDirs(folder, 0755)) platform::writeStderr(err.text() + "\n");
  const std::string path = folder + "\\agent.log";
  auto file = platform::appendFile::open(path, 0644);
  if (!file.ok()) {
    platform::writeStderr(file.err().text() + "\n");
    logger = std::make_shared<stdoutLogSink>();
    logger->print("log file open failed, falling back to stdout: " + path);
    return;
  }
  logger = std::make_shared<fileLogSink>(std::move(file.value()), withStdout);
  logger->print("logging to " + path);
}

void program::waitForSignal() { platform::waitForStopRequest(); }

error program::Start() {
  if (!logger) setupLogger(false);
  return startServer();
}

error program::Stop() {
  stopServer();
  return {};
}

}  // namespace haldo
