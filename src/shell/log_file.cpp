#include "shell/log_file.h"

#include <mutex>

namespace haldo {

result<std::unique_ptr<logFile>> logFile::open(std::string path, logRotation rule) {
  auto file = platform::appendFile::open(path, 0644);
  if (!file.ok()) return file.err();
  std::unique_ptr<logFile> out(new logFile);
  out->path_ = std::move(path);
  out->rule_ = rule;
  out->file_ = std::move(*file);
  auto size = out->file_.size();
  out->size_ = size.ok() ? *size : 0;
  out->rotateAt_ = rule.limitBytes;
  return out;
}

error logFile::write(std::string_view line) {
  std::uint64_t size = 0;
  {
    std::shared_lock appending(turns_);
    if (auto err = file_.write(line)) return err;
    size = size_.fetch_add(line.size(), std::memory_order_relaxed) + line.size();
  }
  if (size <= rotateAt_.load(std::memory_order_relaxed)) return {};
  std::unique_lock alone(turns_);
  // Another writer that passed the limit at the same time may have rotated already.
  if (size_.load(std::memory_order_relaxed) > rotateAt_.load(std::memory_order_relaxed) && rotateAlone())
    rotateAt_.store(size_.load(std::memory_order_relaxed) + rule_.limitBytes / 10, std::memory_order_relaxed);
  return {};
}

error logFile::rotate() {
  std::unique_lock alone(turns_);
  return rotateAlone();
}

error logFile::rotateAlone() {
  // The oldest goes first, then each moves up one place. The file held open is renamed while open:
  // on Windows every handle to it allows that (FILE_SHARE_DELETE), this process's and any other's.
  (void)platform::removePath(numbered(rule_.keep));
  for (int n = rule_.keep - 1; n >= 1; --n) (void)platform::renameReplace(numbered(n), numbered(n + 1));
  if (auto err = platform::renameReplace(path_, numbered(1))) return err;
  auto fresh = platform::appendFile::open(path_, 0644);
  if (!fresh.ok()) return fresh.err();  // the lines keep going to agent.log.1 until the next try
  file_ = std::move(*fresh);
  size_.store(0, std::memory_order_relaxed);
  rotateAt_.store(rule_.limitBytes, std::memory_order_relaxed);
  return {};
}

}  // namespace haldo
