/*
 * Dates each message and hands it to the concrete sink as one line.
 */
#include "shell/log_sink.h"

#include <cstdio>

#include "platform/system.h"

namespace haldo {

std::string formatLogLine(std::string_view message) {
  const auto t = platform::toLocalTime(std::chrono::system_clock::now());
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string line(prefix);
  line.append(message);
  // The date prefix keeps the line non-empty, so back() is valid even for an empty message.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void logSink::print(std::string_view message) {
  // Formatted before locking, so close lines may land out of time order.
  const std::string line = formatLogLine(message);
  std::lock_guard lock(mu_);
  writeLine(line);
}

}  // namespace haldo
