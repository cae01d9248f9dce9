// The process's one log sink. Every line is "YYYY/MM/DD HH:MM:SS message\n" in local time, formatted
// whole and handed over in one write under the sink's lock, so concurrent lines never interleave.
// Only the writes are made under the lock: the line is formatted before it is taken.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace haldo {

class logSink {
 public:
  virtual ~logSink() = default;
  // Logs one message; a line feed is added unless the message already ends with one.
  void print(std::string_view message);

 protected:
  // Writes one complete line; called with the sink's lock held.
  virtual void writeLine(std::string_view line) = 0;

 private:
  std::mutex mu_;
};

// The dated line for `message` at the current local time.
std::string formatLogLine(std::string_view message);

class logFile;

// The agent's sink: its log file, and standard output too when `withStdout` (console mode).
std::shared_ptr<logSink> newFileLogSink(logFile file, bool withStdout);
// The sink when the log file cannot be opened: standard output alone.
std::shared_ptr<logSink> newStdoutLogSink();

// A sink that keeps its lines in memory, for tests.
class memoryLogSink : public logSink {
 public:
  std::vector<std::string> lines() const {
    std::lock_guard lock(linesMu_);
    return lines_;
  }

 protected:
  void writeLine(std::string_view line) override {
    std::lock_guard lock(linesMu_);
    lines_.emplace_back(line);
  }

 private:
  mutable std::mutex linesMu_;
  std::vector<std::string> lines_;
};

}  // namespace haldo
