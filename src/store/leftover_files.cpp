/*
 * Recovers a record from a temporary file when its target is missing, and clears out old temporary
 * files. Both jobs walk the target's folder through one visitor that passes on only regular files
 * whose names fit the prefix. Adoption has to come before removal, as in configStore::load,
 * because a leftover may be the only copy.
 */
#include "store/leftover_files.h"

#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/trusted_file.h"
#include "store/atomic_file.h"

namespace haldo {

namespace {

// Visits the temporary files of `prefix` in `folder` with their last-write time.
template <class Visit>
void eachTemporary(const std::string& folder, std::string_view prefix, Visit visit) {
  auto entries = platform::readFolder(folder);
  // An unreadable folder counts as one without temporary files; neither caller learns of the
  // error.
  if (!entries.ok()) return;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (entries->kind(i) != platform::entryKind::file || !isTemporaryName(entries->name(i), prefix)) continue;
    auto info = entries->info(i);
    if (info.ok()) visit(std::string(entries->name(i)), info->modTime);
  }
}

}  // namespace

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".json";
  // The length test demands at least one digit and keeps the subtraction below from wrapping. With
  // prefix "state-" (6) and suffix (5), "state-.json" has 11 characters and fails, while
  // "state-7.json" has 12 and leaves the digits "7".
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

result<std::string> readOrAdopt(const std::string& target, std::string_view prefix,
                                const std::function<bool(const std::string&)>& valid, std::string& adopted) {
  adopted.clear();
  auto content = platform::readTrustedFile(target);
  if (content.ok() || !platform::isNotFound(content.err())) return content;

  const std::string folder = folderOf(target);
  std::string best, bestContent;
  std::chrono::system_clock::time_point bestTime{};
  eachTemporary(folder, prefix, [&](const std::string& name, std::chrono::system_clock::time_point written) {
    // Files older than the best so far are skipped unread; on equal times the one visited later
    // wins if it passes the checks.
    if (!best.empty() && written < bestTime) return;
    // A temporary file someone else could have written is never adopted (nor read).
    auto text = platform::readTrustedFile(joinPath(folder, name));
    if (!text.ok() || text->empty() || text->back() != '\n' || !valid(*text)) return;
    best = name;
    bestContent = std::move(*text);
    bestTime = written;
  });
  if (best.empty()) return content;  // still "not found": the caller starts afresh
  if (platform::renameReplace(joinPath(folder, best), target)) return content;
  adopted = best;
  return bestContent;
}

void removeLeftovers(const std::string& target, std::string_view prefix,
                     std::chrono::system_clock::time_point before) {
  const std::string folder = folderOf(target);
  eachTemporary(folder, prefix, [&](const std::string& name, std::chrono::system_clock::time_point written) {
    // The comparison is strict, so a file written exactly at `before` stays.
    if (written < before) (void)platform::removePath(joinPath(folder, name));
  });
}

}  // namespace haldo
