#include "shell/log_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/system.h"
#include "shell/log_file.h"

namespace haldo {

std::string formatLogLine(std::string_view message) {
  // The date part changes once a second, so each thread keeps the last one it made: the conversion
  // to local time takes a lock of the C library's that every logging thread would wait on. Local
  // time only ever changes its offset at a whole second, so the kept text is always the right one.
  thread_local std::int64_t keptSecond = std::numeric_limits<std::int64_t>::min();
  thread_local char prefix[40];
  thread_local int prefixLength = 0;
  const auto now = std::chrono::system_clock::now();
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != keptSecond) {
    const auto t = platform::toLocalTime(now);
    prefixLength = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second);
    prefixLength = std::clamp(prefixLength, 0, static_cast<int>(sizeof prefix) - 1);
    keptSecond = second;
  }
  std::string line;
  line.reserve(static_cast<std::size_t>(prefixLength) + message.size() + 1);
  line.append(prefix, static_cast<std::size_t>(prefixLength));
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void logSink::print(std::string_view message) {
  // Formatted before locking, so close lines may land out of time order.
  const std::string line = formatLogLine(message);
  std::lock_guard lock(mu_);
  writeLine(line);
}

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

std::shared_ptr<logSink> newFileLogSink(logFile file, bool withStdout) {
  return std::make_shared<fileLogSink>(std::move(file), withStdout);
}

std::shared_ptr<logSink> newStdoutLogSink() { return std::make_shared<stdoutLogSink>(); }

}  // namespace haldo
