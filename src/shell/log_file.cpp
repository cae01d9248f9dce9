#include "shell/log_file.h"

#include "shell/log_sink.h"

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

namespace {
// Ends a line of which only the first part reached the file.
constexpr std::string_view cutEnd = "...[cut short]\n";
}  // namespace

error logFile::write(std::string_view line) {
  // After a failed write, what it left is mended in the same write as the next line: the cut line
  // ended, then the loss told, then the line.
  std::string joined;
  std::string_view out = line;
  if (cut_ || lost_ > 0) {
    if (cut_) joined += cutEnd;
    if (lost_ > 0)
      joined += formatLogLine("log: " + std::to_string(lost_) + (lost_ == 1 ? " line was" : " lines were") +
                              " lost or cut short while the log could not be written (" + lostReason_ + ")");
    joined += line;
    out = joined;
  }
  std::size_t written = 0;
  const error err = file_.write(out, written);
  size_ += written;
  if (err) {
    if (written > 0) cut_ = out[written - 1] != '\n';
    ++lost_;
    lostReason_ = err.text();
    return err;
  }
  cut_ = false;
  lost_ = 0;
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
