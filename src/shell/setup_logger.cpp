// The log set-up: one sink per process, writing to C:\ProgramData\HALDO\logs\agent.log (and to
// standard output in console mode), or to standard output alone when the file cannot be opened.
// The file is rotated once it passes 10 MiB (log_file.h).
#include <string_view>

#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "platform/system.h"
#include "shell/log_file.h"
#include "shell/program.h"

namespace haldo {

namespace {

class fileLogSink : public logSink {
 public:
  fileLogSink(logFile file, bool withStdout) : file_(std::move(file)), withStdout_(withStdout) {}

 protected:
  void writeLine(std::string_view line) override {
    // Write failures are ignored: logging never stops the agent. A line the file refused is not
    // copied to the console either.
    if (file_.write(line)) return;
    if (withStdout_) platform::writeStdout(line);
  }

 private:
  logFile file_;
  bool withStdout_;
};

class stdoutLogSink : public logSink {
 protected:
  void writeLine(std::string_view line) override { platform::writeStdout(line); }
};

}  // namespace

void program::setupLogger(bool withStdout) {
  const std::string folder = dataDir + "\\logs";
  // The data folder, then logs\ in it, each made for the agent alone or refused when someone else
  // prepared it: a refused folder gets no log file (the start then fails on the same refusal).
  error err = platform::makeTrustedFolder(dataDir);
  if (!err) err = platform::makeTrustedFolder(folder);
  if (err) platform::writeStderr(err.text() + "\n");
  const bool refused = err.is(platform::errFolderRefused());
  // Shown in the form the system's own tools use (slashes on the POSIX stand-in).
  const std::string path = platform::displayPath(folder + "\\agent.log");
  auto file = refused ? result<logFile>(err) : logFile::open(path);
  if (!file.ok()) {
    if (!refused) platform::writeStderr(file.err().text() + "\n");
    logger_ = std::make_shared<stdoutLogSink>();
    logger_->print("log file open failed, falling back to stdout: " + path);
    // A service's standard output goes nowhere: the reason must reach the event log.
    platform::reportErrorEvent("log file open failed, falling back to stdout: " + path + ": " + file.err().text());
    return;
  }
  logger_ = std::make_shared<fileLogSink>(std::move(file.value()), withStdout);
  logger_->print("logging to " + path);
}

}  // namespace haldo
