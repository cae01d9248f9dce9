#include "shell/log_file.h"

namespace haldo {

result<logFile> logFile::open(std::string path, logRotation rule) {
  auto file = platform::appendFile::open(path, 0644);
  if (!file.ok()) return file.err();
  logFile out;
  out.path_ = std::move(path);
  out.rule_ = rule;
  out.file_ = std::move(*file);
  auto size = out.file_.size();
  out.size_ = size.ok() ? *size : 0;
  out.rotateAt_ = rule.limitBytes;
  return out;
}

error logFile::write(std::string_view line) {
  if (auto err = file_.write(line)) return err;
  size_ += line.size();
  if (size_ > rotateAt_ && rotate()) rotateAt_ = size_ + rule_.limitBytes / 10;
  return {};
}

error logFile::rotate() {
  // The oldest goes first, then each moves up one place. The file held open is renamed while open:
  // on Windows every handle to it allows that (FILE_SHARE_DELETE), this process's and any other's.
  (void)platform::removePath(numbered(rule_.keep));
  for (int n = rule_.keep - 1; n >= 1; --n) (void)platform::renameReplace(numbered(n), numbered(n + 1));
  if (auto err = platform::renameReplace(path_, numbered(1))) return err;
  auto fresh = platform::appendFile::open(path_, 0644);
  if (!fresh.ok()) return fresh.err();  // the lines keep going to agent.log.1 until the next try
  file_ = std::move(*fresh);
  size_ = 0;
  rotateAt_ = rule_.limitBytes;
  return {};
}

}  // namespace haldo
