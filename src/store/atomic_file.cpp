#include "store/atomic_file.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "platform/files.h"
#include "store/config_file.h"
#include "store/state_file.h"

namespace haldo {

namespace {

constexpr int maxNameTries = 10000;

// Temporary names need only be unlikely to collide, not unpredictable.
std::uint32_t nextNameNumber() {
  thread_local std::mt19937 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                      static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    return std::mt19937(seq);
  }());
  return static_cast<std::uint32_t>(gen());
}

// Creates "<folder>\<prefix><number>.json" exclusively, drawing another number while the name is taken.
result<platform::newFile> createTemporary(const std::string& folder, std::string_view prefix, bool ownerOnly) {
  for (int i = 0; i < maxNameTries; ++i) {
    const std::string name = joinPath(folder, std::string(prefix) + std::to_string(nextNameNumber()) + ".json");
    auto f = platform::newFile::createExclusive(name, ownerOnly);
    if (f.ok() || !platform::isExists(f.err())) return f;
  }
  return error("open " + joinPath(folder, std::string(prefix) + "*.json") + ": file already exists");
}

// Closes (ignoring the result) and removes the temporary file after a failed step; returns `err`.
error discard(platform::newFile& f, const std::string& name, const replaceOps& ops, error err) {
  if (f.isOpen()) (void)f.close();
  (void)ops.remove(name);
  return err;
}

}  // namespace

replaceOps replaceOps::system() {
  // Ten tries 50 ms apart: half a second, far below any request's time limit, and enough for a
  // scanner or a reader that opened the file without delete sharing to let go of it.
  return replaceOps{platform::renameReplace, platform::removePath, platform::isBusy,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, 10};
}

std::string folderOf(const std::string& path) {
  const auto sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  // Keep the separator of a root ("C:\", "\", "/") so that the folder still names the root.
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
}

error replaceJSONFile(const std::string& path, std::string_view namePrefix, unsigned perm,
                      const json::value& content, const replaceOps& ops) {
  // A file meant for the owner alone gets its owner-only access list (Windows) at creation, so it is
  // never open to others, not even while still empty.
  auto created = createTemporary(folderOf(path), namePrefix, (perm & 077) == 0);
  if (!created.ok()) return created.err();
  platform::newFile& f = *created;
  const std::string tmp = f.path();

  if (auto err = f.setPermissions(perm)) return discard(f, tmp, ops, err);
  auto text = json::encodeIndented(content);
  if (!text) return discard(f, tmp, ops, error("json: unsupported value (NaN or infinite number)"));
  if (auto err = f.write(*text)) return discard(f, tmp, ops, err);
  if (auto err = f.write("\n")) return discard(f, tmp, ops, err);
  if (auto err = f.flush()) return discard(f, tmp, ops, err);
  if (auto err = f.close()) return discard(f, tmp, ops, err);

  error first = ops.rename(tmp, path);
  for (int i = 0; first && i < ops.busyRetries && ops.busy && ops.busy(first); ++i) {
    if (ops.pause) ops.pause();
    first = ops.rename(tmp, path);
  }
  if (!first) return {};
  // The target refused the rename (in use, read-only, or a folder): remove it and try once more.
  // A crash between the two steps leaves only the temporary file; the next load adopts it.
  const error removed = ops.remove(path);
  const error second = ops.rename(tmp, path);
  if (!second) return {};
  const bool targetGone = !removed || platform::isNotFound(removed);
  // With the target gone, the temporary file holds the only copy of the record: keep it.
  if (!targetGone) (void)ops.remove(tmp);
  return second;
}

error writeStateFile(const std::string& path, agentState state) {
  return replaceJSONFile(path, "state-", 0644, stateJSON(state));
}

error writeConfigFile(const std::string& path, agentConfig cfg) {
  return replaceJSONFile(path, "config-", 0600, configJSON(cfg));
}

}  // namespace haldo
